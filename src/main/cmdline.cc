#include "main/cmdline.h"

#include "support/names.h"

namespace {

std::string Upcased(std::string text) {
  UpcaseStr(text);
  return text;
}

// /SPLIT library [/O folder] [name...]: "/O" reads as it does in a merge,
// anywhere after the library; every other parameter names a file.
CommandLine SplitLine(const std::vector<std::string>& args) {
  CommandLine line;
  line.job = Job::kSplit;
  line.lib_name = args[1];
  for (size_t i = 2; i < args.size(); i++) {
    if (Upcased(args[i]) == "/O") {
      i++;
      line.folder = i < args.size() ? args[i] : std::string();
      line.empty_folder = i < args.size() && args[i].empty();
    } else {
      line.members.push_back(InputName(args[i]));
    }
  }
  return line;
}

}  // namespace

std::string InputName(const std::string& arg) {
  std::string name = Upcased(arg);
  if (ExtOf(name).empty()) name += ".MAC";
  return name;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.size() < 2) return line;
  std::string first = Upcased(args[0]);
  if (first == "/SPLIT") return SplitLine(args);
  if (first == "/LIST" || first == "/CHECK") {
    line.job = first == "/LIST" ? Job::kList : Job::kCheck;
    line.libs.assign(args.begin() + 1, args.end());
    return line;
  }
  for (size_t i = 0; i < args.size(); i++) {
    std::string p = Upcased(args[i]);
    if (p == "-D" || p == "/D") {
      line.delete_inputs = true;
    } else if (p == "/O") {
      // The next parameter is the name, whatever it looks like.
      i++;
      line.out_name = i < args.size() ? Upcased(args[i]) : std::string();
    } else if (line.inputs.size() == kMaxInputs) {
      line.too_many = true;
      break;
    } else {
      line.inputs.push_back(InputName(args[i]));
    }
  }
  // Switches alone name nothing to merge.
  line.job = line.inputs.empty() ? Job::kUsage : Job::kMerge;
  return line;
}
