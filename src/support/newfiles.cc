#include "support/newfiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "support/failure.h"
#include "support/messages.h"

// The bounds, by measurement. A flush of a whole batch costs a few
// milliseconds whatever it holds, so a batch wants a thousand files or so. Past some tens of megabytes a
// big file's own writeback, started as it is copied, is as quick, and
// lines would come too seldom; and a user at a terminal sees lines
// several times a second.
NewFileSettings g_new_file_settings;

namespace {

using Clock = std::chrono::steady_clock;

// A file up to this size is gathered here and written in one piece.
constexpr size_t kWholeWrite = 256 * 1024;

// Descriptors kept free for the folder, its listings and the probes.
constexpr int kSpareFiles = 16;

// Descriptors a split may want: as many as its slots and a few.
constexpr int kWantedFiles = kHostSlots + 64;

// Two batches at a time: one being made in one half of the slots while
// the one before, in the other half, is flushed.
struct Batch {
  NewFileSettings bounds;
  unsigned permissions = 0600;
  // Each half's files: the finished ones, then the one in hand.
  std::vector<File> files[2];
  int half = 0;             // the half being made
  int count = 0;            // finished files in it
  bool in_hand = false;     // the file after them is begun
  int flushing = 0;         // files of the other half being flushed
  int64_t bytes = 0;
  Clock::time_point started;
  bool whole = false;  // the file in hand is gathered in g_whole
  bool aside = false;  // ... and made aside once it is
  size_t filled = 0;
  // The file the new files are read from, as it was when opened: no
  // batch takes its names unless it still is.
  const File* source = nullptr;
  HostStatus source_read;
  bool stopping = false;  // an error stop puts in place what it soundly can
  bool finishing = false;  // the last batches are placed: their folder's
                           // flush is the split's last
  bool placing_ended = false;  // ... up to the first file it cannot
};

Batch g_batch;
unsigned char g_whole[kWholeWrite];
int g_errors[kHostSlots / 2];
HostMade g_made[kHostSlots / 2];

int First(int half) { return half * (kHostSlots / 2); }

File& InHand() {
  Batch& b = g_batch;
  std::vector<File>& files = b.files[b.half];
  size_t at = static_cast<size_t>(b.count);
  if (files.size() <= at) files.resize(at + 1);
  return files[at];
}

// Whether the source is still the file that was opened: bytes read from
// it before this moment are what it held then.
bool SourceStands() {
  const Batch& b = g_batch;
  return Unchanged(b.source_read, StatusOf(*b.source)) && !LeaseBroken(*b.source);
}

// A file of a flushed batch that cannot take its name stops the run, its
// line just before the error line as the file in hand's; on an error stop
// it only ends what is put in place.
bool Refuse(const std::string& name, const std::string& message) {
  TakeFailure();
  if (g_batch.stopping) return false;
  WriteLine(Writing(name));
  FailWith(message);
}

// Whether the file of `slot` is whole on the disk and ready to take its
// name: its flush went well, and it is closed unless the host names it
// by its descriptor.
bool Ready(File& file, int slot, int flush_error) {
  RecordFailure(flush_error);
  if (!HostNeedsOpenToPlace(slot)) Close(file);
  return !TakeFailure();
}

// The flushed files of `half` take their names in order, up to the first
// that cannot; the folder is flushed, so that those names are on the disk
// too; only then are their lines shown, at once. No signal is handled
// from the first name taken to the last line shown. Gives whether every
// file took its name.
bool PlaceBatch(int half, int n) {
  std::vector<File>& files = g_batch.files[half];
  int placed = 0;
  std::string refused;  // the message for the file at `placed`, if any
  bool closed_badly = false;  // the last file placed did not close cleanly
  HostHoldBreaks();
  for (; placed < n && !closed_badly; placed++) {
    File& file = files[static_cast<size_t>(placed)];
    int slot = First(half) + placed;
    if (!Ready(file, slot, g_errors[placed])) {
      refused = kUnableToWriteOutput;
      break;
    }
    if (HostPlaceInFolder(slot) != 0) {
      refused = UnableToOpen(file.name);
      break;
    }
    // Whole and flushed before it took its name, but the file system has
    // the last word; nothing after it is placed.
    if (HostNeedsOpenToPlace(slot)) {
      Close(file);
      closed_badly = TakeFailure();
    }
  }
  int flushed = placed > 0 ? HostFlushFolder(g_batch.finishing) : 0;
  if (flushed == 0) {
    std::vector<std::string> lines;
    for (int i = 0; i < placed; i++)
      lines.push_back(Writing(files[static_cast<size_t>(i)].name));
    WriteLines(lines);
  }
  HostLetBreaksIn();
  // A name that is not on the disk is not reported: the run stops.
  if (flushed != 0 || closed_badly) {
    RecordFailure(flushed);
    if (!g_batch.stopping) FailWith(kUnableToWriteOutput);
    TakeFailure();
    return false;
  }
  if (!refused.empty())
    return Refuse(files[static_cast<size_t>(placed)].name, refused);
  if (TakeFailure() && !g_batch.stopping) FailWith(kUnableToWriteOutput);
  return true;
}

// Waits for the batch being flushed and puts its files in place, in order,
// if the source still stands. On an error stop, the files up to the first
// that cannot be placed soundly take their names.
void PlaceFlushed() {
  Batch& b = g_batch;
  if (b.flushing == 0) return;
  HostFlushEnd(g_errors);
  int n = b.flushing;
  b.flushing = 0;
  if (b.placing_ended) return;
  if (!SourceStands()) {
    b.placing_ended = true;
    if (b.stopping) return;
    FailWith(kUnableToReadInput);
  }
  if (!PlaceBatch(1 - b.half, n)) b.placing_ended = true;
}

// The files of the batch in hand that were made aside, once all are
// made. The first that failed stops the run as its own failure would
// have where it was made at once: the files before it are put in place,
// then its line unless it could not be created, then the error line.
// Those after it were made in vain, and go.
void CollectMade() {
  Batch& b = g_batch;
  std::vector<File>& files = b.files[b.half];
  HostCollectMade(First(b.half), b.count, g_made);
  int failed = -1;
  for (int i = 0; i < b.count; i++) {
    const HostMade& made = g_made[i];
    if (!made.aside) continue;
    files[static_cast<size_t>(i)].fd = made.fd;
    if (made.error != 0 && failed < 0) failed = i;
  }
  if (failed < 0) return;
  for (int i = failed; i < b.count; i++) {
    File& file = files[static_cast<size_t>(i)];
    Close(file);
    TakeFailure();
  }
  const HostMade& made = g_made[failed];
  b.count = failed;
  b.in_hand = made.created;
  StopNewFiles(made.created ? std::string(kUnableToWriteOutput)
                            : UnableToOpen(InHand().name));
}

// The finished files of the batch in hand go to be flushed, once the
// batch before has taken its place; a new batch begins in the other half.
// The last one is flushed at once: nothing is made while it waits.
void HandOver(bool more_to_make) {
  Batch& b = g_batch;
  PlaceFlushed();
  if (b.count == 0) return;
  CollectMade();
  HostFlushBegin(First(b.half), b.count, more_to_make);
  b.flushing = b.count;
  b.half = 1 - b.half;
  b.count = 0;
  b.bytes = 0;
}

// Every finished file in place.
void Settle() {
  HandOver(false);
  PlaceFlushed();
}

bool Full(int64_t more) {
  const Batch& b = g_batch;
  return b.count >= b.bounds.files || b.bytes + more > b.bounds.bytes ||
         Clock::now() - b.started >=
             std::chrono::milliseconds(b.bounds.milliseconds);
}

// The files a batch may hold: no more than half the descriptors the
// process may open, with the limit of open files raised first, so that
// two batches and the folder's own needs fit.
int FilesPerBatch() {
  int free = HostRaiseFileLimit(kWantedFiles);
  return std::clamp((free - kSpareFiles) / 2, 1,
                    std::clamp(g_new_file_settings.files, 1, kHostSlots / 2));
}

}  // namespace

void OpenNewFolder(const std::string& dir, const File& source,
                   const HostStatus& source_read) {
  Batch& b = g_batch;
  b = Batch();  // as new, should the process have run the tool before
  b.bounds = g_new_file_settings;
  b.bounds.files = FilesPerBatch();
  b.permissions = source_read.permissions;
  b.source = &source;
  b.source_read = source_read;
  HostName host = HostResolve(dir);
  HostFolderUse use;
  use.unnamed = g_new_file_settings.unnamed;
  use.aside = g_new_file_settings.aside;
  RecordFailure(HostOpenFolder(host.path, AclOf(source), use));
}

NameAnswer AskName(const std::string& name) {
  std::string match;
  switch (HostFindInFolder(name, &match)) {
    case HostInFolder::kAbsent:
      return NameAnswer::kFree;
    case HostInFolder::kBeingMade:
      return NameAnswer::kTaken;
    case HostInFolder::kAmbiguous:
      return NameAnswer::kRefused;
    case HostInFolder::kFound:
      break;
  }
  // The source itself, under its own name or another: a probe that opened
  // it to write would break its own lease.
  if (HostStatInFolder(match).id == g_batch.source_read.id)
    return NameAnswer::kTaken;
  File probe;
  probe.name = name;
  if (HostOpenInFolder(match, &probe.fd) != 0) return NameAnswer::kRefused;
  Close(probe);
  return NameAnswer::kTaken;
}

void BeginNewFile(const std::string& name, int64_t size) {
  Batch& b = g_batch;
  // A failure recorded unchecked before stops the run here, as the
  // creation's own would.
  CheckNewFiles(UnableToOpen(name));
  if (b.count > 0 && Full(size)) HandOver(true);
  if (b.count == 0) b.started = Clock::now();
  File& file = InHand();
  file.name = name;
  b.whole = size >= 0 && static_cast<uint64_t>(size) <= kWholeWrite;
  b.filled = 0;
  // A file that is gathered whole is made aside, once it is, where the
  // host can; its failures show when its batch is collected.
  b.aside = b.whole && HostMakesAside();
  if (b.aside) {
    file.fd = -1;
    b.in_hand = true;
    b.bytes += size;
    return;
  }
  int e = HostCreateInFolder(First(b.half) + b.count, name, b.permissions,
                             &file.fd);
  if ((e == EMFILE || e == ENFILE) && (b.count > 0 || b.flushing > 0)) {
    // Out of descriptors: what is made goes in place, and frees its own.
    Settle();
    b.started = Clock::now();
    File& again = InHand();
    again.name = name;
    e = HostCreateInFolder(First(b.half), name, b.permissions, &again.fd);
  }
  RecordFailure(e);
  CheckNewFiles(UnableToOpen(name));
  b.in_hand = true;
  b.bytes += size;
}

void NewFileWrite(const void* bytes, size_t n) {
  Batch& b = g_batch;
  File& file = InHand();
  if (b.whole && n <= kWholeWrite - b.filled) {
    memcpy(g_whole + b.filled, bytes, n);
    b.filled += n;
    return;
  }
  // A file made aside has no descriptor to write more through: more than
  // it was begun with is a failed write.
  if (b.aside) return RecordFailure(EFBIG);
  b.whole = false;
  WriteExact(file, g_whole, b.filled);
  b.filled = 0;
  WriteExact(file, bytes, n);
}

CopySide NewFileCopy(File& in, int64_t n) {
  Batch& b = g_batch;
  File& file = InHand();
  if (b.whole && n >= 0 && static_cast<uint64_t>(n) <= kWholeWrite - b.filled) {
    bool failed_before = FailureRecorded();
    ReadExact(in, g_whole + b.filled, static_cast<size_t>(n));
    b.filled += static_cast<size_t>(n);
    return FailureRecorded() && !failed_before ? CopySide::kRead
                                               : CopySide::kNone;
  }
  if (b.aside) {
    RecordFailure(EFBIG);
    return CopySide::kWrite;
  }
  b.whole = false;
  WriteExact(file, g_whole, b.filled);
  b.filled = 0;
  if (FailureRecorded()) return CopySide::kWrite;
  return CopyExact(in, file, n);
}

void EndNewFile() {
  Batch& b = g_batch;
  File& file = InHand();
  int slot = First(b.half) + b.count;
  if (b.aside) {
    HostMakeAside(slot, file.name, b.permissions, g_whole, b.filled);
    b.aside = false;
  } else {
    WriteExact(file, g_whole, b.filled);
    RecordFailure(HostFinishInFolder(slot));
  }
  b.filled = 0;
  CheckNewFiles(kUnableToWriteOutput);
  b.in_hand = false;
  b.count++;
  if (Full(0)) HandOver(true);
}

void CheckNewFiles(const std::string& message) {
  if (FailureRecorded()) StopNewFiles(message);
}

void StopNewFiles(const std::string& message) {
  TakeFailure();
  Batch& b = g_batch;
  bool in_hand = b.in_hand;
  std::string name = in_hand ? InHand().name : std::string();
  b.in_hand = false;
  b.stopping = true;
  Settle();
  if (in_hand) WriteLine(Writing(name));
  FailWith(message);
}

void FinishNewFiles() {
  g_batch.finishing = true;
  Settle();
  RecordFailure(HostFlushFolder(true));
  CheckIO(kUnableToWriteOutput);
  // Its name still leads to the file that was read, or the split read
  // something that no longer stands there.
  const Batch& b = g_batch;
  if (!Unchanged(b.source_read, HostStat(b.source->path)))
    FailWith(kUnableToReadInput);
}
