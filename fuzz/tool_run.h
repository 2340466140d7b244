// Runs the tool's entry in this process, as many times as asked, each run
// as if it were a process of its own: in a chosen folder, its standard
// output caught, its exit status handed back where it would end the
// process, the files it left open closed, and the signals left to the
// caller (the fuzzer times its runs by one). Forking a process for every
// run costs the fuzzer most of its time; this costs next to nothing.
#ifndef TORVAX_FUZZ_TOOL_RUN_H_
#define TORVAX_FUZZ_TOOL_RUN_H_

#include <string>
#include <vector>

struct ToolRun {
  int code = -1;    // exit status
  std::string out;  // standard output, byte for byte
};

// `args` without the program's own name; `dir` is the run's working folder.
ToolRun RunToolHere(const std::string& dir,
                    const std::vector<std::string>& args);

#endif  // TORVAX_FUZZ_TOOL_RUN_H_
