// Reading the parameters into one CommandLine.
#include "main/cmdline.h"

#include <algorithm>

#include "host/host.h"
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

// What a file name typed with "*" or "?" in its last part stands for
// where no shell expanded it (Windows): the files it matches regardless
// of case, by their long names, in order, each as typed up to its
// folder; the name itself where it matches none.
std::vector<std::string> Expanded(const std::string& typed) {
  if (!kHostExpandsNames) return {typed};
  const std::string folder = DirOf(typed);
  const std::string pattern = typed.substr(folder.size());
  if (!IsPattern(pattern)) return {typed};
  const std::string folded = FoldCase(pattern);
  std::vector<std::string> found;
  for (const std::string& name : HostFilesIn(folder, pattern))
    if (MatchesPattern(folded, FoldCase(name))) found.push_back(name);
  if (found.empty()) return {typed};
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) {
              return FoldCase(a) < FoldCase(b);
            });
  for (std::string& name : found) name = folder + name;
  return found;
}

bool IsDeleteSwitch(const std::string& upcased) {
  return upcased == "-D" || upcased == "/D";
}

// One more input name; past the last that a job takes, the note that
// there are too many, and false: nothing after it is looked at.
bool TakeInput(CommandLine& line, const std::string& arg) {
  if (line.inputs.size() == kMaxInputs) {
    line.too_many = true;
    return false;
  }
  line.inputs.push_back(InputName(arg));
  return true;
}

// /UPDATE library file...: "/D" anywhere after the first word, the
// library named first of the rest, as a split names it, then the files,
// named as a merge's inputs are. /DELETE library name...: every word
// after the library is a name, taken as a split's chosen names are.
CommandLine UpdateLine(const std::vector<std::string>& args, Job job) {
  CommandLine line;
  bool library = false;
  for (size_t i = 1; i < args.size(); i++) {
    if (job == Job::kUpdate && IsDeleteSwitch(Upcased(args[i]))) {
      line.delete_inputs = true;
    } else if (!library) {
      line.lib_name = args[i];
      library = true;
    } else if (job == Job::kDelete) {
      line.members.push_back(InputName(args[i]));
    } else if (!TakeInput(line, args[i])) {
      break;
    }
  }
  bool named = !line.inputs.empty() || !line.members.empty();
  line.job = named ? job : Job::kUsage;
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
  if (first == "/UPDATE") return UpdateLine(args, Job::kUpdate);
  if (first == "/DELETE") return UpdateLine(args, Job::kDelete);
  if (first == "/LIST" || first == "/CHECK") {
    line.job = first == "/LIST" ? Job::kList : Job::kCheck;
    for (size_t i = 1; i < args.size(); i++)
      for (const std::string& lib : Expanded(args[i])) line.libs.push_back(lib);
    return line;
  }
  for (size_t i = 0; i < args.size(); i++) {
    std::string p = Upcased(args[i]);
    if (IsDeleteSwitch(p)) {
      line.delete_inputs = true;
    } else if (p == "/O") {
      // The next parameter is the name, whatever it looks like.
      i++;
      line.out_name = i < args.size() ? Upcased(args[i]) : std::string();
    } else {
      bool taken = true;
      for (const std::string& input : Expanded(args[i]))
        taken = taken && TakeInput(line, input);
      if (!taken) break;
    }
  }
  // Switches alone name nothing to merge.
  line.job = line.inputs.empty() ? Job::kUsage : Job::kMerge;
  return line;
}
