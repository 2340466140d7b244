// The command line: what the parameters ask for, before any file is touched.
#ifndef TORVAX_MAIN_CMDLINE_H_
#define TORVAX_MAIN_CMDLINE_H_

#include <string>
#include <vector>

#include "library/merge.h"

enum class Job { kUsage, kSplit, kMerge, kList, kCheck, kUpdate, kDelete };

struct CommandLine {
  Job job = Job::kUsage;
  std::string lib_name;              // to split, update, delete: as typed
  std::string folder;                // for a split: after "/O", as typed
  bool empty_folder = false;         // for a split: "/O" and an empty name
  std::vector<std::string> members;  // to split or delete: the names given
  std::vector<std::string> libs;     // to list or check: as typed
  std::vector<std::string> inputs;   // to merge or update: at most kMaxInputs
  bool too_many = false;             // an eleventh input name followed them
  std::string out_name;
  bool delete_inputs = false;
};

// `args` are the parameters, without the program's own name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Upper case, and ".MAC" where the name has no extension.
std::string InputName(const std::string& arg);

#endif  // TORVAX_MAIN_CMDLINE_H_
