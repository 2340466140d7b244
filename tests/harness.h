// What the tests share: scratch folders, whole-file reads and writes, and
// two ways of running the tool: the built binary, and the tool's entry in
// a child process with host faults armed.
#ifndef TORVAX_TESTS_HARNESS_H_
#define TORVAX_TESTS_HARNESS_H_

#include <cerrno>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "host_faults.h"
#include "macrogen.h"

// A fresh folder, removed with everything in it when the test ends.
struct Scratch {
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

// The same in memory, on /dev/shm, where a POSIX system has it (tmpfs,
// which gives a split's threads places of their own); `dir` is empty
// where there is none.
struct MemoryScratch {
  MemoryScratch();
  ~MemoryScratch();
  MemoryScratch(const MemoryScratch&) = delete;
  MemoryScratch& operator=(const MemoryScratch&) = delete;
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

// Removes the folder `dir` with everything in it, opening up what a
// test made read-only.
void RemoveTree(const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

// A folder's entries: regular files by their bytes, anything else only by
// its kind (reading a FIFO would hold the test). Taken in more detail, an
// entry is known also by what the system tells of it without opening it
// (EntryFacts: kind, permission bits, file id, size, blocks, time of
// change, a link's target), a folder by the names in it, and a file too
// big to read whole (a sparse one) by those facts alone. Files to lay
// out are given so too, by name and bytes.
using Files = std::map<std::string, std::string>;
enum class Detail { kBytes, kFacts };
Files Snapshot(const std::string& dir, Detail detail = Detail::kBytes);
// "" when `after` holds just what `before` does; otherwise what changed.
std::string Changes(const Files& before, const Files& after);

// The tool's temporary files are called ".NAME.tag~".
bool IsTempName(const std::string& name);
bool HasTemp(const std::string& dir);

// Macros from runs such as "A.MAC=100,50"; a malformed run fails the test.
std::vector<MacroSpec> Specs(std::initializer_list<const char*> runs);

// The bytes of a macro file of `runs`, made once: tests that lay the same
// files out hundreds of times share them.
const std::string& Made(std::initializer_list<const char*> runs, uint32_t seed);

struct RunResult {
  bool exited = false;  // false: ended by a signal
  int code = -1;        // exit status, or the signal number
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error (the tool never writes there)
};

// Takes every write permission away: on Windows, sets the read-only
// attribute.
void MakeReadOnly(const std::string& path);

void MakeDir(const std::string& path);
bool MakeHardLink(const std::string& from, const std::string& to);

// The parts that differ between systems, in harness-posix.cc and
// harness-win32.cc.

// What a test can tell of one entry without opening it.
struct EntryFacts {
  char kind = '?';     // 'f' file, 'd' folder, 'p' FIFO, 'l' link
  unsigned mode = 0;   // permission bits; on Windows, the attributes
  uint64_t id = 0;     // inode, or Windows' file index
  int64_t size = 0;
  int64_t blocks = 0;  // POSIX only
  int64_t changed_ns = 0;
  std::string link;    // a link's target
};
bool FactsOf(const std::string& path, EntryFacts* facts);

// Entries that only some systems have; false where this one has none,
// and a case that needs one then does not apply.
bool MakeFifo(const std::string& path);
bool MakeSymlink(const std::string& target, const std::string& path);

// Runs the built binary in `dir` with standard input from /dev/null; the
// tool unless another `program` is named. (On POSIX, RunChild does the
// same and more.)
RunResult RunBinary(const std::string& dir, const std::vector<std::string>& args,
                    const char* program = TORVAX_BINARY);

// A fault at the nth call of `op`.
inline HostFault FaultAt(HostOp op, int nth, int error = EIO) {
  HostFault fault;
  fault.op = op;
  fault.nth = nth;
  fault.error = error;
  return fault;
}

// Runs the tool's entry in a child in `dir`, with `faults` armed: a
// forked child on POSIX, on Windows this test program started again
// through its test-only entry.
RunResult RunInProcess(const std::string& dir,
                       const std::vector<std::string>& args,
                       const std::vector<HostFault>& faults = {});

// Code is copied either by the kernel or through the tool's own buffer;
// both must give the same bytes. The buffered copy is the one the tool
// falls back to where the kernel refuses to copy.
enum class Copier { kKernel, kBuffer };
inline constexpr Copier kCopiers[] = {Copier::kKernel, Copier::kBuffer};
const char* CopierName(Copier copier);
// The built binary for the kernel's copy, the tool's entry in a child
// for the buffered one.
RunResult RunWith(const std::string& dir, const std::vector<std::string>& args,
                  Copier copier);

// Runs the binary with its standard output a pipe so full that the tool
// stalls in the first line after `free_room` bytes, until `meanwhile` has
// run; gives what the tool printed after the filler. Only where a pipe
// can be sized so: CanStallOutput says.
RunResult RunStalledAtOutput(const std::string& dir,
                             const std::vector<std::string>& args,
                             size_t free_room,
                             const std::function<void()>& meanwhile,
                             const char* tool = TORVAX_BINARY);
bool CanStallOutput();

// Whether files here have POSIX permission bits (on Windows, only the
// read-only attribute).
bool HasPermissionBits();

// Waits until `ready` holds, for a minute at most; says whether it did.
bool WaitFor(const std::function<bool()>& ready);

// From here on, this process's standard output goes where its standard
// error goes, as a death test reads it; false where a death test reads
// nothing back.
void SendOutputToError();
bool DeathTestsSeeOutput();

// A name in the narrow form of ListDir as std::filesystem takes it.
std::filesystem::path FsPath(const std::string& name);

// The name on the disk of the file a split makes for a header's name:
// on Windows its bytes are read in the OEM code page. In the narrow form
// of names that std::filesystem takes and gives (UTF-8 on Windows).
std::string DiskName(const std::string& header_name);

// Output as the tool writes it to a file: on POSIX byte for byte; on
// Windows the tool's lines, UTF-8 inside it, go in the console's output
// code page, or the OEM code page where there is none. InOutputCodePage
// turns a line as the tests spell it (UTF-8) into those bytes, and
// FromOutputCodePage turns them back.
std::string InOutputCodePage(const std::string& utf8);
std::string FromOutputCodePage(const std::string& bytes);

// `n` counts in memory that a child started by RunInProcess shares, for
// HostFaultTally; zeroed.
int* MakeSharedCounts(size_t n);
void FreeSharedCounts(int* counts, size_t n);

#ifdef _WIN32
// Runs the built binary as RunBinary does, with its standard output on
// `console`, the handle of a console's screen buffer.
RunResult RunOnConsole(const std::string& dir, const std::vector<std::string>& args,
                       void* console);
#else
// How a child runs. It starts in a folder, its standard input from
// /dev/null, and runs `program`, the built tool unless another is named,
// or with none (kEntry) the tool's entry in a forked copy of this
// process, `faults` armed. `setup` runs in the child, in the folder, just
// before either; it may end the child itself, as a probe does. Standard
// output goes to `out_fd` where one is given, else to a file that
// FinishChild reads; standard error always to a file.
inline constexpr const char* kEntry = nullptr;
struct Child {
  const char* program = TORVAX_BINARY;
  std::vector<HostFault> faults;
  std::function<void()> setup;
  int out_fd = -1;
};
// A child started and not yet waited for; what it has shown so far is in
// `out_path`, unless it writes to a descriptor of the caller's.
struct Started {
  int pid = -1;
  std::string out_path, err_path;
};
Started StartChild(const std::string& dir, const std::vector<std::string>& args,
                   const Child& how = {});
// Waits for the child to end, and gives what it did. Whenever it stops
// itself (SIGSTOP, as a fault of error -1 does), `on_stop` runs, if given,
// and the child is let go on.
RunResult FinishChild(Started& run,
                      const std::function<void(const Started&)>& on_stop = {});
RunResult RunChild(const std::string& dir, const std::vector<std::string>& args,
                   const Child& how = {});
// Whether some process waits for a lock on the file at `path`, as the
// system lists its locks.
bool LockAwaited(const std::string& path);

// Writes `bytes` over the start of `path` in place, as `dd conv=notrunc`
// does, and sets its time of change of the contents back, as `touch -d`
// can: only the file's own time of change, which nobody can set, still
// tells. Waits, as any writer does, while another program holds a lease.
void RewriteKeepingTime(const std::string& path, const std::string& bytes);
#endif

// Lines joined as the tool writes them, each ended by CR LF.
std::string Lines(std::initializer_list<std::string> lines);

// The error stop as the tool writes it: an empty line, then the message.
std::string ErrorLine(const std::string& message);

#endif  // TORVAX_TESTS_HARNESS_H_
