// Fuzz target: arbitrary bytes as one or two macro files or libraries in a
// scratch folder, split and merged by the tool's own entry, run in this
// process; oracles.h says what must hold whatever the bytes say.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "oracles.h"

namespace {

const std::string& ScratchDir() {
  // In memory where the system offers it: the tool flushes every file it
  // makes, which a disk would make the slowest part of a run.
  // Never destroyed, so that it still names the folder when the fuzzer
  // ends and the folder is removed.
  static const std::string* dir = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    auto* name = new std::string(base + "/torvax-fuzz-XXXXXX");
    if (mkdtemp(name->data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return name;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckFuzzInput(ScratchDir(), data, size);
  return 0;
}
