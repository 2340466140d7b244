// The split's batches along their stages: the batch made goes to be
// flushed, on the flusher's thread, at once; only then do its files take
// their names, in order, up to the first that cannot; the folder is
// flushed, and only then are their lines shown.
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"
#include "split/writer.h"
#include "support/failure.h"
#include "support/messages.h"

Writer g_writer;
unsigned char g_gathered[kGatherBytes];

namespace {

// The flusher, and what it is given of the batch in flight: its files'
// descriptors, and what became of each.
std::thread g_flusher;
struct Flush {
  std::vector<int> fds;
  std::vector<int> errors;
  bool all = false;
  bool flushed_all = false;
};
Flush g_flush;

// The room of the last batch named, for the next one to be made in.
std::vector<NewFile> g_spare;

void RunFlush() {
  Flush& f = g_flush;
  f.flushed_all = HostFlushFiles(f.fds.data(), static_cast<int>(f.fds.size()),
                                 f.all, f.errors.data());
}

// The run ends with no flush in flight behind it.
[[noreturn]] void Fail(const std::string& message) {
  JoinFlusher();
  FailWith(message);
}

// On an error stop, notes the first file that cannot stand, by its line
// (empty for none) and the failure that keeps it from standing; else the
// run stops here, with that line just before the error line.
void Refuse(const Refusal& refusal) {
  Writer& w = g_writer;
  TakeFailure();
  w.naming_ended = true;
  if (!w.stopping) {
    if (!refusal.line.empty()) WriteLine(Writing(refusal.line));
    Fail(refusal.message);
  }
  if (!w.refused) w.refused = refusal;
}

// Whether the source is still the file that was opened: bytes read from
// it before this moment are what it held then.
bool SourceStands() {
  const Writer& w = g_writer;
  return Unchanged(w.source_read, StatusOf(*w.source)) &&
         !LeaseBroken(*w.source);
}

// Closes a new file, giving whether it closed cleanly; its failure is not
// left recorded.
bool CloseNewFile(NewFile& f) {
  Close(f.file);
  return !TakeFailure();
}

// Gives a flushed file its name, never over anything: one made without a
// name by its descriptor, else from its temporary name, which a stop no
// longer removes once it has taken it.
int GiveName(NewFile& f, bool flushed_all) {
  f.named = true;
  if (f.unnamed) return HostNameUnnamed(f.file.fd, f.file.name, !flushed_all);
  int e = HostNameTemp(f.temp, f.file.name, f.stop);
  if (e == 0) f.stop = 0;
  return e;
}

// The files of a flushed batch take their names in order, up to the
// first that cannot: its flush failed, its name is taken, or (for one
// named by its descriptor, closed only once named) its closing failed,
// which ends the batch after it. The folder is flushed, so that those
// names are on the disk too; only then are their lines shown, at once.
// No signal is handled from the first name given to the last line.
void NameBatch(Batch& batch) {
  std::vector<NewFile>& files = batch.files;
  size_t named = 0;
  std::optional<Refusal> refusal;  // of the file that could not be named
  bool closed_badly = false;
  HostHoldBreaks();
  for (NewFile& f : files) {
    // Whole on the disk, and closed unless it is named by its descriptor.
    bool closed = f.unnamed || CloseNewFile(f);
    if (f.error != 0 || !closed) {
      refusal = Refusal{f.file.name, kUnableToWriteOutput};
      break;
    }
    if (GiveName(f, batch.flushed_all) != 0) {
      refusal = Refusal{f.file.name, UnableToOpen(f.file.name)};
      break;
    }
    named++;
    // Whole and flushed before it took its name, but the file system has
    // the last word; nothing after it is named.
    closed_badly = f.unnamed && !CloseNewFile(f);
    if (closed_badly) break;
  }
  int flushed = named > 0 ? HostFlushFolder(g_writer.finishing) : 0;
  if (flushed == 0) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < named; i++)
      lines.push_back(Writing(files[i].file.name));
    WriteLines(lines);
  }
  HostLetBreaksIn();
  // A name that is not on the disk is not reported: the run stops.
  if (flushed != 0 || closed_badly) return Refuse({"", kUnableToWriteOutput});
  if (refusal) return Refuse(*refusal);
  if (TakeFailure() && !g_writer.stopping) Fail(kUnableToWriteOutput);
}

// The flushed batch, if there is one, takes its names, if the source
// still stands; on an error stop, up to the first file that cannot be
// named soundly. Its room is kept for a batch to come.
void NameFlushed() {
  Writer& w = g_writer;
  if (!w.flushed) return;
  Batch batch = std::move(*w.flushed);
  w.flushed.reset();
  if (!w.naming_ended) {
    if (SourceStands()) NameBatch(batch);
    else Refuse({"", kUnableToReadInput});
  }
  g_spare = std::move(batch.files);
  g_spare.clear();
}

// The flush in flight, if there is one, lands: its batch is flushed.
void LandFlush() {
  Writer& w = g_writer;
  JoinFlusher();
  if (!w.flying) return;
  Batch& landed = *w.flying;
  const Flush& f = g_flush;
  // A host without a flush of all flushes each file by itself from now on.
  if (f.all && f.fds.size() > 1 && !f.flushed_all) w.flush_all = false;
  landed.flushed_all = f.flushed_all;
  for (size_t i = 0; i < landed.files.size(); i++)
    landed.files[i].error = f.errors[i];
  w.flushed = std::move(w.flying);
  w.flying.reset();
}

// The batch made goes to be flushed: by the flusher while there is more
// to make or to name, else at once.
void StartFlush(bool more_to_make) {
  Writer& w = g_writer;
  Batch& b = w.making;
  Flush& f = g_flush;
  f.fds.clear();
  for (const NewFile& file : b.files) f.fds.push_back(file.file.fd);
  f.errors.assign(f.fds.size(), 0);
  f.all = w.flush_all;
  f.flushed_all = false;
  b.heavy = b.bytes >= w.bounds.bytes;
  w.flying = std::move(b);
  w.making = Batch();
  w.making.files = std::move(g_spare);
  w.batches++;
  // With nothing to make or name meanwhile, a thread would only be
  // waited for.
  bool meanwhile = more_to_make || w.flushed.has_value();
  if (!meanwhile || !StartThread(g_flusher, RunFlush)) RunFlush();
}

// The files of the batch made that the makers made, once all are. The
// first that failed stops the run as its own failure would have where it
// was made at once: the files before it take their names, then its line
// shows unless it could not be created, then the error line. Those after
// it were made in vain, and go.
void CollectMade() {
  Writer& w = g_writer;
  std::vector<NewFile>& files = w.making.files;
  WaitForMakers();
  size_t failed = 0;
  while (failed < files.size() &&
         !(files[failed].by_maker && files[failed].error != 0))
    failed++;
  if (failed == files.size()) return;
  for (size_t i = failed; i < files.size(); i++) CloseNewFile(files[i]);
  w.hand = std::move(files[failed]);
  files.resize(failed);
  w.in_hand = w.hand.created;
  StopNewFiles(w.hand.created ? std::string(kUnableToWriteOutput)
                              : UnableToOpen(w.hand.file.name));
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

void JoinFlusher() {
  if (g_flusher.joinable()) g_flusher.join();
}

void MoveAlong(bool more_to_make) {
  Writer& w = g_writer;
  NameFlushed();
  LandFlush();
  // Big files take their names as soon as they are flushed: naming a few
  // costs nothing to overlap, and their lines would lag behind by two
  // files that each take a while.
  if (w.flushed && w.flushed->heavy) NameFlushed();
  if (w.making.files.empty()) return;
  // A file made in vain stops the run here, and the run's stop names the
  // flushed files through this same step.
  CollectMade();
  StartFlush(more_to_make);
}

void NameAll() {
  Writer& w = g_writer;
  while (!w.making.files.empty() || w.flying || w.flushed) MoveAlong(false);
}
