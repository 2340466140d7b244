// The walk over a library's runs: each run of consecutive headers that
// name one file, read a block of headers at a time, and what a split
// does with it. The split walks a library so, and so do the listing, the
// check and an update, so that they find what the split finds.
#ifndef TORVAX_LIBRARY_RUNS_H_
#define TORVAX_LIBRARY_RUNS_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "library/format.h"
#include "support/fileops.h"

constexpr uint32_t kHeadersPerBlock = 1024;

// A window on the library's directory, read a block at a time. A header
// that cannot be read stops the run with `read_error`.
struct HeaderWindow {
  File* library = nullptr;
  uint32_t total = 0;
  uint32_t first = 0;
  uint32_t count = 0;
  std::string read_error;
  // How a read that fails stops the run; FailWith unless set otherwise.
  // Where it is null, the run goes on: `failed` is set, and every header
  // from there reads as empty and ends its run, for the caller to give
  // the file up.
  void (*stop)(const std::string& message) = nullptr;
  bool failed = false;
  MacroHeader headers[kHeadersPerBlock];
};

// The one window of the process, set on the first `total` headers of
// `library`.
HeaderWindow& OpenWindow(File& library, uint32_t total,
                         const std::string& read_error);

const MacroHeader& HeaderAt(HeaderWindow& window, uint32_t index);

// A file that a listing or a check cannot read on: it is closed, its
// error line written, and the run goes on with the next file. Gives
// false, for the file's part of the exit status.
bool GiveUp(File& library, const std::string& name);

// A run of consecutive headers that name one file, and the stretch of the
// bulk that holds all of their code.
struct Run {
  uint32_t first = 0;
  uint32_t count = 0;
  HeaderName name;
  int64_t low = 0;   // lowest code offset
  int64_t high = 0;  // highest code end
  uint64_t code = 0;  // bytes of code of its macros together
};

bool SameName(const HeaderName& a, const HeaderName& b);

// The run that begins with header `first`.
Run ScanRun(HeaderWindow& window, uint32_t first);

// Hands every run of the window to `take`, in the order of the directory.
template <typename Take>
void WalkRuns(HeaderWindow& window, Take take) {
  for (uint32_t next = 0; next < window.total;) {
    Run run = ScanRun(window, next);
    next += run.count;
    take(run);
  }
}

// What a split makes of a run whose file is to stand in folder `dir` (a
// tool name ending in its separator, or empty), before it writes a byte.
enum class RunFate {
  kWrite,     // nothing answers to the name: the split writes the file
  kExists,    // a file answers to the name: passed over
  kNotPlain,  // not a plain file name: passed over
  kDamaged,   // the name field's length byte is past the field: passed over
};
RunFate FateOf(const Run& run, const std::string& dir);
// The same from the name alone, without looking in the folder: kWrite
// for a plain file name.
RunFate NameFate(const Run& run);

// Whether a header's file name is a plain one, both in its bytes and as
// the host reads them (on Windows, in the OEM code page).
bool IsPlainRunName(const std::string& text);

// Whether a split can copy the run's code out of a bulk of `bulk_size`
// bytes: a copy of nothing needs nothing from the bulk.
bool SplitCanCopy(const Run& run, int64_t bulk_size);

// A header's file name as the host reads it (on Windows, in the OEM code
// page): the name of the file a split makes, and the name that lines
// show of it. A damaged name is read whole, as it is shown.
std::string LocalNameOf(const HeaderName& name);

// A header's file name as the case-blind lookup of file names sees it,
// folded as the host's file system folds names: two names with one key
// find one file. TypedKey is the same for a name typed on the command
// line, which is a name of the host's already.
std::string LookupKey(const std::string& header_name);
std::string TypedKey(const std::string& typed);

// The runs that names typed on the command line ask for: those that
// answer to a name in any case, and those that a pattern of `*` and `?`
// matches; no names ask for every run. A name typed and a header's name
// are keyed alike, both as the host reads them, so that each run is
// looked up by its key and many names cost no more than a split of every
// file; patterns are few, and each run is matched against each.
struct Selection {
  bool every = true;
  std::unordered_set<std::string> asked;
  std::vector<std::string> patterns;
};

bool Selected(const Run& run, const Selection& selection);

// The selection of `names`. Stops the run with "not found" for the first
// name that no run of the window answers to, or pattern that none fits,
// before anything is written.
Selection CheckSelection(HeaderWindow& window,
                         const std::vector<std::string>& names);

// The member a run belongs to: the file that a split writes it into.
// Runs whose names differ only in case are of one member, since the split
// finds the file of the first under the later one's name; every damaged
// name is of one member, since SameName takes them for one name.
std::string MemberKey(const Run& run);

// The members met in a walk over runs, each with what the walk keeps of
// its first run. A later run of a member is the one that a split passes
// over, for it finds the first one's file written.
template <typename First>
struct Members {
  std::unordered_map<std::string, First> met;
};

// What was kept of the first run of `run`'s member, if it was met.
template <typename First>
First* FirstOf(Members<First>& members, const Run& run) {
  auto at = members.met.find(MemberKey(run));
  return at == members.met.end() ? nullptr : &at->second;
}

// The same where the member was met before; else nullptr, and it is met
// now, keeping `first`.
template <typename First>
First* MetBefore(Members<First>& members, const Run& run,
                 First first = First()) {
  auto [at, fresh] = members.met.try_emplace(MemberKey(run), std::move(first));
  return fresh ? nullptr : &at->second;
}

// The folder that split files of library `lib_name` go into: `folder`
// when one is given, otherwise the library's own.
std::string SplitDir(const std::string& lib_name, const std::string& folder);

// A library opened for looking only: its count, how many of its headers
// it holds whole, and the size of its bulk.
struct LibraryShape {
  uint32_t count = 0;
  uint32_t held = 0;
  int64_t bulk_size = 0;  // below 0 when the directory is cut short
  bool count_held = false;
};

// Opens `name` for reading only and takes its shape. On a failure it
// writes the error line, naming the file, and gives false; the run goes on.
bool OpenToLook(File& file, const std::string& name, LibraryShape* shape);

#endif  // TORVAX_LIBRARY_RUNS_H_
