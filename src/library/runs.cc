// The window of headers, the walk over runs, what a split does with a
// run, and the selection of members by name and pattern.
#include "library/runs.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "support/failure.h"
#include "support/messages.h"
#include "support/names.h"

namespace {

HeaderWindow g_window;

}  // namespace

HeaderWindow& OpenWindow(File& library, uint32_t total,
                         const std::string& read_error) {
  HeaderWindow& window = g_window;
  window.library = &library;
  window.total = total;
  window.first = window.count = 0;
  window.read_error = read_error;
  window.stop = FailWith;
  window.failed = false;
  return window;
}

const MacroHeader& HeaderAt(HeaderWindow& window, uint32_t index) {
  static const MacroHeader kUnread{};
  if (window.failed) return kUnread;
  if (index < window.first || index >= window.first + window.count) {
    // A directory cut short still yields the headers before the cut, so
    // that the runs it holds whole are written before the split stops.
    uint32_t want = std::min(kHeadersPerBlock, window.total - index);
    Seek(*window.library, BulkStart(index));
    size_t got = ReadUpTo(*window.library, window.headers, want * kHeaderSize);
    window.first = index;
    window.count = static_cast<uint32_t>(got / kHeaderSize);
    if (window.count == 0 || FailureRecorded()) {
      if (window.stop != nullptr) window.stop(window.read_error);
      TakeFailure();
      window.failed = true;
      window.count = 0;
      return kUnread;
    }
  }
  return window.headers[index - window.first];
}

bool GiveUp(File& library, const std::string& name) {
  Close(library);
  WriteErrorLine(UnableToReadFrom(name));
  return false;
}

bool SameName(const HeaderName& a, const HeaderName& b) {
  return a.valid == b.valid && a.text == b.text;
}

Run ScanRun(HeaderWindow& window, uint32_t first) {
  Run run;
  run.first = first;
  run.name = FileNameOf(HeaderAt(window, first));
  run.low = INT64_MAX;
  run.high = INT64_MIN;
  for (uint32_t i = first; i < window.total; i++) {
    const MacroHeader& header = HeaderAt(window, i);
    if (window.failed) break;
    if (i > first && !SameName(FileNameOf(header), run.name)) break;
    run.low = std::min<int64_t>(run.low, BulkOffset(header));
    run.high = std::max(run.high, CodeEnd(header));
    run.code += CodeSize(header);
    run.count++;
  }
  return run;
}

bool IsPlainRunName(const std::string& text) {
  return IsPlainFileName(text) && IsPlainFileName(NameFromHeader(text));
}

RunFate NameFate(const Run& run) {
  if (!run.name.valid) return RunFate::kDamaged;
  if (!IsPlainRunName(run.name.text)) return RunFate::kNotPlain;
  return RunFate::kWrite;
}

// A run is written only under a plain name that nothing answers to yet.
RunFate FateOf(const Run& run, const std::string& dir) {
  if (RunFate fate = NameFate(run); fate != RunFate::kWrite) return fate;
  File probe;
  if (!ProbeOpen(probe, dir + LocalNameOf(run.name)))
    return RunFate::kWrite;
  Close(probe);
  return RunFate::kExists;
}

bool SplitCanCopy(const Run& run, int64_t bulk_size) {
  return run.low >= 0 && (run.high == run.low || run.high <= bulk_size);
}

std::string LocalNameOf(const HeaderName& name) {
  return NameFromHeader(name.held);
}

std::string LookupKey(const std::string& header_name) {
  return TypedKey(NameFromHeader(header_name));
}

std::string TypedKey(const std::string& typed) { return FoldCase(typed); }

namespace {

// A run's name answers to a name asked for in any case.
bool Answers(const Run& run, const std::unordered_set<std::string>& keys) {
  return run.name.valid && keys.count(LookupKey(run.name.text)) != 0;
}

bool Fits(const Run& run, const std::string& pattern) {
  return run.name.valid && MatchesPattern(pattern, LookupKey(run.name.text));
}

}  // namespace

bool Selected(const Run& run, const Selection& selection) {
  if (selection.every || Answers(run, selection.asked)) return true;
  for (const std::string& pattern : selection.patterns)
    if (Fits(run, pattern)) return true;
  return false;
}

// The walk stops as soon as every name and pattern is found.
Selection CheckSelection(HeaderWindow& window,
                         const std::vector<std::string>& names) {
  Selection selection;
  selection.every = names.empty();
  for (const std::string& name : names) {
    if (IsPattern(name)) selection.patterns.push_back(TypedKey(name));
    else selection.asked.insert(TypedKey(name));
  }
  std::unordered_set<std::string> missing = selection.asked;
  std::unordered_set<std::string> unmatched(selection.patterns.begin(),
                                            selection.patterns.end());
  for (uint32_t next = 0;
       next < window.total && (!missing.empty() || !unmatched.empty());) {
    Run run = ScanRun(window, next);
    next += run.count;
    if (Answers(run, missing)) missing.erase(LookupKey(run.name.text));
    for (auto it = unmatched.begin(); it != unmatched.end();)
      it = Fits(run, *it) ? unmatched.erase(it) : std::next(it);
  }
  for (const std::string& name : names)
    if (missing.count(TypedKey(name)) != 0 ||
        unmatched.count(TypedKey(name)) != 0)
      FailWith(NotInLibrary(name));
  return selection;
}

// A valid name's key begins with a mark, and the damaged names' one key
// is that mark's opposite alone, so that no name has that key.
std::string MemberKey(const Run& run) {
  if (!run.name.valid) return "!";
  std::string key = "=";
  key += LookupKey(run.name.text);
  return key;
}

std::string SplitDir(const std::string& lib_name, const std::string& folder) {
  return folder.empty() ? DirOf(lib_name) : FolderPart(folder);
}

bool OpenToLook(File& file, const std::string& name, LibraryShape* shape) {
  *shape = LibraryShape();
  OpenToRead(file, name);
  if (ReportIO(InputNotFound(name))) return false;
  unsigned char count[kCountSize];
  size_t got = ReadUpTo(file, count, kCountSize);
  int64_t size = Size(file);
  if (!FailureRecorded()) {
    shape->count_held = got == kCountSize;
    if (shape->count_held) shape->count = DecodeCount(count);
    shape->held = HeldHeaders(shape->count, size);
    shape->bulk_size = size - BulkStart(shape->count);
    return true;
  }
  Close(file);
  ReportIO(UnableToReadFrom(name));
  return false;
}
