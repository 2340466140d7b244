#ifndef TORVAX_MAIN_ENTRY_H_
#define TORVAX_MAIN_ENTRY_H_

// Runs the tool on its parameters (argv[0] is the program) and ends the
// process.
[[noreturn]] void ToolMain(int argc, char** argv);

#endif  // TORVAX_MAIN_ENTRY_H_
