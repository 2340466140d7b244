// The folder a split writes into, on a POSIX host: held by its descriptor
// from start to end. New files are made without a name where the file
// system can (O_TMPFILE), so that nothing of them is ever seen, and under
// a temporary name beside their own where it cannot; either way they take
// their names only once flushed, by a step that never replaces anything.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/fault.h"
#include "host/host.h"
#include "host/posix.h"

namespace {

// What a signal handler may need of a slot, in plain arrays: the file's
// temporary name (empty when it has none), the path that links a file
// without a name, and the name it is to take.
struct Slot {
  char temp[32];
  char source[32];
  char name[32];
  volatile sig_atomic_t doomed;  // a temporary name to remove on a stop
  unsigned bits;  // its final permission bits
  int fd;
  bool alone;  // flushed by itself, not with the whole file system
  int error;   // of its flush
  bool making;  // made, not yet placed
  // Made aside: its mode, its bytes in the arena, and what the fault seam
  // said of its creation and its write; then what became of it.
  bool aside;
  mode_t mode;
  size_t at;
  size_t n;
  int create_fault;
  int write_fault;
  bool created;
  int made_error;
};

Slot g_slots[kHostSlots];
// Slots from 0 up to this one have been used since the folder was opened:
// a stop and the end look at those alone, not at every slot there is.
volatile sig_atomic_t g_slots_used = 0;
volatile sig_atomic_t g_folder_fd = -1;

struct Folder {
  std::string path;  // as opened, ending in "/", for the fault seam
  bool unnamed = true;    // O_TMPFILE works here
  bool by_descriptor = false;  // a file without a name is linked as such
  std::string acl;             // the source's list of access, if any
  bool linked_unnamed = false;  // its link counts need a flush of all
  bool placed_any = false;
  bool whole_flush = false;  // a batch is flushed by one syncfs
  // What stood in the folder when it was opened, by names in capitals.
  std::unordered_map<std::string, std::vector<std::string>> entries;
  // The capitals of the names the split has made, as hashes: sorted, and
  // a short tail not yet sorted in.
  std::vector<uint32_t> made;
  std::vector<uint32_t> made_tail;
  unsigned umask = 022;
  int workers = 0;  // threads that make files aside; none where they do not pay
  // The bytes of the files made aside, until they are written.
  // Taken as the threads fill it, page by page, not all at once.
  std::unique_ptr<unsigned char[]> arena;
  size_t arena_size = 0;
  size_t arena_used = 0;
};

Folder g_folder;

// Bytes of new files held for the threads at once; past that, the caller
// waits until they have written what they hold.
constexpr size_t kArenaBytes = size_t{8} << 20;

uint32_t Hash(const std::string& capitals) {
  uint32_t h = 2166136261u;
  for (unsigned char c : capitals) h = (h ^ c) * 16777619u;
  return h;
}

void CopyName(char* to, size_t room, const std::string& from) {
  size_t n = std::min(from.size(), room - 1);
  memcpy(to, from.data(), n);
  to[n] = '\0';
}

void ReadEntries(int dir, bool keep,
                 const std::string& capitals,
                 std::vector<std::string>* found) {
  int f = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0) return;
  DIR* d = fdopendir(f);
  if (d == nullptr) {
    close(f);
    return;
  }
  while (struct dirent* e = readdir(d)) {
    std::string caps = Capitals(e->d_name);
    if (keep) g_folder.entries[caps].push_back(e->d_name);
    else if (caps == capitals) found->push_back(e->d_name);
  }
  closedir(d);
}

bool MadeHere(uint32_t h) {
  if (std::binary_search(g_folder.made.begin(), g_folder.made.end(), h))
    return true;
  return std::find(g_folder.made_tail.begin(), g_folder.made_tail.end(), h) !=
         g_folder.made_tail.end();
}

void NoteMade(uint32_t h) {
  g_folder.made_tail.push_back(h);
  if (g_folder.made_tail.size() < 1024) return;
  std::sort(g_folder.made_tail.begin(), g_folder.made_tail.end());
  size_t middle = g_folder.made.size();
  g_folder.made.insert(g_folder.made.end(), g_folder.made_tail.begin(),
                       g_folder.made_tail.end());
  std::inplace_merge(g_folder.made.begin(), g_folder.made.begin() + middle,
                     g_folder.made.end());
  g_folder.made_tail.clear();
}

HostInFolder Pick(const std::vector<std::string>& same,
                  const std::string& name, std::string* match) {
  if (same.empty()) return HostInFolder::kAbsent;
  if (std::find(same.begin(), same.end(), name) != same.end()) {
    *match = name;
    return HostInFolder::kFound;
  }
  if (same.size() > 1) return HostInFolder::kAmbiguous;
  *match = same.front();
  return HostInFolder::kFound;
}

// File systems on a local disk, where a flush of the whole file system
// writes every file's bytes and waits for them: one such flush for a
// batch costs about what one file's own flush does. Elsewhere (network
// and FUSE file systems) each file is flushed by itself.
bool FlushesAsAWhole(int dir) {
  struct statfs fs;
  if (fstatfs(dir, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x01021994:  // tmpfs
      return true;
    default:
      return false;
  }
}

// Threads that pay for making files without a name, by measurement: on
// ext4 and tmpfs two of them halve the time of many small files, and a
// third adds nothing; xfs contends within its inode allocation, and
// elsewhere nobody has measured. None on a single core.
int WorkersFor(int dir) {
  struct statfs fs;
  if (fstatfs(dir, &fs) != 0) return 0;
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) return 0;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x01021994:  // tmpfs
      return 2;
    default:
      return 0;
  }
}

// Whether /proc is the kernel's: a file system mounted over it could make
// /proc/self/fd/N lead anywhere.
bool ProcIsTheKernels() {
  struct statfs fs;
  return statfs("/proc/self/fd", &fs) == 0 &&
         static_cast<unsigned long>(fs.f_type) == 0x9fa0 &&  // procfs
         access("/proc/self/fd", X_OK) == 0;
}

bool MayLinkDescriptors() {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_DAC_READ_SEARCH / 32].effective &
          (1u << (CAP_DAC_READ_SEARCH % 32))) != 0;
}

// Links the file of `s`, made without a name, under its name.
int LinkUnnamed(Slot& s) {
  if (g_folder.by_descriptor) {
    if (linkat(s.fd, "", g_folder_fd, s.name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT || !ProcIsTheKernels()) return HostErrno();
    g_folder.by_descriptor = false;  // not in this namespace after all
  }
  if (linkat(AT_FDCWD, s.source, g_folder_fd, s.name, AT_SYMLINK_FOLLOW) == 0)
    return 0;
  return HostErrno();
}

// The batch being flushed, by a thread of its own while the next one is
// made.
struct Flight {
  bool running = false;
  pthread_t thread;
  int first = 0;
  int n = 0;
  bool no_whole_flush = false;  // syncfs turned out to be missing
};

Flight g_flight;

void FlushFlight() {
  int first = g_flight.first, n = g_flight.n;
  if (n > 1 && g_folder.whole_flush) {
    int e = syncfs(g_folder_fd) == 0 ? 0 : HostErrno();
    if (e != ENOSYS) {
      for (int i = first; i < first + n; i++) {
        g_slots[i].alone = false;
        if (g_slots[i].error == 0) g_slots[i].error = e;
      }
      return;
    }
    g_flight.no_whole_flush = true;
  }
  for (int i = first; i < first + n; i++) {
    g_slots[i].alone = true;
    while (g_slots[i].error == 0 && fsync(g_slots[i].fd) != 0)
      if (errno != EINTR) g_slots[i].error = HostErrno();
  }
}

// The name the fault seam knows a new file without a name by.
std::string UnnamedKnownAs(const std::string& name) {
  return g_folder.path + "." + name + "~";
}

// Takes `slot` for the new file `name`, before anything of it is made:
// nothing of it to remove at a stop yet, and the slots that a stop looks
// at reach it.
void Claim(Slot& s, int slot, const std::string& name) {
  s.doomed = 0;
  s.temp[0] = s.source[0] = '\0';
  CopyName(s.name, sizeof s.name, name);
  if (slot >= g_slots_used) g_slots_used = slot + 1;
}

// The file of `s` is being made: a later run of its name finds it, and it
// is to get `permissions` less the umask.
void NoteMaking(Slot& s, const std::string& name, unsigned permissions) {
  s.making = true;
  NoteMade(Hash(Capitals(name)));
  s.bits = permissions & ~g_folder.umask & 0777;
}

// Unseen until placed, a file without a name may have its final bits at
// once; with a list of access to come, only its owner's until then.
mode_t UnnamedMode(unsigned permissions) {
  return static_cast<mode_t>(permissions &
                             (g_folder.acl.empty() ? 0777 : 0700));
}

void* FlushThread(void*) {
  FlushFlight();
  return nullptr;
}

void MakeAside(int slot);

// Numbers below this the process may give descriptors, up to `want`:
// within the limit, which is raised toward its hard limit first when
// `raise` says so; 0 when the limit cannot be read.
int DescriptorTop(rlim_t want, bool raise) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (raise && limit.rlim_cur < want && limit.rlim_max > limit.rlim_cur) {
    struct rlimit raised = limit;
    raised.rlim_cur = std::min(limit.rlim_max, want);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > want
             ? static_cast<int>(want)
             : static_cast<int>(limit.rlim_cur);
}

// Grows the table of descriptors at once to hold a split's files, while
// the process has one thread: grown later, with threads that share it,
// each step waits for every processor to pass a quiet point, some tens of
// milliseconds.
void ReserveDescriptors(int dir) {
  int last = DescriptorTop(kHostSlots + 64, false) - 1;
  if (last <= dir || fcntl(last, F_GETFD) >= 0 || errno != EBADF) return;
  if (dup2(dir, last) == last) close(last);
}

// Threads to make files aside, where files are made without a name and
// threads pay; a file system that turns out to make none is told by a
// first one made here.
void StartMakers(int dir, bool allowed) {
  if (!allowed || !g_folder.unnamed) return;
  int want = WorkersFor(dir);
  if (want == 0) return;
  int probe = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) return;
  close(probe);
  g_folder.arena.reset(new unsigned char[kArenaBytes]);
  g_folder.arena_size = kArenaBytes;
  g_folder.workers = WorkersStart(want, MakeAside);
}

}  // namespace

int HostOpenFolder(const std::string& path, const std::string& acl,
                   const HostFolderUse& use) {
  WorkersStop();
  g_folder = Folder();
  g_folder.acl = acl;
  g_folder.path = path.empty() ? "./" : path;
  if (g_folder.path.back() != '/') g_folder.path += '/';
  if (int e = FaultFor(HostOp::kOpen, g_folder.path)) return e;
  int f = open(g_folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0) return HostErrno();
  ReadEntries(f, true, "", nullptr);
  // A file without a name is linked by its descriptor where the process
  // may: with CAP_DAC_READ_SEARCH, or as anyone on a kernel that lets the
  // opener of such a file link it. Else it goes through its entry in
  // /proc, which needs no privilege but must be the kernel's own; the
  // first link that the kernel refuses turns to it.
  g_folder.by_descriptor = true;
  g_folder.unnamed =
      use.unnamed && (MayLinkDescriptors() || ProcIsTheKernels());
  g_folder.whole_flush = FlushesAsAWhole(f);
  mode_t mask = ::umask(0);
  ::umask(mask);
  g_folder.umask = mask & 0777;
  g_folder_fd = f;
  ReserveDescriptors(f);
  StartMakers(f, use.aside);
  return 0;
}

HostInFolder HostFindInFolder(const std::string& name, std::string* match) {
  std::string capitals = Capitals(name);
  auto it = g_folder.entries.find(capitals);
  if (it != g_folder.entries.end()) return Pick(it->second, name, match);
  uint32_t h = Hash(capitals);
  if (!MadeHere(h)) return HostInFolder::kAbsent;
  // A name like one this split made: one of this batch, one already in
  // place (then the folder says which), or only a like hash.
  for (int i = 0; i < g_slots_used; i++)
    if (g_slots[i].making && Capitals(g_slots[i].name) == capitals)
      return HostInFolder::kBeingMade;
  std::vector<std::string> same;
  ReadEntries(g_folder_fd, false, capitals, &same);
  return Pick(same, name, match);
}

int HostOpenInFolder(const std::string& match, int* fd) {
  return HostOpenExistingAt(g_folder_fd, match, g_folder.path + match, fd);
}

HostStatus HostStatInFolder(const std::string& match) {
  struct stat st;
  if (fstatat(g_folder_fd, match.c_str(), &st, 0) != 0) return HostStatus();
  return StatusFrom(st);
}

int HostCreateInFolder(int slot, const std::string& name,
                       unsigned permissions, int* fd) {
  Slot& s = g_slots[slot];
  Claim(s, slot, name);
  std::string known_as = UnnamedKnownAs(name);
  if (int e = FaultFor(HostOp::kCreate, known_as)) return e;
  int f = -1;
  if (g_folder.unnamed) {
    f = openat(g_folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
               UnnamedMode(permissions));
    if (f >= 0) {
      snprintf(s.source, sizeof s.source, "/proc/self/fd/%d", f);
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ||
               errno == ENOENT) {
      g_folder.unnamed = false;  // not on this file system
    } else {
      return HostErrno();
    }
  }
  for (int attempt = 0; f < 0 && attempt < 100; attempt++) {
    std::string temp = "." + name + HostTempSuffix();
    known_as = g_folder.path + temp;
    // Named for the stop before it exists, so that a break in between
    // leaves nothing; owner-only until it is whole.
    CopyName(s.temp, sizeof s.temp, temp);
    s.doomed = 1;
    f = openat(g_folder_fd, s.temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f < 0) {
      int e = HostErrno();
      s.doomed = 0;
      if (e != EEXIST) return e;
    }
  }
  if (f < 0) return EEXIST;
  NoteMaking(s, name, permissions);
  s.fd = f;
  HostNoteOpen(f, known_as);
  *fd = f;
  return 0;
}

bool HostNeedsOpenToPlace(int slot) { return g_slots[slot].source[0] != '\0'; }

int HostFinishInFolder(int slot) {
  const Slot& s = g_slots[slot];
  if (!g_folder.acl.empty()) {
    // The source's list, narrowed to its bits less the umask; where the
    // list cannot be given, the file stays its owner's alone.
    int e = HostSetAcl(s.fd, g_folder.acl);
    if (e != 0) return HostCannotStore(e) ? 0 : e;
  } else if (s.source[0] != '\0' || s.bits == 0600) {
    return 0;  // a file without a name has had its bits from the start
  }
  return HostSetPermissions(s.fd, s.bits);
}

bool HostMakesAside() { return g_folder.workers > 0; }

void HostMakeAside(int slot, const std::string& name, unsigned permissions,
                   const void* bytes, size_t n) {
  Slot& s = g_slots[slot];
  Claim(s, slot, name);
  // Asked here, in the order of the files, as for a file made at once.
  std::string known_as = UnnamedKnownAs(name);
  s.create_fault = FaultFor(HostOp::kCreate, known_as);
  s.write_fault = 0;
  s.n = n;
  if (s.create_fault == 0) {
    int64_t partial = -1;
    s.write_fault = FaultForWrite(known_as, n, &partial);
    if (partial >= 0) s.n = static_cast<size_t>(partial);
  }
  if (g_folder.arena_used + n > g_folder.arena_size) {
    WorkersDrain();
    g_folder.arena_used = 0;
  }
  memcpy(g_folder.arena.get() + g_folder.arena_used, bytes, n);
  s.at = g_folder.arena_used;
  g_folder.arena_used += n;
  NoteMaking(s, name, permissions);
  s.mode = UnnamedMode(permissions);
  s.fd = -1;
  s.created = false;
  s.made_error = 0;
  s.aside = true;
  WorkersQueue(slot);
}

void HostCollectMade(int first, int n, HostMade* made) {
  WorkersDrain();
  g_folder.arena_used = 0;
  for (int i = 0; i < n; i++) {
    Slot& s = g_slots[first + i];
    made[i] = HostMade();
    if (!s.aside) continue;
    s.aside = false;
    made[i].aside = true;
    made[i].created = s.created;
    made[i].fd = s.fd;
    made[i].error = s.made_error;
    if (s.fd >= 0) HostNoteOpen(s.fd, UnnamedKnownAs(s.name));
  }
}

namespace {

// On a thread of its own: the file of `slot`, made without a name, its
// bytes written and its bits or list of access given. Only this slot is
// touched until it is collected.
void MakeAside(int slot) {
  Slot& s = g_slots[slot];
  if (s.create_fault != 0) {
    s.made_error = s.create_fault;
    return;
  }
  int f = openat(g_folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, s.mode);
  if (f < 0) {
    s.made_error = HostErrno();
    return;
  }
  s.fd = f;
  s.created = true;
  snprintf(s.source, sizeof s.source, "/proc/self/fd/%d", f);
  const unsigned char* at = g_folder.arena.get() + s.at;
  for (size_t left = s.n; left > 0;) {
    ssize_t w = write(f, at, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      s.made_error = w < 0 ? HostErrno() : EIO;
      return;
    }
    at += w;
    left -= static_cast<size_t>(w);
  }
  s.made_error = s.write_fault != 0 ? s.write_fault : HostFinishInFolder(slot);
}

}  // namespace

void HostFlushBegin(int first, int n, bool more_to_make) {
  // The fault seam is asked here, for each file in order, as for one
  // flush after another.
  for (int i = first; i < first + n; i++)
    g_slots[i].error = FaultFor(HostOp::kFlush, HostOpenName(g_slots[i].fd));
  g_flight.first = first;
  g_flight.n = n;
  // With nothing to make meanwhile, a thread would only be waited for.
  if (more_to_make) {
    // Signals are for this thread alone: the flushing thread never runs a
    // handler, and a stop finds it only waiting on the disk.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    g_flight.running =
        pthread_create(&g_flight.thread, nullptr, FlushThread, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (!g_flight.running) FlushFlight();
}

void HostFlushEnd(int* errors) {
  if (g_flight.running) pthread_join(g_flight.thread, nullptr);
  g_flight.running = false;
  if (g_flight.no_whole_flush) g_folder.whole_flush = false;
  for (int i = 0; i < g_flight.n; i++)
    errors[i] = g_slots[g_flight.first + i].error;
}

int HostPlaceInFolder(int slot) {
  Slot& s = g_slots[slot];
  int e = FaultFor(HostOp::kLink, g_folder.path + s.name);
  if (e == 0 && s.source[0] != '\0') {
    // Fails if the name is taken, as a link always does. Its new link
    // count is written by a flush of its own, or by the flush of the
    // whole file system that follows.
    e = LinkUnnamed(s);
    if (e == 0 && s.alone) e = fsync(s.fd) == 0 ? 0 : HostErrno();
    else if (e == 0) g_folder.linked_unnamed = true;
  } else if (e == 0) {
    e = HostRenameNoReplace(g_folder_fd, s.temp, g_folder_fd, s.name);
    if (e == 0) s.doomed = 0;
  }
  s.making = false;
  if (e == 0) g_folder.placed_any = true;
  return e;
}

int HostFlushFolder(bool last) {
  if (!g_folder.placed_any && !(last && g_folder.linked_unnamed)) return 0;
  if (int e = FaultFor(HostOp::kFlush, g_folder.path)) return e;
  // A flush of the folder writes its names, and where there is a journal
  // the link counts of files placed without a name go with them. Without
  // one, only a flush of the whole file system writes those: the last
  // flush is one, so that a run that ends well leaves them on the disk.
  int e = 0;
  bool whole = last && g_folder.linked_unnamed;
  if (whole && syncfs(g_folder_fd) != 0) e = HostErrno();
  if (!whole || e == ENOSYS) e = fsync(g_folder_fd) == 0 ? 0 : HostErrno();
  // Some file systems cannot flush a folder; the names stand anyway.
  if (e == EINVAL || e == EROFS) e = 0;
  if (e == 0) g_folder.placed_any = false;
  if (e == 0 && whole) g_folder.linked_unnamed = false;
  return e;
}

int HostRaiseFileLimit(int want) {
  int top = DescriptorTop(static_cast<rlim_t>(want), true);
  if (top == 0) return 16;
  // New descriptors take the lowest numbers free: those below the limit
  // that a parent left open are not free. /proc lists the open ones at
  // once; without it each number is asked.
  if (DIR* d = opendir("/proc/self/fd")) {
    int open_below = 0;
    int own = dirfd(d);  // open only while the listing is read
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd < top && fd != own) open_below++;
    }
    closedir(d);
    return top - open_below;
  }
  int free = 0;
  for (int fd = 0; fd < top; fd++)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) free++;
  return free;
}

void HostForgetFolder() {
  // The flush in flight and the files made aside work on the slots'
  // files: they end first.
  WorkersStop();
  if (g_flight.running) pthread_join(g_flight.thread, nullptr);
  g_flight = Flight();
  if (g_folder_fd >= 0) close(g_folder_fd);
  g_folder_fd = -1;
  g_folder = Folder();
  for (int i = 0; i < g_slots_used; i++) {
    g_slots[i].doomed = 0;
    g_slots[i].making = false;
  }
  g_slots_used = 0;
}

void HostFolderOnStop() {
  int dir = g_folder_fd;
  if (dir < 0) return;
  for (int i = 0; i < g_slots_used; i++) {
    Slot& s = g_slots[i];
    if (s.doomed) unlinkat(dir, s.temp, 0);
    s.doomed = 0;
  }
}
