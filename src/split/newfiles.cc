// The split's new files as split.cc sees them: the folder opened, a file
// begun, written and ended, and the checks that stop a split; and the
// bounds of a batch and the makers that pay on each file system.
#include "split/newfiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/host.h"
#include "split/writer.h"
#include "support/access.h"
#include "support/failure.h"
#include "support/messages.h"

// The bounds, by measurement. A flush of a whole batch costs a few
// milliseconds whatever it holds, so a batch wants a thousand files or
// so. Past some tens of megabytes a big file's own writeback, started as
// it is copied, is as quick, and lines would come too seldom; and a user
// at a terminal sees lines several times a second.
NewFileSettings g_new_file_settings;

namespace {

// Descriptors kept free for the folder, its listings and the probes.
constexpr int kSpareFiles = 16;

// Descriptors a split may want: as many as its files in hand and a few.
constexpr int kWantedFiles = kNewFileSlots + 64;

// File systems on a local disk, where a flush of the whole file system
// writes every file's bytes and waits for them: one such flush for a
// batch costs about what one file's own flush does. Elsewhere (network
// and FUSE file systems) each file is flushed by itself.
bool FlushesAsAWhole(const std::string& file_system) {
  for (const char* local : {"ext", "xfs", "btrfs", "f2fs", "tmpfs"})
    if (file_system == local) return true;
  return false;
}

// Makers that pay for files without a name, by measurement: on ext4 and
// tmpfs two of them halve the time of many small files, and a third adds
// nothing. On xfs, threads making files in the one folder contend for its
// inode allocation and lose; each in a removed folder of its own (which
// xfs allocates apart), four took a fifth off the time. btrfs contends
// within its tree locks either way, and elsewhere nobody has measured.
// None on a single core, and none for a split of fewer headers than
// this, which is done before threads would pay for their start: on ext4
// and tmpfs two threads lost up to a third below 200 files and won a
// tenth from 256 up.
constexpr int64_t kFilesForMakers = 256;

struct Makers {
  int threads = 0;
  bool own_folders = false;
};
Makers MakersFor(const std::string& file_system, int64_t most_files) {
  const NewFileSettings& settings = g_new_file_settings;
  if (!settings.aside) return {};
  if (settings.makers < 0 && most_files < kFilesForMakers) return {};
  if (std::thread::hardware_concurrency() < 2) return {};
  if (settings.makers >= 0) return {settings.makers, settings.own_places};
  if (file_system == "ext" || file_system == "tmpfs") return {2, false};
  if (file_system == "xfs") return {4, true};
  return {};
}

// The files a batch may hold, of `free` descriptors that the process may
// still open with `held` of them kept by the makers' folders: no more
// than a third of the rest, so that three batches and the folder's own
// needs fit.
int FilesPerBatch(int free, int held) {
  int most = std::clamp(g_new_file_settings.files, 1, kSetSlots);
  return std::clamp((free - kSpareFiles - held) / kBatchesInHand, 1, most);
}

// Makers only where every file they may hold at once has its descriptor:
// a maker cannot wait for the files before it to take their names, as the
// main thread does when it runs out, so with few to spare the main thread
// makes every file.
Makers MakersWithin(Makers makers, int free) {
  int held = makers.own_folders ? makers.threads : 0;
  if (free - kSpareFiles - held < kBatchesInHand) return {};
  return makers;
}

int FilesInThisBatch() {
  const Writer& w = g_writer;
  int shift = std::clamp(w.bounds.ramp - w.batches, 0, 8);
  return std::max(1, w.bounds.files >> shift);
}

// Whether the batch being made is full, with `more` bytes to come.
bool Full(int64_t more) {
  const Writer& w = g_writer;
  const Batch& b = w.making;
  return static_cast<int>(b.files.size()) >= FilesInThisBatch() ||
         b.bytes + more > w.bounds.bytes ||
         Clock::now() - b.started >=
             std::chrono::milliseconds(w.bounds.milliseconds);
}

// The file in hand made: without a name where the folder's file system
// makes files so, else under a temporary name beside its own.
int Create(NewFile& f) {
  Writer& w = g_writer;
  if (w.unnamed) {
    int e = HostMakeUnnamed(f.file.name, w.permissions, &f.file.fd);
    f.unnamed = e == 0;
    if (e != kHostNeedsName) return e;
    w.unnamed = false;  // not on this file system
  }
  return CreateUnderTempName("", f.file.name, [&f](const std::string& temp) {
    int e = HostMakeNamed(temp, &f.file.fd, &f.stop);
    if (e == 0) f.temp = temp;
    return e;
  });
}

// The bytes gathered go to the file in hand, written through from now on.
void StopGathering() {
  Writer& w = g_writer;
  w.gathering = false;
  WriteExact(w.hand.file, g_gathered, w.gathered);
  w.gathered = 0;
}

}  // namespace

void OpenNewFolder(const std::string& dir, const File& source,
                   const HostStatus& source_read, int64_t most_files) {
  JoinFlusher();
  StopMakers();
  // The writer's life is the folder's: a folder opened begins it.
  Writer& w = g_writer;
  w = Writer();
  w.bounds = g_new_file_settings;
  // The limit of open files raised first, as far as it goes.
  const int free = HostRaiseFileLimit(kWantedFiles);
  w.bounds.files = FilesPerBatch(free, 0);
  w.source = &source;
  w.source_read = source_read;
  HostName host = HostResolve(dir);
  ForgetNamesMade();
  // The library's bits and list, as far as it grants the group and the
  // people that its files are for (the umask is the host's to take).
  Access access = AccessFor(source_read.permissions,
                            HostNewFileGroup(host.path), nullptr,
                            {{source_read, AclOf(source)}});
  w.permissions = access.acl.empty() ? access.bare_bits : access.bits;
  std::string file_system;
  int e = HostOpenFolder(host.path,
                         access.owner_only ? OwnerOnlyAcl() : access.acl,
                         g_new_file_settings.unnamed, kWantedFiles,
                         &file_system);
  RecordFailure(e);
  if (e != 0) return;
  w.flush_all = FlushesAsAWhole(file_system);
  // Small files go to the makers where they are made without a name and
  // threads pay.
  Makers makers = MakersWithin(MakersFor(file_system, most_files), free);
  if (makers.threads > 0 && HostProbeUnnamed()) {
    StartMakers(makers.threads, makers.own_folders);
    if (makers.own_folders) w.bounds.files = FilesPerBatch(free, makers.threads);
  }
}

void BeginNewFile(const std::string& name, int64_t size) {
  Writer& w = g_writer;
  // A failure recorded unchecked before stops the run here, as the
  // creation's own would.
  CheckNewFiles(UnableToOpen(name));
  if (!w.making.files.empty() && Full(size)) MoveAlong(true);
  if (w.making.files.empty()) w.making.started = Clock::now();
  w.hand = NewFile();
  w.hand.file.name = name;
  w.gathering = size >= 0 && static_cast<uint64_t>(size) <= kGatherBytes;
  w.gathered = 0;
  // A file that is gathered whole goes to the makers once it is, where
  // there are makers; its failures show when its batch is flushed.
  w.hand.by_maker = w.gathering && HaveMakers();
  if (!w.hand.by_maker) {
    int e = Create(w.hand);
    if ((e == EMFILE || e == ENFILE) &&
        (!w.making.files.empty() || w.flying || w.flushed)) {
      NameAll();  // out of descriptors: what is named frees its own
      w.making.started = Clock::now();
      w.hand = NewFile();
      w.hand.file.name = name;
      e = Create(w.hand);
    }
    if (e == 0) NoteMade(w.hand);
    RecordFailure(e);
    CheckNewFiles(UnableToOpen(name));
  }
  w.in_hand = true;
  w.making.bytes += size;
}

void NewFileWrite(const void* bytes, size_t n) {
  Writer& w = g_writer;
  if (w.gathering && n <= kGatherBytes - w.gathered) {
    memcpy(g_gathered + w.gathered, bytes, n);
    w.gathered += n;
    return;
  }
  // A file for the makers has no descriptor to write more through: more
  // than it was begun with is a failed write.
  if (w.hand.by_maker) return RecordFailure(EFBIG);
  StopGathering();
  WriteExact(w.hand.file, bytes, n);
}

CopySide NewFileCopy(File& in, int64_t n) {
  Writer& w = g_writer;
  if (w.gathering && n >= 0 &&
      static_cast<uint64_t>(n) <= kGatherBytes - w.gathered) {
    bool failed_before = FailureRecorded();
    ReadExact(in, g_gathered + w.gathered, static_cast<size_t>(n));
    w.gathered += static_cast<size_t>(n);
    return FailureRecorded() && !failed_before ? CopySide::kRead
                                               : CopySide::kNone;
  }
  if (w.hand.by_maker) {
    RecordFailure(EFBIG);
    return CopySide::kWrite;
  }
  StopGathering();
  if (FailureRecorded()) return CopySide::kWrite;
  return CopyExact(in, w.hand.file, n);
}

void EndNewFile() {
  Writer& w = g_writer;
  NewFile& f = w.hand;
  if (f.by_maker) {
    f.unnamed = true;
    NoteMade(f);
  } else {
    WriteExact(f.file, g_gathered, w.gathered);
    RecordFailure(HostFinishNew(f.file.fd, w.permissions, f.unnamed));
  }
  CheckNewFiles(kUnableToWriteOutput);
  // Where the makers have it, it must not move until they are done: the
  // batch's room, made while it is empty, holds every file it may take.
  std::vector<NewFile>& files = w.making.files;
  if (files.empty()) files.reserve(static_cast<size_t>(FilesInThisBatch()));
  files.push_back(std::move(f));
  if (files.back().by_maker)
    GiveToMakers(files.back(), g_gathered, w.gathered);
  w.gathered = 0;
  w.in_hand = false;
  if (Full(0)) MoveAlong(true);
}

void CheckNewFiles(const std::string& message) {
  if (FailureRecorded()) StopNewFiles(message);
}

void StopNewFiles(const std::string& message) {
  TakeFailure();
  Writer& w = g_writer;
  bool in_hand = w.in_hand;
  std::string name = in_hand ? w.hand.file.name : std::string();
  w.in_hand = false;
  w.stopping = true;
  NameAll();
  StopMakers();
  // A file before the one in hand that could not stand is where the run
  // stopped: nothing after it stands, and its line, if any, is the last.
  if (w.refused) {
    if (!w.refused->line.empty()) WriteLine(Writing(w.refused->line));
    FailWith(w.refused->message);
  }
  if (in_hand) WriteLine(Writing(name));
  FailWith(message);
}

void FinishNewFiles() {
  g_writer.finishing = true;
  NameAll();
  // No thread outlives the split: a process that goes on, and forks, has
  // none that its child would wait for.
  StopMakers();
  RecordFailure(HostFlushFolder(true));
  CheckIO(kUnableToWriteOutput);
  // Its name still leads to the file that was read, or the split read
  // something that no longer stands there.
  const Writer& w = g_writer;
  if (!Unchanged(w.source_read, HostStat(w.source->path)))
    FailWith(kUnableToReadInput);
}

void NewFilesSay(const std::string& line) {
  NameAll();
  WriteLine(line);
}
