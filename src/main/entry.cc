// The tool's entry: the command line read, and the form it names run.
#include "main/entry.h"

#include "host/host.h"
#include "library/check.h"
#include "library/list.h"
#include "library/merge.h"
#include "library/split.h"
#include "library/update.h"
#include "main/cmdline.h"
#include "support/failure.h"
#include "support/messages.h"

namespace {

[[noreturn]] void ShowUsage() {
  for (const char* line : kUsageLines) WriteLine(line);
  EndRun(0);
}

[[noreturn]] void Merge(const CommandLine& line) {
  MergeJob job;
  job.out_name = line.out_name;
  job.delete_inputs = line.delete_inputs;
  OpenInputs(job, line.inputs, line.too_many);
  RunMerge(job);
}

UpdateJob UpdateOf(const CommandLine& line) {
  return {line.lib_name, line.inputs, line.too_many, line.members,
          line.delete_inputs};
}

}  // namespace

void ToolMain(int argc, char** argv) {
  // A process may be started without even its own name.
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) args.push_back(argv[i]);
  RunTool(args);
}

void RunTool(const std::vector<std::string>& args) {
  HostStart();
  CommandLine line = ParseCommandLine(args);
  switch (line.job) {
    case Job::kUsage:
      ShowUsage();
    case Job::kSplit:
      // An empty name names no folder; "/O" last, with no name, is what
      // asks for the library's own.
      if (line.empty_folder) FailWith(FolderNotFound(line.folder));
      RunSplit({line.lib_name, line.folder, line.members});
      EndRun(0);
    case Job::kList:
      EndRun(RunList(line.libs));
    case Job::kCheck:
      EndRun(RunCheck(line.libs));
    case Job::kMerge:
      Merge(line);
    case Job::kUpdate:
      RunUpdate(UpdateOf(line));
    case Job::kDelete:
      RunDelete(UpdateOf(line));
  }
  EndRun(1);
}
