#include "library/split.h"

#include <algorithm>
#include <cstdint>

#include "library/format.h"
#include "support/failure.h"
#include "support/fileops.h"
#include "support/messages.h"
#include "support/names.h"
#include "support/newfiles.h"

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
    if (window.count == 0) StopNewFiles(kUnableToReadInput);
    CheckNewFiles(kUnableToReadInput);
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

// A run is written only under a plain name that nothing answers to yet.
// A name that answers to something that cannot be opened (a read-only
// file, a folder, two names that differ in case) is refused before
// anything of its file is written; one that appears later is refused
// when the file is put in place.
bool WantsWriting(const Run& run) {
  if (!run.name.valid || !IsPlainFileName(run.name.text)) return false;
  switch (AskName(run.name.text)) {
    case NameAnswer::kFree:
      return true;
    case NameAnswer::kTaken:
      return false;
    case NameAnswer::kRefused:
      break;
  }
  StopNewFiles(UnableToOpen(run.name.text));
}

void WriteHeaders(HeaderWindow& window, const Run& run) {
  uint32_t filled = 0;
  for (uint32_t i = 0; i < run.count; i++) {
    MacroHeader header = HeaderAt(window, run.first + i);
    SetBulkOffset(header, static_cast<int32_t>(BulkOffset(header) - run.low));
    g_out_headers[filled++] = header;
    if (filled == kHeadersPerBlock || i + 1 == run.count) {
      NewFileWrite(g_out_headers, filled * kHeaderSize);
      CheckNewFiles(kUnableToWriteOutput);
      filled = 0;
    }
  }
}

// Writes the run's file, which takes its name once it is whole and on
// the disk, by a step that fails if the name has been taken.
void WriteRun(HeaderWindow& window, const Run& run) {
  // Code that the library does not hold is a failed read, never a short
  // file; the run's line still comes before the error line.
  int64_t code = run.high - run.low;
  BeginNewFile(run.name.text, BulkStart(run.count) + (run.low < 0 ? 0 : code));
  unsigned char count[kCountSize];
  EncodeCount(static_cast<uint16_t>(run.count), count);
  NewFileWrite(count, kCountSize);
  CheckNewFiles(kUnableToWriteOutput);
  WriteHeaders(window, run);

  File& library = *window.library;
  if (run.low < 0) StopNewFiles(kUnableToReadInput);
  Seek(library, BulkStart(window.total) + run.low);
  // A failed seek is a failed read, never blamed on the copy's writes.
  CheckNewFiles(kUnableToReadInput);
  CopySide failed = NewFileCopy(library, code);
  CheckNewFiles(failed == CopySide::kWrite ? kUnableToWriteOutput
                                           : kUnableToReadInput);
  EndNewFile();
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
  // The files go into the folder the library is in, held from here on.
  OpenNewFolder(DirOf(lib_name), PermissionsOf(library));
  CheckIO(kUnableToOpenInput);
  for (uint32_t next = 0; next < window.total;) {
    Run run = ScanRun(window, next);
    next += run.count;
    if (WantsWriting(run)) WriteRun(window, run);
  }
  FinishNewFiles();
}
