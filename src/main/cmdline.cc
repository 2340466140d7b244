#include "main/cmdline.h"

#include "support/names.h"

namespace {

std::string Upcased(std::string text) {
  UpcaseStr(text);
  return text;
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
  if (Upcased(args[0]) == "/SPLIT") {
    line.job = Job::kSplit;
    line.lib_name = args[1];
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
