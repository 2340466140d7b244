// The split: the members chosen, each run's name asked of the folder,
// and its file written through the split's writer.
#include "library/split.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "library/format.h"
#include "library/runs.h"
#include "support/failure.h"
#include "support/fileops.h"
#include "support/messages.h"
#include "split/newfiles.h"

namespace {

MacroHeader g_out_headers[kHeadersPerBlock];

// A small run's code is cut out of a large block of the bulk read at
// once, so that a split of many small files reads the library as a copy
// of it would, not once for each file. Bigger code is copied by itself.
constexpr int64_t kSmallCode = 64 * 1024;
constexpr size_t kCodeBlock = 256 * 1024;

unsigned char g_block_bytes[kCodeBlock];

// What the block holds now, for one split: it begins empty.
struct CodeBlock {
  int64_t start = 0;  // bulk offset of its first byte
  size_t held = 0;
};

// The code from `low` to `high` (bulk offsets, at most kSmallCode apart)
// from the block, read afresh from `low` when it does not hold all of
// it; a failed or short read is recorded, and gives nothing.
const unsigned char* SmallCode(CodeBlock& block, File& library,
                               int64_t bulk_start, int64_t low, int64_t high) {
  if (low < block.start ||
      high > block.start + static_cast<int64_t>(block.held)) {
    block.start = low;
    block.held = 0;
    Seek(library, bulk_start + low);
    if (FailureRecorded()) return nullptr;
    block.held = ReadUpTo(library, g_block_bytes, kCodeBlock);
    if (!FailureRecorded() && block.held < static_cast<size_t>(high - low))
      RecordFailure(EIO);  // the library ends within the code
    if (FailureRecorded()) {
      block.held = 0;
      return nullptr;
    }
  }
  return g_block_bytes + (low - block.start);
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

// Whether the split writes a run: under a plain name that nothing in the
// folder answers to yet. A name that answers to something that cannot be
// opened (a read-only file, a folder, two names that differ in case) is
// refused before anything of its file is written; one that appears later
// is refused when the file is put in place.
bool WantsWriting(const Run& run) {
  if (NameFate(run) != RunFate::kWrite) return false;
  switch (AskName(LocalNameOf(run.name))) {
    case NameAnswer::kFree:
      return true;
    case NameAnswer::kTaken:
      return false;
    case NameAnswer::kRefused:
      break;
  }
  StopNewFiles(UnableToOpen(LocalNameOf(run.name)));
}

// Why a run that the split does not write is passed over: the reasons
// /LIST gives.
const char* WhyPassedOver(const Run& run, Members<bool>& written) {
  switch (NameFate(run)) {
    case RunFate::kDamaged:
      return kPassedOverDamaged;
    case RunFate::kNotPlain:
      return kPassedOverNotPlain;
    default:
      break;
  }
  return FirstOf(written, run) != nullptr ? kPassedOverEarlier
                                         : kPassedOverExists;
}

// Writes the run's file, which takes its name once it is whole and on
// the disk, by a step that fails if the name has been taken.
void WriteRun(HeaderWindow& window, CodeBlock& block, const Run& run) {
  // Code that the library does not hold is a failed read, never a short
  // file; the run's line still comes before the error line.
  int64_t code = run.high - run.low;
  BeginNewFile(LocalNameOf(run.name),
               BulkStart(run.count) + (run.low < 0 ? 0 : code));
  unsigned char count[kCountSize];
  EncodeCount(static_cast<uint16_t>(run.count), count);
  NewFileWrite(count, kCountSize);
  CheckNewFiles(kUnableToWriteOutput);
  WriteHeaders(window, run);

  File& library = *window.library;
  if (run.low < 0) StopNewFiles(kUnableToReadInput);
  int64_t bulk_start = BulkStart(window.total);
  if (code == 0) return EndNewFile();  // nothing to take from the bulk
  if (code <= kSmallCode) {
    const unsigned char* bytes =
        SmallCode(block, library, bulk_start, run.low, run.high);
    CheckNewFiles(kUnableToReadInput);
    NewFileWrite(bytes, static_cast<size_t>(code));
    CheckNewFiles(kUnableToWriteOutput);
    return EndNewFile();
  }
  Seek(library, bulk_start + run.low);
  // A failed seek is a failed read, never blamed on the copy's writes.
  CheckNewFiles(kUnableToReadInput);
  CopySide failed = NewFileCopy(library, code);
  CheckNewFiles(failed == CopySide::kWrite ? kUnableToWriteOutput
                                           : kUnableToReadInput);
  EndNewFile();
}

}  // namespace

void RunSplit(const SplitJob& job) {
  static File library;
  const std::string& lib_name = job.lib_name;
  // Only read, so a library that may not be written splits as well.
  OpenToRead(library, lib_name);
  // Taken before the first read: no file takes its name unless the
  // library is still so. A folder opens for reading too, but is no
  // library, as it would not open to be written.
  HostStatus read = StatusOf(library);
  if (read.directory) RecordFailure(EISDIR);
  // Not shown for a library that did not open, as no line is while a
  // failure is recorded: its error line says it all.
  WriteLine(Splitting(lib_name));
  CheckIO(kUnableToOpenInput);
  HoldLease(library);
  // A folder that is missing is made, as unzip -d does, once the split is
  // sure to write: not its parents, nor in place of anything.
  const bool make_folder = !job.folder.empty() && !IsFolder(job.folder);
  if (make_folder && !FolderMayBeMade(job.folder))
    FailWith(FolderNotFound(job.folder));

  unsigned char count[kCountSize];
  ReadExact(library, count, kCountSize);
  CheckIO(kUnableToReadInput);

  HeaderWindow& window =
      OpenWindow(library, DecodeCount(count), kUnableToReadInput);
  const Selection selection = CheckSelection(window, job.names);
  if (make_folder) {
    MakeFolder(job.folder);
    CheckIO(FolderNotFound(job.folder));
  }
  // The files go into the one folder opened here, whatever is done to
  // its name meanwhile; they get the library's own permission bits.
  // A run of its own for each header at most.
  OpenNewFolder(SplitDir(lib_name, job.folder), library, read,
                window.total);
  CheckIO(job.folder.empty() ? std::string(kUnableToOpenInput)
                             : FolderNotFound(job.folder));
  // A header that cannot be read stops the split once the files before
  // it stand.
  window.stop = StopNewFiles;
  // A split of chosen names says why it passes a named one over, in the
  // words of /LIST; one of every file passes them over without a word.
  Members<bool> written;
  CodeBlock block;
  for (uint32_t next = 0; next < window.total;) {
    Run run = ScanRun(window, next);
    next += run.count;
    if (!Selected(run, selection)) continue;
    if (WantsWriting(run)) {
      WriteRun(window, block, run);
      if (!job.names.empty()) MetBefore(written, run);
    } else if (!job.names.empty()) {
      NewFilesSay(PassedOver(run.name.held, WhyPassedOver(run, written)));
    }
  }
  FinishNewFiles();
}
