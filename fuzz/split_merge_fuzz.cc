// Fuzz target: arbitrary bytes as one or two macro files or libraries in a
// scratch folder, split and merged by the tool's own entry in a child
// process (the entry ends the process it runs in). Whatever the bytes say,
//   - a split writes nothing outside the library's folder, changes no
//     file that was there, leaves no temporary file, and every file it
//     writes is a well-formed macro file holding one run of the library's
//     headers (offsets moved) and exactly that run's code;
//   - a merge gives exactly the library that the inputs make, or, when
//     they cannot make one, an error line and nothing new;
//   - every run ends with exit status 0, or 1 after one error line.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "library/format.h"
#include "main/entry.h"

namespace fs = std::filesystem;

// The coverage counters of everything built for fuzzing, as the
// instrumented code hands them to libFuzzer (the link passes the call
// through here). The tool runs in a child, whose counters are its own
// copy: it hands them back through shared memory as it ends, so that the
// fuzzer learns what the tool did.
extern "C" void __real___sanitizer_cov_8bit_counters_init(uint8_t* start,
                                                          uint8_t* stop);

namespace {

uint8_t* g_counters = nullptr;
size_t g_counter_bytes = 0;
uint8_t* g_shared_counters = nullptr;
bool g_in_child = false;

size_t CounterBytes() { return g_counter_bytes; }

uint8_t* SharedCounters() {
  if (g_shared_counters == nullptr && CounterBytes() > 0) {
    void* at = mmap(nullptr, CounterBytes(), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) g_shared_counters = static_cast<uint8_t*>(at);
  }
  return g_shared_counters;
}

}  // namespace

extern "C" void __wrap___sanitizer_cov_8bit_counters_init(uint8_t* start,
                                                          uint8_t* stop) {
  // One program, one stretch of counters.
  if (g_counters == nullptr) {
    g_counters = start;
    g_counter_bytes = static_cast<size_t>(stop - start);
  }
  __real___sanitizer_cov_8bit_counters_init(start, stop);
}

// The tool ends its process here; in the child, its counters go back first.
extern "C" void _exit(int status) {
  if (g_in_child && g_shared_counters != nullptr)
    std::memcpy(g_shared_counters, g_counters, CounterBytes());
  for (;;) syscall(SYS_exit_group, status);
}

namespace {

using Files = std::map<std::string, std::string>;

void Require(bool ok, const char* what, const std::string& detail = "") {
  if (ok) return;
  std::fprintf(stderr, "torvax fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Require(out.good(), "cannot write", path);
}

Files Snapshot(const std::string& dir) {
  Files files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadAll(entry.path().string()) : "<other>";
  return files;
}

const std::string& ScratchDir() {
  // In memory where the system offers it: the tool flushes every file it
  // makes, which a disk would make the slowest part of a run.
  // Never destroyed, so that it still names the folder when the fuzzer
  // ends and the folder is removed.
  static const std::string* dir = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    auto* name = new std::string(base + "/torvax-fuzz-XXXXXX");
    Require(mkdtemp(name->data()) != nullptr, "mkdtemp");
    // A child ends without this.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(ScratchDir(), ec);
    });
    return name;
  }();
  return *dir;
}

// Lays the files out afresh in scratch/in.
void LayOut(const FuzzFiles& files) {
  const std::string& scratch = ScratchDir();
  for (const auto& entry : fs::directory_iterator(scratch))
    fs::remove_all(entry.path());
  fs::create_directory(scratch + "/in");
  WriteAll(scratch + "/in/LIB.MCC", files.first);
  if (files.two) WriteAll(scratch + "/in/X.MAC", files.second);
}

struct Outcome {
  int code = -1;
  std::string out;
};

Outcome RunTool(const std::vector<std::string>& args) {
  int pipe_fds[2];
  Require(pipe(pipe_fds) == 0, "pipe");
  uint8_t* shared = SharedCounters();
  if (shared != nullptr) std::memset(shared, 0, CounterBytes());
  pid_t pid = fork();
  Require(pid >= 0, "fork");
  if (pid == 0) {
    g_in_child = true;
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    if (chdir(ScratchDir().c_str()) != 0) _exit(127);
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    static char program[] = "torvax";
    argv.push_back(program);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ToolMain(static_cast<int>(copies.size() + 1), argv.data());
  }
  close(pipe_fds[1]);
  // libFuzzer's own timer interrupts these calls now and then.
  Outcome outcome;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.out.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) Require(errno == EINTR, "waitpid");
  for (size_t i = 0; shared != nullptr && i < CounterBytes(); i++)
    if (shared[i] > g_counters[i]) g_counters[i] = shared[i];
  Require(WIFEXITED(status), "the tool died", outcome.out);
  outcome.code = WEXITSTATUS(status);
  Require(outcome.code == 0 || outcome.code == 1, "odd exit status");
  if (outcome.code == 1) {
    const std::string mark = "\r\nERROR:  ";
    size_t at = outcome.out.rfind(mark);
    Require(at != std::string::npos && outcome.out.size() >= 2 &&
                outcome.out.compare(outcome.out.size() - 2, 2, "\r\n") == 0 &&
                outcome.out.find("ERROR:") == at + 2,
            "exit status 1 without one error line at the end", outcome.out);
  }
  return outcome;
}

uint32_t Load32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--)
    v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

uint16_t Load16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The headers of a file as far as it holds them whole.
struct Directory {
  uint32_t count = 0;       // as the file says
  uint32_t complete = 0;    // as it holds
  size_t bulk = 0;          // where the bulk starts, if complete == count
};

Directory ReadDirectory(const std::string& bytes) {
  Directory d;
  if (bytes.size() < kCountSize) return d;
  d.count = Load16(bytes, 0);
  size_t room = (bytes.size() - kCountSize) / kHeaderSize;
  d.complete = static_cast<uint32_t>(room < d.count ? room : d.count);
  d.bulk = kCountSize + kHeaderSize * d.count;
  return d;
}

std::string HeaderAt(const std::string& bytes, uint32_t i) {
  return bytes.substr(kCountSize + kHeaderSize * i, kHeaderSize);
}

// The name a header gives, or "" when it gives none that a file could have.
std::string NameOf(const std::string& header) {
  size_t length = static_cast<unsigned char>(header[kNameField]);
  if (length > kNameMax) return "";
  return header.substr(kNameField + 1, length);
}

bool SameButOffset(const std::string& a, const std::string& b) {
  return a.compare(0, kBulkOffsetField, b, 0, kBulkOffsetField) == 0 &&
         a.compare(kBulkOffsetField + 4, std::string::npos, b,
                   kBulkOffsetField + 4, std::string::npos) == 0;
}

// A file a split wrote: well-formed, and one run of the library with that
// run's code.
void CheckSplitFile(const std::string& name, const std::string& file,
                    const std::string& library) {
  Directory d = ReadDirectory(file);
  Require(file.size() >= kCountSize && d.count > 0 && d.complete == d.count,
          "split file without its headers", name);
  int64_t bulk_size = static_cast<int64_t>(file.size()) -
                      static_cast<int64_t>(d.bulk);
  for (uint32_t i = 0; i < d.count; i++) {
    std::string h = HeaderAt(file, i);
    int64_t offset = static_cast<int32_t>(Load32(h, kBulkOffsetField));
    int64_t size = Load16(h, kCodeSizeField);
    Require(NameOf(h) == name, "split file holds a header of another name",
            name);
    Require(offset >= 0 && offset + size <= bulk_size,
            "split file's code lies outside its bulk", name);
  }
  // Which run of the library it is: the same headers but for the offsets,
  // and the same code for each.
  // A directory cut short may still hold whole runs; the code of those
  // lies past the end of the file, so only empty code can match.
  Directory lib = ReadDirectory(library);
  for (uint32_t first = 0; first + d.count <= lib.complete; first++) {
    if (first > 0 && NameOf(HeaderAt(library, first - 1)) == name) continue;
    if (first + d.count < lib.complete &&
        NameOf(HeaderAt(library, first + d.count)) == name)
      continue;
    bool same = true;
    for (uint32_t i = 0; same && i < d.count; i++) {
      std::string h = HeaderAt(file, i);
      std::string l = HeaderAt(library, first + i);
      same = SameButOffset(h, l);
      if (!same) break;
      int64_t lib_offset = static_cast<int32_t>(Load32(l, kBulkOffsetField));
      int64_t offset = static_cast<int32_t>(Load32(h, kBulkOffsetField));
      size_t size = Load16(h, kCodeSizeField);
      // Empty code is the same wherever it is said to lie, so long as
      // that is not before the bulk.
      int64_t at = static_cast<int64_t>(lib.bulk) + lib_offset;
      same = lib_offset >= 0 &&
             (size == 0 ||
              (at + static_cast<int64_t>(size) <=
                   static_cast<int64_t>(library.size()) &&
               library.compare(static_cast<size_t>(at), size, file,
                               d.bulk + static_cast<size_t>(offset),
                               size) == 0));
    }
    if (same) return;
  }
  Require(false, "split file matches no run of the library", name);
}

void CheckSplit(const FuzzFiles& files) {
  LayOut(files);
  const std::string in = ScratchDir() + "/in";
  Files before = Snapshot(in);
  RunTool({"/split", "in/LIB.MCC"});
  // Nothing beside the library's folder.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(ScratchDir())) {
    Require(entry.path().filename() == "in", "split wrote outside its folder",
            entry.path().string());
    entries++;
  }
  Require(entries == 1, "the library's folder is gone");
  Files after = Snapshot(in);
  for (const auto& [name, bytes] : before)
    Require(after.count(name) && after[name] == bytes,
            "split changed a file that was there", name);
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) CheckSplitFile(name, bytes, files.first);
}

// The library that the inputs make, or false where they make none.
bool ExpectedMerge(const std::vector<const std::string*>& inputs,
                   std::string* library) {
  uint32_t total = 0;
  int64_t bulk_total = 0;
  for (const std::string* input : inputs) {
    Directory d = ReadDirectory(*input);
    if (input->size() < kCountSize || d.complete < d.count) return false;
    total += d.count;
    bulk_total += static_cast<int64_t>(input->size() - d.bulk);
  }
  if (total > kMaxHeaders || bulk_total > kMaxBulk) return false;
  library->clear();
  library->push_back(static_cast<char>(total & 0xff));
  library->push_back(static_cast<char>(total >> 8));
  uint32_t base = 0;
  for (const std::string* input : inputs) {
    Directory d = ReadDirectory(*input);
    for (uint32_t i = 0; i < d.count; i++) {
      std::string h = HeaderAt(*input, i);
      uint32_t offset = Load32(h, kBulkOffsetField) + base;
      for (size_t b = 0; b < 4; b++)
        h[kBulkOffsetField + b] = static_cast<char>(offset >> (8 * b));
      *library += h;
    }
    base += static_cast<uint32_t>(input->size() - d.bulk);
  }
  for (const std::string* input : inputs)
    *library += input->substr(ReadDirectory(*input).bulk);
  return true;
}

void CheckMerge(const FuzzFiles& files) {
  LayOut(files);
  const std::string in = ScratchDir() + "/in";
  Files before = Snapshot(in);
  std::vector<std::string> args = {"/O", "in/OUT.MCC", "in/LIB.MCC"};
  std::vector<const std::string*> inputs = {&files.first};
  if (files.two) {
    args.push_back("in/X.MAC");
    inputs.push_back(&files.second);
  }
  std::string expected;
  bool makes = ExpectedMerge(inputs, &expected);
  Outcome outcome = RunTool(args);
  Files after = Snapshot(in);
  if (makes) {
    Require(outcome.code == 0, "a merge that could be made failed",
            outcome.out);
    Require(after.count("OUT.MCC") && after["OUT.MCC"] == expected,
            "the merged library is not what its inputs make");
    after.erase("OUT.MCC");
  } else {
    Require(outcome.code == 1, "a merge that cannot be made ended well");
  }
  Require(after == before, "a merge left or changed other files");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFiles files = DecodeFuzzInput(data, size);
  CheckSplit(files);
  CheckMerge(files);
  return 0;
}
