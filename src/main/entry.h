// The tool's entry, for main on each system, the tests and the fuzzer.
#ifndef TORVAX_MAIN_ENTRY_H_
#define TORVAX_MAIN_ENTRY_H_

#include <string>
#include <vector>

// Runs the tool on its parameters (argv[0] is the program) and ends the
// process.
[[noreturn]] void ToolMain(int argc, char** argv);

// The same, on the parameters without the program's own name.
[[noreturn]] void RunTool(const std::vector<std::string>& args);

#endif  // TORVAX_MAIN_ENTRY_H_
