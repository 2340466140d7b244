// The split's writer from the inside. Each new file is one NewFile, from
// its beginning to its name: its name and descriptor, how it takes its
// name (by its descriptor, or from a temporary name with its entry on a
// stop's list), what became of it on a maker's thread or in its flush,
// and its name as the folder compares names, while nobody may take it.
//
// A batch is a list of them, moved by value along three stages, one
// batch in each at most:
//
//   making   files begun and ended by the main thread as it reads the
//            library; small ones written by the makers, a pool of
//            threads (makers.cc), where they pay;
//   flying   flushed by one flusher thread (batches.cc);
//   flushed  waiting to take its names on the main thread.
//
// MoveAlong steps the stages when the batch being made is full: the
// flushed batch takes its names, the flush in flight lands, and the batch
// made goes to be flushed. So the flush of one batch overlaps the making
// of the next and the naming of the one before it, which is what pays.
#ifndef TORVAX_SPLIT_WRITER_H_
#define TORVAX_SPLIT_WRITER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "split/newfiles.h"
#include "support/fileops.h"

using Clock = std::chrono::steady_clock;

// A file up to this size is gathered in memory and written in one piece.
constexpr size_t kGatherBytes = 256 * 1024;

struct NewFile {
  File file;              // its name, as the tool holds it, and descriptor
  bool unnamed = false;   // made without a name: named by its descriptor
  std::string temp;       // else the temporary name it stands under
  int stop = 0;           // ... and its entry on a stop's list
  bool by_maker = false;  // made by a maker from its bytes in memory
  bool created = false;   // ... which made it, written or not
  int error = 0;          // of its making by a maker, or of its flush
  std::string folded;     // its name folded, once the file is made ...
  bool named = false;     // ... until it has taken its name or tried to
};

struct Batch {
  std::vector<NewFile> files;
  int64_t bytes = 0;
  Clock::time_point started;
  bool flushed_all = false;  // by a flush of all the file system
  bool heavy = false;        // closed for its bytes: a few big files
};

// What an error stop found first that cannot stand: its line (empty for
// none) and the failure that kept it from standing. Told in place of the
// line of the file in hand, which comes after it, as a split of one file
// at a time would have stopped there.
struct Refusal {
  std::string line;
  std::string message;
};

struct Writer {
  NewFileSettings bounds;
  unsigned permissions = 0600;
  // The file the new files are read from, as it was when opened: no batch
  // takes its names unless it still is.
  const File* source = nullptr;
  HostStatus source_read;
  bool unnamed = true;    // files may be made without a name here
  bool flush_all = false;  // a batch is flushed by one flush of all
  int batches = 0;        // gone to be flushed so far

  // The file in hand, begun and not yet ended, and its bytes while they
  // are gathered in memory.
  bool in_hand = false;
  NewFile hand;
  bool gathering = false;
  size_t gathered = 0;

  Batch making;
  std::optional<Batch> flying;
  std::optional<Batch> flushed;

  bool stopping = false;   // an error stop names what it soundly can
  bool finishing = false;  // the folder's next flush is the split's last
  bool naming_ended = false;  // at the first file that could not be named
  std::optional<Refusal> refused;
};

extern Writer g_writer;
extern unsigned char g_gathered[kGatherBytes];

// The stages step along, as above; the batch made goes to be flushed on
// the flusher's thread where there is more to make or to name meanwhile,
// else at once.
void MoveAlong(bool more_to_make);
// Every file ended takes its name.
void NameAll();
// Waits for the flush in flight, if there is one.
void JoinFlusher();

// Starts `work` on a thread of the writer's own, every signal held while
// it starts, so that the thread never runs a handler. False where the
// system gives no more threads: the caller then does the work itself.
bool StartThread(std::thread& thread, void (*work)());

// The makers: started for a folder where files are made without a name
// and threads pay, each in a removed folder of its own where
// `own_folders` (and then only as many as the host gives), and stopped as
// the split ends.
void StartMakers(int threads, bool own_folders);
void StopMakers();
bool HaveMakers();
// Hands `file` to the makers, with its bytes, which are copied; it must
// stay where it is until WaitForMakers.
void GiveToMakers(NewFile& file, const void* bytes, size_t n);
// Every file handed over is made, and what became of it is in its
// NewFile.
void WaitForMakers();

// The names made: forgotten as a folder opens, and noted as a file is
// made.
void ForgetNamesMade();
void NoteMade(NewFile& file);

#endif  // TORVAX_SPLIT_WRITER_H_
