#include "oracles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "fuzz_input.h"
#include "layout.h"
#include "support/messages.h"
#include "support/names.h"
#include "split/newfiles.h"
#include "tool_run.h"

namespace {

using Files = std::map<std::string, std::string>;

void Require(bool ok, const char* what, const std::string& detail = "") {
  if (ok) return;
  std::fprintf(stderr, "torvax fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

// Plain calls rather than streams: a fuzz input lays out, reads back and
// clears a folder several times, and that is most of its cost.
std::string ReadAll(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Require(fd >= 0, "cannot read", path);
  char buffer[8192];
  ssize_t n;
  // Nothing else writes to the file meanwhile: a short read is its end.
  do {
    n = read(fd, buffer, sizeof buffer);
    if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
  } while (n == static_cast<ssize_t>(sizeof buffer));
  close(fd);
  Require(n >= 0, "cannot read", path);
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  Require(fd >= 0, "cannot write", path);
  bool ok = write(fd, bytes.data(), bytes.size()) ==
            static_cast<ssize_t>(bytes.size());
  Require(close(fd) == 0 && ok, "cannot write", path);
}

// The folders looked at after every run (the scratch folder and the
// library's) stay open, and are rewound for each look, which then sees
// them as they are now; a folder made for one run only is opened afresh.
DIR* OpenListing(const std::string& dir, bool kept) {
  static std::map<std::string, DIR*> open_ones;
  DIR* d = kept ? open_ones[dir] : nullptr;
  if (d != nullptr) {
    rewinddir(d);
    return d;
  }
  d = opendir(dir.c_str());
  Require(d != nullptr, "cannot list", dir);
  if (kept) open_ones[dir] = d;
  return d;
}

void CloseListing(DIR* d, bool kept) {
  if (!kept) closedir(d);
}

// The names in a folder, each with whether it is a regular file.
std::map<std::string, bool> List(const std::string& dir, bool kept) {
  std::map<std::string, bool> names;
  DIR* d = OpenListing(dir, kept);
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = lstat((dir + "/" + name).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode);
    }
    names[name] = regular;
  }
  CloseListing(d, kept);
  return names;
}

// A folder's entries: regular files by their bytes, anything else only by
// its kind, which no fuzz input may make.
Files Snapshot(const std::string& dir, bool kept = true) {
  Files files;
  for (const auto& [name, regular] : List(dir, kept))
    files[name] = regular ? ReadAll(dir + "/" + name) : "<other>";
  return files;
}

// What the last check left in its scratch/in, as it saw it, so that the
// next one need not list the folder to clear it, nor lay out again what
// stands there already.
struct Left {
  std::string scratch;
  Files files;
};
Left g_left;

void Leaving(const std::string& scratch, const Files& after) {
  g_left = {scratch, after};
}

// Lays the files out afresh in scratch/in, and says what it laid out.
Files LayOut(const std::string& scratch, const FuzzFiles& files) {
  const std::string in = scratch + "/in";
  Files laid = {{"LIB.MCC", files.first}};
  if (files.two) laid["X.MAC"] = files.second;
  if (g_left.scratch == scratch && g_left.files == laid) return laid;
  if (g_left.scratch != scratch) {
    if (mkdir(in.c_str(), 0777) != 0) {
      Require(errno == EEXIST, "cannot make", in);
      Leaving(scratch, Snapshot(in));
    }
  }
  for (const auto& [name, bytes] : g_left.files)
    Require(unlink((in + "/" + name).c_str()) == 0, "cannot remove", name);
  for (const auto& [name, bytes] : laid) WriteAll(in + "/" + name, bytes);
  Leaving(scratch, laid);
  return laid;
}

std::string Switch(const FuzzFiles& files, std::string name) {
  if (files.switches & kLowerSwitches)
    for (char& c : name) c = static_cast<char>(std::tolower(c));
  return name;
}

// A run ends with exit status 0 and no error line, or 1 after one error
// line at the end; a check may end with 1 after its fault lines alone.
ToolRun Run(const std::string& scratch, const std::vector<std::string>& args,
            bool faults_without_error = false) {
  ToolRun run = RunToolHere(scratch, args);
  Require(run.code == 0 || run.code == 1, "odd exit status",
          std::to_string(run.code));
  // Names from headers are shown escaped, so that none can make this.
  const std::string mark = "\r\nERROR:  ";
  const std::string& out = run.out;
  size_t at = out.find(mark);
  if (run.code == 0) {
    Require(at == std::string::npos, "exit status 0 after an error line", out);
  } else if (at != std::string::npos || !faults_without_error) {
    Require(at != std::string::npos && out.size() >= 2 &&
                out.find("\r\n", at + 2) == out.size() - 2,
            "exit status 1 without one error line at the end", out);
  }
  return run;
}

uint32_t Load32(const std::string& bytes, size_t at) { return Get(bytes, at, 4); }

uint16_t Load16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(Get(bytes, at, 2));
}

// The headers of a file as far as it holds them whole.
struct Directory {
  uint32_t count = 0;       // as the file says
  uint32_t complete = 0;    // as it holds
  size_t bulk = 0;          // where the bulk starts, if complete == count
};

Directory ReadDirectory(const std::string& bytes) {
  Directory d;
  if (bytes.size() < kCountBytes) return d;
  d.count = Load16(bytes, 0);
  size_t room = (bytes.size() - kCountBytes) / kHead;
  d.complete = static_cast<uint32_t>(room < d.count ? room : d.count);
  d.bulk = kCountBytes + kHead * d.count;
  return d;
}

std::string HeaderAt(const std::string& bytes, uint32_t i) {
  return bytes.substr(kCountBytes + kHead * i, kHead);
}

// The name a header gives, or "" when it gives none that a file could have.
std::string NameOf(const std::string& header) {
  size_t length = static_cast<unsigned char>(header[kNameAt]);
  if (length > kNameRoom) return "";
  return header.substr(kNameAt + 1, length);
}

bool SameButOffset(const std::string& a, const std::string& b) {
  return a.compare(0, kOffsetAt, b, 0, kOffsetAt) == 0 &&
         a.compare(kOffsetAt + 4, std::string::npos, b,
                   kOffsetAt + 4, std::string::npos) == 0;
}

// A file a split wrote: well-formed, and one run of the library with that
// run's code.
void CheckSplitFile(const std::string& name, const std::string& file,
                    const std::string& library) {
  Directory d = ReadDirectory(file);
  Require(file.size() >= kCountBytes && d.count > 0 && d.complete == d.count,
          "split file without its headers", name);
  int64_t bulk_size = static_cast<int64_t>(file.size()) -
                      static_cast<int64_t>(d.bulk);
  for (uint32_t i = 0; i < d.count; i++) {
    std::string h = HeaderAt(file, i);
    int64_t offset = static_cast<int32_t>(Load32(h, kOffsetAt));
    int64_t size = Load16(h, kSizeAt);
    Require(NameOf(h) == name, "split file holds a header of another name",
            name);
    Require(offset >= 0 && offset + size <= bulk_size,
            "split file's code lies outside its bulk", name);
  }
  // Which run of the library it is: the same headers but for the offsets,
  // and the same code for each.
  // A directory cut short may still hold whole runs; the code of those
  // lies past the end of the file, so only empty code can match.
  Directory lib = ReadDirectory(library);
  for (uint32_t first = 0; first + d.count <= lib.complete; first++) {
    if (first > 0 && NameOf(HeaderAt(library, first - 1)) == name) continue;
    if (first + d.count < lib.complete &&
        NameOf(HeaderAt(library, first + d.count)) == name)
      continue;
    bool same = true;
    for (uint32_t i = 0; same && i < d.count; i++) {
      std::string h = HeaderAt(file, i);
      std::string l = HeaderAt(library, first + i);
      same = SameButOffset(h, l);
      if (!same) break;
      int64_t lib_offset = static_cast<int32_t>(Load32(l, kOffsetAt));
      int64_t offset = static_cast<int32_t>(Load32(h, kOffsetAt));
      size_t size = Load16(h, kSizeAt);
      // Empty code is the same wherever it is said to lie, so long as
      // that is not before the bulk.
      int64_t at = static_cast<int64_t>(lib.bulk) + lib_offset;
      same = lib_offset >= 0 &&
             (size == 0 ||
              (at + static_cast<int64_t>(size) <=
                   static_cast<int64_t>(library.size()) &&
               library.compare(static_cast<size_t>(at), size, file,
                               d.bulk + static_cast<size_t>(offset),
                               size) == 0));
    }
    if (same) return;
  }
  Require(false, "split file matches no run of the library", name);
}

// Nothing beside the library's folder.
void CheckOnlyIn(const std::string& scratch, const char* what) {
  DIR* d = OpenListing(scratch, true);
  bool in = false;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    in = in || name == "in";
    Require(name == "in", what, name);
  }
  CloseListing(d, true);
  Require(in, "the library's folder is gone");
}

// What a split should do with a library, worked out from its bytes alone.
struct SplitRun {
  bool valid = false;  // the name's length byte fits its field
  std::string name;
  int64_t low = 0;     // lowest code offset
  int64_t high = 0;    // highest code end
  uint32_t first = 0;  // its first header
  uint32_t count = 0;  // and how many
  std::string held;    // what its first header's name field holds
};

std::vector<SplitRun> RunsOf(const std::string& library) {
  std::vector<SplitRun> runs;
  Directory d = ReadDirectory(library);
  for (uint32_t i = 0; i < d.complete; i++) {
    std::string h = HeaderAt(library, i);
    size_t length = static_cast<unsigned char>(h[kNameAt]);
    bool valid = length <= kNameRoom;
    std::string name = NameOf(h);
    int64_t offset = static_cast<int32_t>(Load32(h, kOffsetAt));
    int64_t end = offset + Load16(h, kSizeAt);
    if (runs.empty() || runs.back().valid != valid || runs.back().name != name) {
      std::string held = h.substr(kNameAt + 1, valid ? length : kNameRoom);
      runs.push_back({valid, name, offset, end, i, 0, held});
    } else {
      runs.back().low = std::min(runs.back().low, offset);
      runs.back().high = std::max(runs.back().high, end);
    }
    runs.back().count++;
  }
  return runs;
}

std::string Capitals(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// Whether a split writes a file of this name. Between the names it surely
// writes (short DOS names) and those it never may (separators, drives,
// "." and "..", damaged or empty names) lie names it may refuse as
// hostile; for those the check goes by what it did.
enum class Writes { kSurely, kPerhaps, kNever };

Writes WritesName(const SplitRun& run) {
  const std::string& n = run.name;
  if (!run.valid || n.empty() || n == "." || n == "..") return Writes::kNever;
  if (n.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
    return Writes::kNever;
  size_t dot = n.find('.');
  std::string stem = n.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
  auto dos = [](const std::string& part, size_t most) {
    if (part.size() > most) return false;
    for (char c : part)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
  };
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  std::string upper = Capitals(stem);
  bool device = upper.size() == 4 && (upper.rfind("COM", 0) == 0 ||
                                      upper.rfind("LPT", 0) == 0);
  for (const char* d : kDevices) device = device || upper == d;
  return !stem.empty() && dos(stem, 8) && dos(ext, 3) && !device
             ? Writes::kSurely
             : Writes::kPerhaps;
}

// A split as the switches call it: of every file beside the library, or
// into a folder of its own, or of the files typed after the library.
struct SplitForm {
  bool into = false;  // into scratch/out, made empty for it
  std::vector<std::string> typed;
};

// What a split did: its exit status, the library's runs, and the files it
// wrote, in the order of their runs.
struct SplitDone {
  int code = -1;
  std::vector<SplitRun> runs;
  std::vector<std::string> written;
};

// A name typed after the library, as the tool takes it: in capitals, and
// with ".MAC" when it has no extension.
std::string AsTyped(const std::string& name) {
  size_t dot = name.find('.');
  bool ext = dot != std::string::npos && dot + 1 < name.size();
  return Capitals(name) + (ext ? "" : ".MAC");
}

void Clear(const std::string& dir, const Files& files) {
  for (const auto& [name, bytes] : files)
    Require(unlink((dir + "/" + name).c_str()) == 0, "cannot remove", name);
}

SplitDone CheckSplit(const std::string& scratch, const FuzzFiles& files,
                     const SplitForm& form) {
  Files before = LayOut(scratch, files);
  const std::string in = scratch + "/in";
  const std::string out = scratch + "/out";
  std::vector<std::string> args = {Switch(files, "/SPLIT"), "in/LIB.MCC"};
  if (form.into) {
    Require(mkdir(out.c_str(), 0777) == 0, "cannot make", out);
    args.insert(args.end(), {Switch(files, "/O"), "out"});
  }
  args.insert(args.end(), form.typed.begin(), form.typed.end());
  ToolRun run = Run(scratch, args);
  Files into;
  if (form.into) {
    into = Snapshot(out, false);
    Clear(out, into);
    Require(rmdir(out.c_str()) == 0, "cannot remove", out);
  }
  CheckOnlyIn(scratch, "split wrote outside its folder");
  Files after = Snapshot(in);
  Leaving(scratch, after);
  for (const auto& [name, bytes] : before)
    Require(after.count(name) && after[name] == bytes,
            "split changed a file that was there", name);
  if (form.into)
    Require(after == before, "split into a folder wrote beside its library");
  // The folder it writes into, as it was and as it is.
  const Files& was = form.into ? Files() : before;
  const Files& is = form.into ? into : after;
  for (const auto& [name, bytes] : is)
    if (!was.count(name)) CheckSplitFile(name, bytes, files.first);

  // Which runs it writes: each under a name nothing answers to yet, in
  // any case, and only the first run of a name; with names typed, only
  // the runs of those names, and nothing at all if one has no run.
  const std::string& library = files.first;
  Directory d = ReadDirectory(library);
  int64_t bulk = static_cast<int64_t>(library.size()) -
                 static_cast<int64_t>(d.bulk);
  SplitDone done;
  done.code = run.code;
  done.runs = RunsOf(library);
  std::map<std::string, bool> chosen;  // by name in capitals
  for (const std::string& name : form.typed) chosen[AsTyped(name)] = false;
  for (const SplitRun& r : done.runs)
    if (r.valid && chosen.count(Capitals(r.name))) chosen[Capitals(r.name)] = true;
  bool missing = false;
  for (const auto& [name, found] : chosen) missing = missing || !found;
  size_t made = 0;
  for (const auto& [name, bytes] : is) made += !was.count(name);
  if (missing) {
    Require(run.code == 1 && made == 0,
            "a split for a file the library lacks did not stop at once");
    return done;
  }

  std::map<std::string, bool> taken;  // by name in capitals
  for (const auto& [name, bytes] : was) taken[Capitals(name)] = true;
  // Whether exit status 0 is sure, and the names it owes then.
  bool sure = library.size() >= kCountBytes && d.complete == d.count;
  std::vector<std::string> owed;
  for (const SplitRun& r : done.runs) {
    if (!chosen.empty() && !chosen.count(Capitals(r.name))) continue;
    Writes writes = WritesName(r);
    if (writes == Writes::kNever || taken.count(Capitals(r.name))) continue;
    // Code the library does not hold fails the read; no code at all past
    // the end may or may not be looked for. A run of a name that may be
    // refused may be tried, and fail so, before it is.
    if (r.low < 0 || r.high > bulk) sure = false;
    bool written = is.count(r.name) && !was.count(r.name);
    if (writes == Writes::kPerhaps && !written) continue;
    taken[Capitals(r.name)] = true;
    owed.push_back(r.name);
  }
  size_t owed_made = 0;
  for (const std::string& name : owed) owed_made += is.count(name);
  Require(made == owed_made, "split wrote a file it should have passed over");
  if (sure)
    Require(run.code == 0, "a split that could be made failed", run.out);
  if (run.code == 0) {
    Require(owed_made == owed.size(), "a split that ended well left out a run",
            run.out);
    for (const std::string& name : owed) done.written.push_back(is.at(name));
  }
  return done;
}

// The files of the library's first and last runs that have short names;
// one that no run has when there are none.
std::vector<std::string> ChosenNames(const FuzzFiles& files) {
  std::vector<std::string> names;
  for (const SplitRun& r : RunsOf(files.first)) {
    if (WritesName(r) != Writes::kSurely || r.name.back() == '.') continue;
    if (names.size() == 2) names.pop_back();
    names.push_back(r.name);
  }
  if (names.empty()) names.push_back("NOSUCH");
  for (std::string& name : names) name = Switch(files, name);
  return names;
}

// The split that the second byte of switches asks for, if any.
bool ChosenSplit(const FuzzFiles& files, SplitForm* form) {
  if (!(files.more & (kSplitInto | kSplitChosen))) return false;
  form->into = files.more & kSplitInto;
  if (files.more & kSplitChosen) form->typed = ChosenNames(files);
  return true;
}

std::string DeleteSwitch(const FuzzFiles& files) {
  return Switch(files, files.switches & kDashD ? "-D" : "/D");
}

// The member a run belongs to, the file a split writes it into: its name
// found in any case; every damaged name is one member.
std::string MemberOf(const SplitRun& run) {
  return run.valid ? "=" + Capitals(run.name) : "!";
}

// Whether a library holds a member in more than one run, so that a split
// gives back only the first of them.
bool HoldsAMemberTwice(const std::string& library) {
  std::map<std::string, bool> seen;
  for (const SplitRun& r : RunsOf(library))
    if (!seen.emplace(MemberOf(r), true).second) return true;
  return false;
}

// The library that the inputs make, or false where they make none.
bool ExpectedMerge(const std::vector<const std::string*>& inputs,
                   std::string* library) {
  uint32_t total = 0;
  int64_t bulk_total = 0;
  for (const std::string* input : inputs) {
    Directory d = ReadDirectory(*input);
    if (input->size() < kCountBytes || d.complete < d.count) return false;
    total += d.count;
    bulk_total += static_cast<int64_t>(input->size() - d.bulk);
  }
  if (total > kMostHeaders || bulk_total > kMostBulk) return false;
  library->assign(kCountBytes, '\0');
  Put(*library, 0, 2, total);
  uint32_t base = 0;
  for (const std::string* input : inputs) {
    Directory d = ReadDirectory(*input);
    for (uint32_t i = 0; i < d.count; i++) {
      std::string h = HeaderAt(*input, i);
      uint32_t offset = Load32(h, kOffsetAt) + base;
      Put(h, kOffsetAt, 4, offset);
      *library += h;
    }
    base += static_cast<uint32_t>(input->size() - d.bulk);
  }
  for (const std::string* input : inputs)
    *library += input->substr(ReadDirectory(*input).bulk);
  return true;
}

// A merge as the switches call it, and what it should leave.
struct MergeCall {
  std::vector<std::string> args;
  std::vector<const std::string*> inputs;
  std::string target;                // in the library's folder
  std::vector<std::string> deleted;  // on success
  bool deletes = false;  // under /D
  bool usage = false;  // too few parameters to be a merge
};

MergeCall PlanMerge(const FuzzFiles& files) {
  MergeCall call;
  bool deletes = files.switches & kMergeDeletes;
  call.deletes = deletes;
  if (deletes) call.args.push_back(DeleteSwitch(files));
  call.target = "LIB.MCC";
  if (!(files.switches & kMergeInPlace)) {
    call.args.insert(call.args.end(), {Switch(files, "/O"), "in/OUT.MCC"});
    call.target = "OUT.MCC";
    if (deletes) call.deleted.push_back("LIB.MCC");
  }
  call.args.push_back("in/LIB.MCC");
  call.inputs.push_back(&files.first);
  if (files.two) {
    call.args.push_back("in/X.MAC");
    call.inputs.push_back(&files.second);
    if (deletes) call.deleted.push_back("X.MAC");
  }
  if (files.switches & kMergeTwice) {
    call.args.push_back("in/lib.mcc");
    call.inputs.push_back(&files.first);
  }
  call.usage = call.args.size() < 2;
  return call;
}

void CheckMerge(const std::string& scratch, const FuzzFiles& files) {
  Files before = LayOut(scratch, files);
  const std::string in = scratch + "/in";
  MergeCall call = PlanMerge(files);
  std::string expected;
  bool makes = ExpectedMerge(call.inputs, &expected);
  ToolRun run = Run(scratch, call.args);
  CheckOnlyIn(scratch, "merge wrote outside its folder");
  Files after = Snapshot(in);
  Leaving(scratch, after);
  if (call.usage) {
    std::string usage;
    for (const char* line : kUsageLines) usage += std::string(line) + "\r\n";
    Require(run.code == 0 && run.out == usage, "a lone name shows no usage",
            run.out);
    Require(after == before, "the usage screen changed files");
  } else if (makes && call.deletes && HoldsAMemberTwice(expected)) {
    // /D would delete the only files that the later runs could be split
    // from again.
    Require(run.code == 1, "a merge under /D stranded a member", run.out);
    Require(after == before, "a merge refused under /D changed files");
  } else if (makes) {
    Require(run.code == 0, "a merge that could be made failed", run.out);
    Require(after.count(call.target) && after[call.target] == expected,
            "the merged library is not what its inputs make");
    before[call.target] = expected;
    for (const std::string& name : call.deleted) before.erase(name);
    Require(after == before, "a merge deleted, left or changed other files");
  } else {
    Require(run.code == 1, "a merge that cannot be made ended well");
    Require(after == before, "a merge that failed left or changed files");
  }
}

// ------------------------------------------------ /UPDATE and /DELETE

// Whether a file holds its count and every header it counts.
bool Whole(const std::string& file) {
  Directory d = ReadDirectory(file);
  return file.size() >= kCountBytes && d.complete == d.count;
}

// A run to carry into the new library, and the file it stands in.
struct Piece {
  const std::string* file;
  SplitRun run;
};

// The library that a merge of the pieces' split files makes, or false
// where a split could not take a piece out of its file, or one library
// cannot hold them all.
bool Rewritten(const std::vector<Piece>& pieces, std::string* library) {
  uint64_t headers = 0;
  int64_t code = 0;
  for (const Piece& p : pieces) {
    int64_t bulk = static_cast<int64_t>(p.file->size()) -
                   static_cast<int64_t>(ReadDirectory(*p.file).bulk);
    if (p.run.low < 0 || (p.run.high != p.run.low && p.run.high > bulk))
      return false;
    headers += p.run.count;
    code += p.run.high - p.run.low;
  }
  if (headers > kMostHeaders || code > kMostBulk) return false;
  library->assign(kCountBytes, '\0');
  Put(*library, 0, 2, headers);
  uint32_t base = 0;
  for (const Piece& p : pieces) {
    for (uint32_t i = p.run.first; i < p.run.first + p.run.count; i++) {
      std::string h = HeaderAt(*p.file, i);
      uint32_t offset = Load32(h, kOffsetAt) -
                        static_cast<uint32_t>(p.run.low) + base;
      Put(h, kOffsetAt, 4, offset);
      *library += h;
    }
    base += static_cast<uint32_t>(p.run.high - p.run.low);
  }
  for (const Piece& p : pieces)
    if (p.run.high != p.run.low)
      *library += p.file->substr(
          ReadDirectory(*p.file).bulk + static_cast<size_t>(p.run.low),
          static_cast<size_t>(p.run.high - p.run.low));
  return true;
}

// What /UPDATE should make of the library and the files: each member the
// files give (its first run in them) in the place of the library's first
// run of it, the library's later runs of it gone, the members it lacks
// after the rest, and the lines that say so. False where it must fail,
// and under /D where a file holds a run that would be lost.
bool ExpectedUpdate(const std::string& library,
                    const std::vector<const std::string*>& files, bool deletes,
                    std::string* out, std::vector<std::string>* lines) {
  if (!Whole(library)) return false;
  struct Given {
    Piece piece;
    bool replaces;
  };
  std::vector<Given> given;
  std::map<std::string, size_t> by_member;
  for (const std::string* file : files) {
    if (!Whole(*file)) return false;
    for (const SplitRun& r : RunsOf(*file)) {
      if (by_member.emplace(MemberOf(r), given.size()).second)
        given.push_back({{file, r}, false});
      else if (deletes)
        return false;
    }
  }
  std::vector<Piece> pieces;
  for (const SplitRun& r : RunsOf(library)) {
    auto at = by_member.find(MemberOf(r));
    if (at == by_member.end()) {
      pieces.push_back({&library, r});
      continue;
    }
    Given& g = given[at->second];
    if (!g.replaces) pieces.push_back(g.piece);
    g.replaces = true;
  }
  for (const Given& g : given) {
    if (!g.replaces) pieces.push_back(g.piece);
    lines->push_back((g.replaces ? "Replacing " : "Adding ") +
                     ShownName(g.piece.run.held, NameForm::kSafe));
  }
  return Rewritten(pieces, out);
}

// What /DELETE should make of the library: every run of each name gone,
// or false where a name has no run or the rest cannot be carried.
bool ExpectedDelete(const std::string& library,
                    const std::vector<std::string>& names, std::string* out,
                    std::vector<std::string>* lines) {
  if (!Whole(library)) return false;
  std::vector<SplitRun> runs = RunsOf(library);
  auto named = [&](const SplitRun& r) {
    return r.valid && std::find(names.begin(), names.end(),
                                Capitals(r.name)) != names.end();
  };
  for (const std::string& name : names) {
    bool found = false;
    for (const SplitRun& r : runs) found = found || (r.valid && Capitals(r.name) == name);
    if (!found) return false;
    std::string line = "Deleting " + ShownName(name, NameForm::kSafe);
    if (std::find(lines->begin(), lines->end(), line) == lines->end())
      lines->push_back(line);
  }
  std::vector<Piece> pieces;
  for (const SplitRun& r : runs)
    if (!named(r)) pieces.push_back({&library, r});
  return Rewritten(pieces, out);
}

// An update or a delete as the switches call it: it makes exactly the
// library the definition gives, with its lines, deleting only the files
// /D names and never the library; or it fails and changes nothing.
void CheckRewrite(const std::string& scratch, const FuzzFiles& files,
                  bool update) {
  Files before = LayOut(scratch, files);
  const std::string in = scratch + "/in";
  bool deletes = update && (files.switches & kMergeDeletes);
  std::vector<std::string> args = {Switch(files, update ? "/UPDATE" : "/DELETE")};
  if (deletes) args.push_back(DeleteSwitch(files));
  args.push_back("in/LIB.MCC");
  std::string expected;
  std::vector<std::string> lines = {"Updating in/LIB.MCC"};
  bool makes = false;
  Files after_success = before;
  if (update) {
    // The second file, the library itself as a file of its own, or both.
    std::vector<const std::string*> given;
    if (files.two) {
      args.push_back("in/X.MAC");
      given.push_back(&files.second);
      if (deletes) after_success.erase("X.MAC");
    }
    if (!files.two || (files.switches & kMergeTwice)) {
      args.push_back("in/lib.mcc");
      given.push_back(&files.first);
    }
    makes = ExpectedUpdate(files.first, given, deletes, &expected, &lines);
  } else {
    std::vector<std::string> typed = ChosenNames(files);
    args.insert(args.end(), typed.begin(), typed.end());
    for (std::string& name : typed) name = AsTyped(name);
    makes = ExpectedDelete(files.first, typed, &expected, &lines);
  }
  if (!deletes) lines.push_back("");
  ToolRun run = Run(scratch, args);
  CheckOnlyIn(scratch, "an update wrote outside its folder");
  Files after = Snapshot(in);
  Leaving(scratch, after);
  if (!makes) {
    Require(run.code == 1, "an update that cannot be made ended well", run.out);
    Require(after == before, "an update that failed left or changed files");
    return;
  }
  Require(run.code == 0, "an update that could be made failed", run.out);
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  Require(run.out == out, "an update's lines are not its members'", run.out);
  after_success["LIB.MCC"] = expected;
  Require(after == after_success,
          "an update's library is not what its definition gives, or it "
          "deleted, left or changed other files");
}

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = out.find("\r\n", at)) != std::string::npos;
       at = end + 2)
    lines.push_back(out.substr(at, end - at));
  return lines;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Looking at a library writes nothing and leaves everything as it was.
ToolRun Look(const std::string& scratch, const FuzzFiles& files,
             const char* form) {
  Files before = LayOut(scratch, files);
  ToolRun run = Run(scratch, {Switch(files, form), "in/LIB.MCC"},
                    std::string(form) == "/CHECK");
  CheckOnlyIn(scratch, "looking at a library wrote outside its folder");
  Files after = Snapshot(scratch + "/in");
  Leaving(scratch, after);
  Require(after == before, "looking at a library changed its folder", form);
  return run;
}

// The listing reads the library whole or says it cannot, and tells what
// the split beside it did.
void CheckList(const std::string& scratch, const FuzzFiles& files,
               const SplitDone& split) {
  ToolRun run = Look(scratch, files, "/LIST");
  Directory d = ReadDirectory(files.first);
  bool whole = files.first.size() >= kCountBytes && d.complete == d.count;
  Require((run.code == 0) == whole,
          "a listing's exit status is not whether it read the library whole",
          run.out);
  if (run.code != 0) return;
  size_t would = 0;
  bool cannot = false;
  for (const std::string& line : Lines(run.out)) {
    would += EndsWith(line, std::string("  ") + kWouldBeWritten);
    cannot = cannot || EndsWith(line, kCannotSplitTaken) ||
             EndsWith(line, kCannotSplitOutside);
  }
  Require(cannot == (split.code != 0),
          "a listing and the split disagree on whether it splits", run.out);
  if (split.code == 0)
    Require(would == split.written.size(),
            "a listing and the split disagree on the files written", run.out);
}

// Whether a library is laid out as a merge of sound files lays it out:
// short plain names, one run for each, every macro with code, each code
// right after the one before, and nothing after the last.
bool Canonical(const std::string& library) {
  Directory d = ReadDirectory(library);
  if (library.size() < kCountBytes || d.count == 0 || d.complete < d.count)
    return false;
  int64_t end = 0;
  for (uint32_t i = 0; i < d.count; i++) {
    std::string h = HeaderAt(library, i);
    if (static_cast<int32_t>(Load32(h, kOffsetAt)) != end ||
        Load16(h, kSizeAt) == 0)
      return false;
    end += Load16(h, kSizeAt);
  }
  std::map<std::string, bool> seen;
  for (const SplitRun& r : RunsOf(library)) {
    if (WritesName(r) != Writes::kSurely || seen.count(Capitals(r.name)))
      return false;
    seen[Capitals(r.name)] = true;
  }
  return end == static_cast<int64_t>(library.size() - d.bulk);
}

// The check calls a library sound exactly when a split gives it back
// whole: every run written, and the files merged again are the library.
void CheckCheck(const std::string& scratch, const FuzzFiles& files,
                const SplitDone& split) {
  ToolRun run = Look(scratch, files, "/CHECK");
  bool sound = false;
  for (const std::string& line : Lines(run.out))
    sound = sound || line.rfind(SoundLine("in/LIB.MCC", ""), 0) == 0;
  Require(sound == (run.code == 0),
          "a check's exit status is not whether it said sound", run.out);
  if (!sound) {
    Require(!Canonical(files.first), "a well-formed library was not sound",
            run.out);
    return;
  }
  Require(split.code == 0, "a sound library did not split", run.out);
  // Files beside the library take the place of runs of their names.
  bool beside = false;
  for (const SplitRun& r : split.runs) {
    std::string key = Capitals(r.name);
    beside = beside || key == "LIB.MCC" || (files.two && key == "X.MAC");
  }
  if (beside) return;
  Require(split.written.size() == split.runs.size(),
          "a split of a sound library passed over a run", run.out);
  std::vector<const std::string*> parts;
  for (const std::string& file : split.written) parts.push_back(&file);
  std::string back;
  Require(ExpectedMerge(parts, &back) && back == files.first,
          "a sound library does not come back whole from its split");
}

}  // namespace

void CheckFuzzInput(const std::string& scratch, const uint8_t* data,
                    size_t size) {
  FuzzFiles files = DecodeFuzzInput(data, size);
  // An input is split and merged, or, where its second byte of switches
  // says so, looked at (beside a split, which the looks are held to) and
  // split otherwise: each run of the tool costs as much as the rest of an
  // input, and the fuzzer finds every mixture through the switches.
  bool look = files.more & (kList | kCheck);
  const int makers = g_new_file_settings.makers;
  const bool threads = (files.more & kThreadsMask) == kThreads;
  g_new_file_settings.makers = threads ? 2 : -1;
  SplitForm form;
  bool chosen = ChosenSplit(files, &form);
  SplitDone split;
  if (look || !chosen) split = CheckSplit(scratch, files, SplitForm());
  if (files.more == 0) CheckMerge(scratch, files);
  if (files.more & kList) CheckList(scratch, files, split);
  if (files.more & kCheck) CheckCheck(scratch, files, split);
  if (files.more & kUpdate) CheckRewrite(scratch, files, true);
  if (files.more & kDelete) CheckRewrite(scratch, files, false);
  if (chosen) CheckSplit(scratch, files, form);
  g_new_file_settings.makers = makers;
}
