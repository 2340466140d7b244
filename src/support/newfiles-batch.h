// What the split's writer shares between its parts: the batch in hand,
// the one being flushed and the one flushed before it, and the step that
// hands a finished batch over to be flushed and puts the flushed one in
// place.
#ifndef TORVAX_SUPPORT_NEWFILES_BATCH_H_
#define TORVAX_SUPPORT_NEWFILES_BATCH_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "support/fileops.h"
#include "support/newfiles.h"

using Clock = std::chrono::steady_clock;

// A file up to this size is gathered here and written in one piece.
constexpr size_t kWholeWrite = 256 * 1024;

// What the writer keeps of the file in each slot, beside its File: how
// it takes its name.
struct SlotFile {
  bool unnamed = false;  // made without a name: it takes one by its
                         // descriptor
  std::string temp;      // else the temporary name it stands under
  int stop = 0;          // ... and its entry on the list of a stop
};

// One T for each slot, kept by set and grown as the slots are used: a
// split of a few files holds a few, and the tool's other commands none.
// Only the main thread uses one that grows.
template <typename T>
struct PerSlot {
  std::vector<T> sets[kSlotSets];
  T& operator[](int slot) {
    std::vector<T>& set = sets[slot / kSetSlots];
    size_t at = static_cast<size_t>(slot % kSetSlots);
    if (set.size() <= at) set.resize(at + 1);
    return set[at];
  }
};
extern PerSlot<SlotFile> g_slot_files;

struct Batch {
  NewFileSettings bounds;
  unsigned permissions = 0600;
  // Each set's files: the finished ones, then the one in hand.
  std::vector<File> files[kSlotSets];
  int set = 0;              // the set being made
  int count = 0;            // finished files in it
  bool in_hand = false;     // the file after them is begun
  int flying_set = -1;      // the set being flushed, if any
  int flushed_set = -1;     // the set flushed, waiting to take its names
  int batches = 0;          // handed over so far
  int64_t bytes = 0;
  Clock::time_point started;
  bool whole = false;  // the file in hand is gathered in g_whole
  bool aside = false;  // ... and made aside once it is
  bool unnamed = true;  // files may be made without a name here
  bool whole_flush = false;  // a batch is flushed by one flush of all
  size_t filled = 0;
  // The file the new files are read from, as it was when opened: no
  // batch takes its names unless it still is.
  const File* source = nullptr;
  HostStatus source_read;
  bool stopping = false;  // an error stop puts in place what it soundly can
  bool finishing = false;  // the last batches are placed: their folder's
                           // flush is the split's last
  bool placing_ended = false;  // ... up to the first file it cannot
  // That first file's line, if it has one, and the failure that kept it
  // from standing: on an error stop they are told in place of the file
  // in hand's, which comes after it, as a split of one file at a time
  // would have stopped there.
  bool stop_told = false;
  std::string stop_line;
  std::string stop_message;
};

extern Batch g_batch;
extern unsigned char g_whole[kWholeWrite];

// The first slot of `set`.
inline int First(int set) { return set * kSetSlots; }

// The file in hand: the one after the finished files of the batch.
File& InHand();

// The flushed batch takes its names while the one after it is flushed
// and the one in hand is made; then the flush in flight lands, and the
// finished files of the batch in hand go to be flushed; a new batch
// begins in the set that took its names. The last one is flushed at
// once: nothing is made while it waits.
void HandOver(bool more_to_make);

// Every finished file in place.
void Settle();

// Waits for the flush in flight, if there is one.
void LandFlush();

// Starts `work` on a thread of the writer's own, every signal held while
// it starts, so that the thread never runs a handler. False where the
// system gives no more threads: the caller then does the work itself.
bool StartThread(std::thread& thread, void (*work)());

// The threads that make small files aside: started for a folder where the
// host makes them so, each in a place of its own from the host where
// `own_places` (and then only as many as it gives places), and stopped
// as the split ends.
void StartMaking(int threads, bool own_places);
void StopMaking();
bool MakingAside();
// The file in `slot` made aside from its bytes, which are copied.
void MakeAside(int slot, const std::string& name, unsigned permissions,
               const void* bytes, size_t n);
// What became of a file made aside, once all are made.
struct Made {
  bool aside = false;    // made aside at all
  bool created = false;  // it exists, written or not
  int fd = -1;
  int error = 0;  // of its creation, its writing or its bits
};
// What became of the files of the slots first to first + n - 1: made[i]
// for slot first + i.
void CollectAside(int first, int n, Made* made);

// The names made: forgotten as a folder opens; the file of `slot` begun
// under `name`, or made aside; and put in place, or given up.
void ForgetNamesMade();
void NoteMaking(int slot, const std::string& name);
void NotePlaced(int slot);

#endif  // TORVAX_SUPPORT_NEWFILES_BATCH_H_
