#include "library/split.h"

#include <algorithm>
#include <cstdint>

#include "library/format.h"
#include "support/failure.h"
#include "support/fileops.h"
#include "support/messages.h"
#include "support/names.h"

namespace {

constexpr uint32_t kHeadersPerBlock = 1024;

// A window on the library's directory, read a block at a time.
struct HeaderWindow {
  File* library = nullptr;
  uint32_t total = 0;
  uint32_t first = 0;
  uint32_t count = 0;
  MacroHeader headers[kHeadersPerBlock];
};

HeaderWindow g_window;
MacroHeader g_out_headers[kHeadersPerBlock];

const MacroHeader& HeaderAt(HeaderWindow& window, uint32_t index) {
  if (index < window.first || index >= window.first + window.count) {
    // A directory cut short still yields the headers before the cut, so
    // that the runs it holds whole are written before the split stops.
    uint32_t want = std::min(kHeadersPerBlock, window.total - index);
    Seek(*window.library, BulkStart(index));
    size_t got = ReadUpTo(*window.library, window.headers, want * kHeaderSize);
    window.first = index;
    window.count = static_cast<uint32_t>(got / kHeaderSize);
    if (window.count == 0) FailWith(kUnableToReadInput);
    CheckIO(kUnableToReadInput);
  }
  return window.headers[index - window.first];
}

// A run of consecutive headers that name one file, and the stretch of the
// bulk that holds all of their code.
struct Run {
  uint32_t first = 0;
  uint32_t count = 0;
  HeaderName name;
  int64_t low = 0;   // lowest code offset
  int64_t high = 0;  // highest code end
};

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
    int64_t offset = BulkOffset(header);
    run.low = std::min(run.low, offset);
    run.high = std::max(run.high, offset + CodeSize(header));
    run.count++;
  }
  return run;
}

// A run is written only under a plain name that nothing answers to yet,
// plain both in the header's bytes and as the host reads them.
bool WantsWriting(const Run& run, const std::string& dir) {
  if (!run.name.valid || !IsPlainFileName(run.name.text) ||
      !IsPlainFileName(HostHeaderName(run.name.text)))
    return false;
  File probe;
  if (!ProbeOpen(probe, dir + HostHeaderName(run.name.text))) return true;
  Close(probe);
  return false;
}

void WriteHeaders(HeaderWindow& window, const Run& run, File& out) {
  uint32_t filled = 0;
  for (uint32_t i = 0; i < run.count; i++) {
    MacroHeader header = HeaderAt(window, run.first + i);
    SetBulkOffset(header, static_cast<int32_t>(BulkOffset(header) - run.low));
    g_out_headers[filled++] = header;
    if (filled == kHeadersPerBlock || i + 1 == run.count) {
      WriteExact(out, g_out_headers, filled * kHeaderSize);
      CheckIO(kUnableToWriteOutput);
      filled = 0;
    }
  }
}

// Writes the run's file under a temporary name and puts it in place only
// when it is whole, by a step that fails if the name has been taken.
void WriteRun(HeaderWindow& window, const Run& run, const std::string& dir) {
  const std::string& name = run.name.text;
  // A name that answers to something the probe could not open (a
  // read-only file, a folder, two names that differ in case) is refused
  // before anything is written; one that appears later is refused when
  // the file is put in place.
  std::string host_name = HostHeaderName(name);
  Destination destination = FindDestination(dir + host_name);
  if (destination.lookup != HostLookup::kAbsent) FailWith(UnableToOpen(name));
  File out;
  CreateTemp(out, destination.path, host_name);
  CheckIO(UnableToOpen(name));
  WriteLine(Writing(name));

  unsigned char count[kCountSize];
  EncodeCount(static_cast<uint16_t>(run.count), count);
  WriteExact(out, count, kCountSize);
  CheckIO(kUnableToWriteOutput);
  WriteHeaders(window, run, out);

  // Code that the library does not hold is a failed read, never a short file.
  File& library = *window.library;
  if (run.low < 0) FailWith(kUnableToReadInput);
  Seek(library, BulkStart(window.total) + run.low);
  // A failed seek is a failed read, never blamed on the copy's writes.
  CheckIO(kUnableToReadInput);
  CopySide failed = CopyExact(library, out, run.high - run.low);
  CheckIO(failed == CopySide::kWrite ? kUnableToWriteOutput : kUnableToReadInput);

  Flush(out);
  Close(out);
  CheckIO(kUnableToWriteOutput);
  PlaceNew(out, destination.path);
  CheckIO(UnableToOpen(name));
}

}  // namespace

void RunSplit(const std::string& lib_name) {
  static File library;
  OpenExisting(library, lib_name);
  WriteLine(Splitting(lib_name));
  CheckIO(kUnableToOpenInput);

  unsigned char count[kCountSize];
  ReadExact(library, count, kCountSize);
  CheckIO(kUnableToReadInput);

  HeaderWindow& window = g_window;
  window.library = &library;
  window.total = DecodeCount(count);
  window.first = window.count = 0;
  std::string dir = DirOf(lib_name);
  for (uint32_t next = 0; next < window.total;) {
    Run run = ScanRun(window, next);
    next += run.count;
    if (WantsWriting(run, dir)) WriteRun(window, run, dir);
  }
}
