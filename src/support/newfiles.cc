// The split's new files one at a time: the folder opened, a name asked,
// a file begun, written and ended, and the checks that stop a split.
#include "support/newfiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/host.h"
#include "support/access.h"
#include "support/failure.h"
#include "support/messages.h"
#include "support/newfiles-batch.h"

// The bounds, by measurement. A flush of a whole batch costs a few
// milliseconds whatever it holds, so a batch wants a thousand files or
// so. Past some tens of megabytes a big file's own writeback, started as
// it is copied, is as quick, and lines would come too seldom; and a user
// at a terminal sees lines several times a second.
NewFileSettings g_new_file_settings;

namespace {

// Descriptors kept free for the folder, its listings and the probes.
constexpr int kSpareFiles = 16;

// Descriptors a split may want: as many as its slots and a few.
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

// Threads that pay for making files without a name, by measurement: on
// ext4 and tmpfs two of them halve the time of many small files, and a
// third adds nothing. On xfs, threads making files in the one folder
// contend for its inode allocation and lose; each in a place of its own
// (which xfs allocates apart), four took a fifth off the time. btrfs
// contends within its tree locks either way, and elsewhere nobody has
// measured. None on a single core, and none for a split of fewer headers
// than this, which is done before threads would pay for their start: on
// ext4 and tmpfs two threads lost up to a third below 200 files and won
// a tenth from 256 up.
constexpr int64_t kFilesForMakers = 256;

struct Makers {
  int threads = 0;
  bool own_places = false;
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

int FilesInThisBatch() {
  const Batch& b = g_batch;
  int shift = std::clamp(b.bounds.ramp - b.batches, 0, 8);
  return std::max(1, b.bounds.files >> shift);
}

bool Full(int64_t more) {
  const Batch& b = g_batch;
  return b.count >= FilesInThisBatch() || b.bytes + more > b.bounds.bytes ||
         Clock::now() - b.started >=
             std::chrono::milliseconds(b.bounds.milliseconds);
}

// The files a batch may hold, of `free` descriptors that the process may
// still open with `held` of them kept by the threads' places: no more
// than a third of the rest, so that three batches and the folder's own
// needs fit.
int FilesPerBatch(int free, int held) {
  int most = std::clamp(g_new_file_settings.files, 1, kSetSlots);
  return std::clamp((free - kSpareFiles - held) / kSlotSets, 1, most);
}

// Threads only where every file they may hold at once has its descriptor:
// a thread cannot wait for the files before it to go in place, as the
// main thread does when it runs out, so with few to spare the main thread
// makes every file.
Makers MakersWithin(Makers makers, int free) {
  int held = makers.own_places ? makers.threads : 0;
  if (free - kSpareFiles - held < kSlotSets) return {};
  return makers;
}

// The new file of `slot`: without a name where the folder's file system
// makes files so, else under a temporary name beside its own.
int CreateInSlot(int slot, const std::string& name, int* fd) {
  Batch& b = g_batch;
  SlotFile& s = g_slot_files[slot];
  s = SlotFile();
  if (b.unnamed) {
    int e = HostMakeUnnamed(name, b.permissions, fd);
    s.unnamed = e == 0;
    if (e != kHostNeedsName) return e;
    b.unnamed = false;  // not on this file system
  }
  return CreateUnderTempName("", name, [&s, fd](const std::string& temp) {
    int e = HostMakeNamed(temp, fd, &s.stop);
    if (e == 0) s.temp = temp;
    return e;
  });
}

}  // namespace

void OpenNewFolder(const std::string& dir, const File& source,
                   const HostStatus& source_read, int64_t most_files) {
  LandFlush();
  StopMaking();
  Batch& b = g_batch;
  b = Batch();  // as new, should the process have run the tool before
  b.bounds = g_new_file_settings;
  // The limit of open files raised first, as far as it goes.
  const int free = HostRaiseFileLimit(kWantedFiles);
  b.bounds.files = FilesPerBatch(free, 0);
  b.source = &source;
  b.source_read = source_read;
  HostName host = HostResolve(dir);
  ForgetNamesMade();
  // The library's bits and list, as far as it grants the group and the
  // people that its files are for (the umask is the host's to take).
  Access access = AccessFor(source_read.permissions,
                            HostNewFileGroup(host.path), nullptr,
                            {{source_read, AclOf(source)}});
  b.permissions = access.acl.empty() ? access.bare_bits : access.bits;
  std::string file_system;
  int e = HostOpenFolder(host.path,
                         access.owner_only ? OwnerOnlyAcl() : access.acl,
                         g_new_file_settings.unnamed, kWantedFiles,
                         &file_system);
  RecordFailure(e);
  if (e != 0) return;
  b.whole_flush = FlushesAsAWhole(file_system);
  // Files are made aside where they are made without a name and threads
  // pay.
  Makers makers = MakersWithin(MakersFor(file_system, most_files), free);
  if (makers.threads > 0 && HostProbeUnnamed()) {
    StartMaking(makers.threads, makers.own_places);
    if (makers.own_places) b.bounds.files = FilesPerBatch(free, makers.threads);
  }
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
  b.aside = b.whole && MakingAside();
  if (b.aside) {
    file.fd = -1;
    b.in_hand = true;
    b.bytes += size;
    return;
  }
  int e = CreateInSlot(First(b.set) + b.count, name, &file.fd);
  if ((e == EMFILE || e == ENFILE) &&
      (b.count > 0 || b.flying_set >= 0 || b.flushed_set >= 0)) {
    // Out of descriptors: what is made goes in place, and frees its own.
    Settle();
    b.started = Clock::now();
    File& again = InHand();
    again.name = name;
    e = CreateInSlot(First(b.set), name, &again.fd);
  }
  if (e == 0) NoteMaking(First(b.set) + b.count, name);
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
  int slot = First(b.set) + b.count;
  if (b.aside) {
    MakeAside(slot, file.name, b.permissions, g_whole, b.filled);
    NoteMaking(slot, file.name);
    g_slot_files[slot] = SlotFile();
    g_slot_files[slot].unnamed = true;
    b.aside = false;
  } else {
    WriteExact(file, g_whole, b.filled);
    RecordFailure(
        HostFinishNew(file.fd, b.permissions, g_slot_files[slot].unnamed));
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
  StopMaking();
  // A file before the one in hand that could not stand is where the run
  // stopped: nothing after it stands, and its line, if any, is the last.
  if (b.stop_told) {
    if (!b.stop_line.empty()) WriteLine(Writing(b.stop_line));
    FailWith(b.stop_message);
  }
  if (in_hand) WriteLine(Writing(name));
  FailWith(message);
}

void FinishNewFiles() {
  g_batch.finishing = true;
  Settle();
  // No thread outlives the split: a process that goes on, and forks, has
  // none that its child would wait for.
  StopMaking();
  RecordFailure(HostFlushFolder(true));
  CheckIO(kUnableToWriteOutput);
  // Its name still leads to the file that was read, or the split read
  // something that no longer stands there.
  const Batch& b = g_batch;
  if (!Unchanged(b.source_read, HostStat(b.source->path)))
    FailWith(kUnableToReadInput);
}

void NewFilesSay(const std::string& line) {
  Settle();
  WriteLine(line);
}
