// The fuzzer's kept inputs, replayed through its oracles on every test
// run: the corpus it has grown (fuzz/corpus) and every input that ever
// found a fault (fuzz/regressions). And the way the fuzzer runs the tool,
// many times in one process, checked against a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "oracles.h"
#include "support/messages.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> KeptInputs() {
  std::vector<std::string> paths;
  for (const char* dir : {"corpus", "regressions"}) {
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(fs::path(TORVAX_FUZZ_DIR) / dir, ec))
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// In memory where the system offers it, as the fuzzer has it: every split
// and merge flushes its files, and there are hundreds of them.
std::string MemoryScratch(const Scratch& fallback) {
  static std::string made;
  if (made.empty()) {
    std::string name = "/dev/shm/torvax-replay-XXXXXX";
    if (access("/dev/shm", W_OK) != 0 || mkdtemp(name.data()) == nullptr)
      return fallback.dir;
    made = name;
  }
  return made;
}

// A broken promise aborts, naming itself; the input that broke it is the
// last named before it.
TEST(FuzzReplayTest, EveryKeptInputKeepsEveryPromise) {
  std::vector<std::string> inputs = KeptInputs();
  ASSERT_FALSE(inputs.empty()) << "no corpus under " << TORVAX_FUZZ_DIR;
  Scratch fallback;
  std::string scratch = MemoryScratch(fallback);
  EXPECT_EXIT(
      {
        for (const std::string& path : inputs) {
          std::fprintf(stderr, "%s\n", path.c_str());
          std::string bytes = ReadFile(path);
          CheckFuzzInput(scratch,
                         reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size());
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::error_code ec;
  if (scratch != fallback.dir) fs::remove_all(scratch, ec);
}

struct Call {
  const char* what;
  std::vector<std::string> args;
};

// Runs that end in each way the tool ends, one after another in one
// process: each must give what a process of its own gives, whatever ran
// before it, and leave nothing open.
TEST(FuzzReplayTest, RunsInOneProcessAreRunsOfTheirOwn) {
  const std::string lib = Made({"A.MAC=3,4", "B.MAC=5", "C.MAC=0"}, 1);
  const std::string short_lib = lib.substr(0, lib.size() - 3);
  const std::vector<Call> calls = {
      {"split", {"/SPLIT", "LIB.MCC"}},
      {"split again, nothing to write", {"/SPLIT", "LIB.MCC"}},
      {"split of code cut short", {"/split", "SHORT.MCC"}},
      {"merge", {"/O", "OUT.MCC", "LIB.MCC", "a.mac"}},
      {"merge of a missing input", {"/O", "NEW.MCC", "LIB.MCC", "NONE"}},
      {"merge in place, deleting", {"-d", "B.MAC", "C.MAC"}},
      {"usage", {"LIB.MCC"}},
      {"merge too short", {"/O", "X.MCC", "SHORT.MCC", "LIB.MCC"}},
      {"merge replacing", {"/O", "OUT.MCC", "A.MAC", "A.MAC"}},
      {"listing, one cut short", {"/LIST", "LIB.MCC", "SHORT.MCC"}},
      {"check, one cut short", {"/CHECK", "LIB.MCC", "SHORT.MCC"}},
      {"split of a chosen file into a folder", {"/SPLIT", "LIB.MCC", "/O", "SUB", "b"}},
      {"split of a file the library lacks", {"/SPLIT", "LIB.MCC", "NONE"}},
      {"update, deleting the file", {"/UPDATE", "/D", "OUT.MCC", "B.MAC"}},
      {"update of a library cut short", {"/UPDATE", "SHORT.MCC", "A.MAC"}},
      {"delete", {"/DELETE", "OUT.MCC", "a"}},
      {"delete of a file the library lacks", {"/DELETE", "LIB.MCC", "NONE"}},
  };
  Scratch here, apart;
  for (const Scratch* s : {&here, &apart}) {
    WriteFile(s->Path("LIB.MCC"), lib);
    WriteFile(s->Path("SHORT.MCC"), short_lib);
    std::filesystem::create_directory(s->Path("SUB"));
  }
  // The first round makes what the way of running keeps open for good.
  size_t open_after_first = 0;
  int runs = 0;
  for (int round = 0; round < 2; round++) {
    if (round == 1) open_after_first = ListDir("/proc/self/fd").size();
    for (const Call& call : calls) {
      SCOPED_TRACE(call.what);
      ToolRun run = RunToolHere(here.dir, call.args);
      RunResult own = RunInProcess(apart.dir, call.args);
      ASSERT_TRUE(own.exited);
      EXPECT_EQ(run.code, own.code);
      EXPECT_EQ(run.out, own.out);
      EXPECT_TRUE(Snapshot(here.dir) == Snapshot(apart.dir));
      EXPECT_TRUE(Snapshot(here.Path("SUB")) == Snapshot(apart.Path("SUB")));
      runs += own.code == 0;
    }
  }
  EXPECT_EQ(ListDir("/proc/self/fd").size(), open_after_first);
  // Some ended well and some stopped, so both ends were met.
  EXPECT_GT(runs, 0);
  EXPECT_LT(runs, 2 * static_cast<int>(calls.size()));
}

}  // namespace
