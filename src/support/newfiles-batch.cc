// The split's batches flushed and put in place: each batch is flushed at
// once, by the host, and only then do its files take their names, in
// order; the folder is flushed, and only then are their lines shown.
#include "support/newfiles-batch.h"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/host.h"
#include "support/failure.h"
#include "support/messages.h"

Batch g_batch;
PerSlot<SlotFile> g_slot_files;
unsigned char g_whole[kWholeWrite];

File& InHand() {
  Batch& b = g_batch;
  std::vector<File>& files = b.files[b.set];
  size_t at = static_cast<size_t>(b.count);
  if (files.size() <= at) files.resize(at + 1);
  return files[at];
}

namespace {

// The batch being flushed, by a thread of its own while the batch before
// it takes its names and the next one is made.
std::thread g_flusher;

// A flushed batch: its files' descriptors, and what became of each;
// asked to be flushed as a whole, and whether it was. One for each set.
struct Flight {
  int fds[kSetSlots];
  int errors[kSetSlots];
  int n = 0;
  bool whole = false;
  bool flushed_whole = false;
  bool heavy = false;  // closed for its bytes: a few big files
};

Flight g_flights[kSlotSets];
Flight* g_flying = &g_flights[0];  // the one the flush thread works on
Made g_made[kSetSlots];

void FlushFlight() {
  Flight& f = *g_flying;
  f.flushed_whole = HostFlushFiles(f.fds, f.n, f.whole, f.errors);
}

// The run ends with no flush in flight behind it.
[[noreturn]] void Fail(const std::string& message) {
  LandFlush();
  FailWith(message);
}

// Whether the source is still the file that was opened: bytes read from
// it before this moment are what it held then.
bool SourceStands() {
  const Batch& b = g_batch;
  return Unchanged(b.source_read, StatusOf(*b.source)) && !LeaseBroken(*b.source);
}

// On an error stop, notes the first file that cannot stand, by its line
// (empty for none) and the failure that keeps it from standing.
void NoteStop(const std::string& line, const std::string& message) {
  Batch& b = g_batch;
  if (b.stop_told) return;
  b.stop_told = true;
  b.stop_line = line;
  b.stop_message = message;
}

// A file of a flushed batch that cannot take its name stops the run, its
// line just before the error line as the file in hand's; on an error stop
// it ends what is put in place, and its line and failure are told.
bool Refuse(const std::string& name, const std::string& message) {
  TakeFailure();
  if (g_batch.stopping) {
    NoteStop(name, message);
    return false;
  }
  WriteLine(Writing(name));
  Fail(message);
}

// Whether the file of `slot` is whole on the disk and ready to take its
// name: its flush went well, and it is closed unless it is named by its
// descriptor.
bool Ready(File& file, int slot, int flush_error) {
  RecordFailure(flush_error);
  if (!g_slot_files[slot].unnamed) Close(file);
  return !TakeFailure();
}

// The file of `slot` takes its name, never over anything.
int Place(const File& file, int slot) {
  SlotFile& s = g_slot_files[slot];
  if (s.unnamed)
    return HostNameUnnamed(file.fd, file.name,
                           !g_flights[slot / kSetSlots].flushed_whole);
  int e = HostNameTemp(s.temp, file.name, s.stop);
  if (e == 0) s.stop = 0;
  return e;
}

// The flushed files of `set` take their names in order, up to the first
// that cannot; the folder is flushed, so that those names are on the disk
// too; only then are their lines shown, at once. No signal is handled
// from the first name taken to the last line shown. Gives whether every
// file took its name.
bool PlaceBatch(int set, int n) {
  std::vector<File>& files = g_batch.files[set];
  int placed = 0;
  std::string refused;  // the message for the file at `placed`, if any
  bool closed_badly = false;  // the last file placed did not close cleanly
  HostHoldBreaks();
  for (; placed < n && !closed_badly; placed++) {
    File& file = files[static_cast<size_t>(placed)];
    int slot = First(set) + placed;
    if (!Ready(file, slot, g_flights[set].errors[placed])) {
      refused = kUnableToWriteOutput;
      break;
    }
    int placing = Place(file, slot);
    NotePlaced(slot);
    if (placing != 0) {
      refused = UnableToOpen(file.name);
      break;
    }
    // Whole and flushed before it took its name, but the file system has
    // the last word; nothing after it is placed.
    if (g_slot_files[slot].unnamed) {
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
    if (!g_batch.stopping) Fail(kUnableToWriteOutput);
    TakeFailure();
    NoteStop("", kUnableToWriteOutput);
    return false;
  }
  if (!refused.empty())
    return Refuse(files[static_cast<size_t>(placed)].name, refused);
  if (TakeFailure() && !g_batch.stopping) Fail(kUnableToWriteOutput);
  return true;
}

// The flushed batch takes its names, in order, if the source still
// stands. On an error stop, the files up to the first that cannot be
// placed soundly take their names.
void PlaceFlushed() {
  Batch& b = g_batch;
  int set = b.flushed_set;
  b.flushed_set = -1;
  if (set < 0 || b.placing_ended) return;
  if (!SourceStands()) {
    b.placing_ended = true;
    if (b.stopping) return NoteStop("", kUnableToReadInput);
    Fail(kUnableToReadInput);
  }
  if (!PlaceBatch(set, g_flights[set].n)) b.placing_ended = true;
}

// The flush in flight, if there is one, lands: its batch is flushed.
void Land() {
  Batch& b = g_batch;
  LandFlush();
  if (b.flying_set < 0) return;
  // A host without a flush of all flushes each file by itself from now on.
  const Flight& landed = g_flights[b.flying_set];
  if (landed.whole && landed.n > 1 && !landed.flushed_whole)
    b.whole_flush = false;
  b.flushed_set = b.flying_set;
  b.flying_set = -1;
}

// The finished files of the batch in hand go to be flushed: by a thread
// of the writer's while there is more to make or to place, else at once.
void Fly(bool more_to_make) {
  Batch& b = g_batch;
  const std::vector<File>& files = b.files[b.set];
  Flight& f = g_flights[b.set];
  for (int i = 0; i < b.count; i++)
    f.fds[i] = files[static_cast<size_t>(i)].fd;
  f.n = b.count;
  f.whole = b.whole_flush;
  f.flushed_whole = false;
  f.heavy = b.bytes >= b.bounds.bytes;
  g_flying = &f;
  // With nothing to make or place meanwhile, a thread would only be
  // waited for.
  bool meanwhile = more_to_make || b.flushed_set >= 0;
  if (!meanwhile || !StartThread(g_flusher, FlushFlight)) FlushFlight();
  b.batches++;
  b.flying_set = b.set;
}

// The set that holds neither the batch in flight nor the flushed one.
int FreeSet() {
  const Batch& b = g_batch;
  for (int set = 0; set < kSlotSets; set++)
    if (set != b.flying_set && set != b.flushed_set) return set;
  return 0;  // never: three sets hold at most two such batches
}

// The files of the batch in hand that were made aside, once all are
// made. The first that failed stops the run as its own failure would
// have where it was made at once: the files before it are put in place,
// then its line unless it could not be created, then the error line.
// Those after it were made in vain, and go.
void CollectMade() {
  Batch& b = g_batch;
  std::vector<File>& files = b.files[b.set];
  CollectAside(First(b.set), b.count, g_made);
  int failed = -1;
  for (int i = 0; i < b.count; i++) {
    const Made& made = g_made[i];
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
  const Made& made = g_made[failed];
  b.count = failed;
  b.in_hand = made.created;
  StopNewFiles(made.created ? std::string(kUnableToWriteOutput)
                            : UnableToOpen(InHand().name));
}

}  // namespace

bool StartThread(std::thread& thread, void (*work)()) {
  // The one place where the tool meets an exception: a thread the system
  // refuses is thrown as one, and is only a slower split, never its end.
  HostQuietThreadBegin();
  bool started = true;
  try {
    thread = std::thread(work);
  } catch (const std::system_error&) {
    started = false;
  }
  HostQuietThreadEnd();
  return started;
}

void LandFlush() {
  if (g_flusher.joinable()) g_flusher.join();
}

void HandOver(bool more_to_make) {
  Batch& b = g_batch;
  PlaceFlushed();
  Land();
  // Big files take their names as soon as they are flushed: naming a few
  // costs nothing to overlap, and their lines would lag behind by two
  // files that each take a while.
  if (b.flushed_set >= 0 && g_flights[b.flushed_set].heavy) PlaceFlushed();
  if (b.count == 0) return;
  // A file made in vain stops the run here, and the run's stop puts the
  // flushed files in place through this same step.
  CollectMade();
  Fly(more_to_make);
  b.set = FreeSet();
  b.count = 0;
  b.bytes = 0;
}

void Settle() {
  Batch& b = g_batch;
  while (b.count > 0 || b.flying_set >= 0 || b.flushed_set >= 0)
    HandOver(false);
}
