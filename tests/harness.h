// What the tests share: scratch folders, whole-file reads and writes, and
// two ways of running the tool: the built binary, and the tool's entry in
// a forked child with host faults armed.
#ifndef TORVAX_TESTS_HARNESS_H_
#define TORVAX_TESTS_HARNESS_H_

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "macrogen.h"
#include "tool_run.h"

// A fresh folder, removed with everything in it when the test ends.
struct Scratch {
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

// A folder's entries: regular files by their bytes, anything else only by
// its kind (reading a FIFO would hold the test).
using Files = std::map<std::string, std::string>;
Files Snapshot(const std::string& dir);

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

// Runs the built binary in `dir` with standard input from /dev/null.
RunResult RunBinary(const std::string& dir, const std::vector<std::string>& args);

// EnterTool (tool_run.h) runs the tool's entry here, as its own process
// would.

// Runs the tool's entry in a forked child in `dir`, with `faults` armed.
RunResult RunInProcess(const std::string& dir,
                       const std::vector<std::string>& args,
                       const std::vector<HostFault>& faults = {});

// Runs the binary with its standard output a pipe so full that the tool
// stalls in the first line after `free_room` bytes, until `meanwhile` has
// run; gives what the tool printed after the filler.
RunResult RunStalledAtOutput(const std::string& dir,
                             const std::vector<std::string>& args,
                             size_t free_room,
                             const std::function<void()>& meanwhile,
                             const char* tool = TORVAX_BINARY);

// Waits until `ready` holds, for a minute at most; says whether it did.
bool WaitFor(const std::function<bool()>& ready);

// Lines joined as the tool writes them, each ended by CR LF.
std::string Lines(std::initializer_list<std::string> lines);

// The error stop as the tool writes it: an empty line, then the message.
std::string ErrorLine(const std::string& message);

#endif  // TORVAX_TESTS_HARNESS_H_
