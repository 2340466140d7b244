#include "library/runs.h"

#include <algorithm>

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
  return window;
}

const MacroHeader& HeaderAt(HeaderWindow& window, uint32_t index) {
  if (index < window.first || index >= window.first + window.count) {
    // A directory cut short still yields the headers before the cut, so
    // that the runs it holds whole are written before the split stops.
    uint32_t want = std::min(kHeadersPerBlock, window.total - index);
    Seek(*window.library, BulkStart(index));
    size_t got = ReadUpTo(*window.library, window.headers, want * kHeaderSize);
    window.first = index;
    window.count = static_cast<uint32_t>(got / kHeaderSize);
    if (window.count == 0 || FailureRecorded()) window.stop(window.read_error);
  }
  return window.headers[index - window.first];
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
    if (i > first && !SameName(FileNameOf(header), run.name)) break;
    run.low = std::min<int64_t>(run.low, BulkOffset(header));
    run.high = std::max(run.high, CodeEnd(header));
    run.code += CodeSize(header);
    run.count++;
  }
  return run;
}

bool IsPlainRunName(const std::string& text) {
  return IsPlainFileName(text) && IsPlainFileName(HostHeaderName(text));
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
  if (!ProbeOpen(probe, dir + HostHeaderName(run.name.text)))
    return RunFate::kWrite;
  Close(probe);
  return RunFate::kExists;
}

bool SplitCanCopy(const Run& run, int64_t bulk_size) {
  return run.low >= 0 && (run.high == run.low || run.high <= bulk_size);
}

std::string LookupKey(const std::string& name) {
  std::string key = name;
  UpcaseStr(key);
  return key;
}

std::string SplitDir(const std::string& lib_name, const std::string& folder) {
  if (folder.empty()) return DirOf(lib_name);
  char last = folder.back();
  return last == '\\' || last == '/' ? folder : folder + "\\";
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
    int64_t room = (size - static_cast<int64_t>(kCountSize)) /
                   static_cast<int64_t>(kHeaderSize);
    shape->held = static_cast<uint32_t>(
        std::clamp<int64_t>(room, 0, static_cast<int64_t>(shape->count)));
    shape->bulk_size = size - BulkStart(shape->count);
    return true;
  }
  Close(file);
  ReportIO(UnableToReadFrom(name));
  return false;
}
