// The host layer on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "host/fault.h"
#include "host/host.h"

namespace {

// The name of the temporary file in hand, kept where a signal handler can
// reach it without allocating.
char g_doomed[4096];
volatile sig_atomic_t g_doomed_set = 0;

// Host names of open files, so that a fault can be aimed at one file.
std::map<int, std::string> g_open_names;

std::string ToHostSeparators(const std::string& tool_name) {
  std::string path = tool_name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool SameLetters(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Finds `component` in directory `dir` regardless of case. Returns the
// number of matches; *match is the single one.
int FindCaseBlind(const std::string& dir, const std::string& component,
                  std::string* match) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return 0;
  int found = 0;
  while (struct dirent* e = readdir(d)) {
    if (SameLetters(component, e->d_name)) {
      if (found++ == 0) *match = e->d_name;
    }
  }
  closedir(d);
  return found;
}

int Errno() { return errno != 0 ? errno : EIO; }

}  // namespace

HostName HostResolve(const std::string& tool_name) {
  std::string rest = ToHostSeparators(tool_name);
  HostName result;
  std::string& path = result.path;
  size_t start = 0;
  if (!rest.empty() && rest[0] == '/') {
    path = "/";
    start = 1;
  }
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    bool last = slash == std::string::npos;
    std::string component =
        rest.substr(start, last ? std::string::npos : slash - start);
    start = last ? rest.size() + 1 : slash + 1;
    if (component.empty() || component == "." || component == "..") {
      path += component;
      if (!last) path += '/';
      if (last) result.lookup = EntryExists(path.empty() ? "." : path)
                                    ? HostLookup::kFound
                                    : HostLookup::kAbsent;
      continue;
    }
    std::string exact = path + component;
    std::string match;
    if (EntryExists(exact)) {
      path = exact;
    } else {
      int n = FindCaseBlind(path, component, &match);
      if (n > 1) {
        result.lookup = HostLookup::kAmbiguous;
        result.path = ToHostSeparators(tool_name);
        return result;
      }
      if (n == 0) {
        // Nothing further down can exist: keep the rest as typed.
        path = exact;
        if (!last) path += rest.substr(start - 1);
        result.lookup = HostLookup::kAbsent;
        return result;
      }
      path += match;
    }
    if (!last) path += '/';
    else result.lookup = HostLookup::kFound;
  }
  return result;
}

HostStatus HostStat(const std::string& path) {
  HostStatus status;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return status;
  status.exists = true;
  status.regular = S_ISREG(st.st_mode);
  status.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  // Only the permission bits: a replaced file's set-user-ID or sticky
  // bit is not handed on to a new file.
  status.permissions = st.st_mode & 0777;
  status.id = {static_cast<uint64_t>(st.st_dev),
               static_cast<uint64_t>(st.st_ino)};
  return status;
}

int HostOpenExisting(const std::string& path, int* fd) {
  if (int e = FaultFor(HostOp::kOpen, path)) return e;
  // Without waiting: a named pipe or a terminal that would have to be
  // waited on fails its first read instead of holding the run forever.
  // A regular file is not affected.
  int f = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (f < 0) return Errno();
  // A file without any write bit is read-only for everyone, root too.
  struct stat st;
  if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    close(f);
    return EACCES;
  }
  g_open_names[f] = path;
  *fd = f;
  return 0;
}

int HostCreateTemp(const std::string& dir, const std::string& stem,
                   std::string* path, int* fd) {
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned tag = static_cast<unsigned>(now.tv_nsec) ^
                   (static_cast<unsigned>(getpid()) << 12) ^ (serial++ * 40503u);
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".%06x~", tag & 0xffffffu);
    std::string name = dir + "." + stem + suffix;
    // A name that the break handler could not hold whole is never made.
    if (name.size() >= sizeof g_doomed) return ENAMETOOLONG;
    if (int e = FaultFor(HostOp::kCreate, name)) return e;
    // Registered before it exists, so that a break in between leaves nothing.
    HostSetDoomed(name);
    int f = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f >= 0) {
      g_open_names[f] = name;
      *path = name;
      *fd = f;
      return 0;
    }
    int e = Errno();
    HostClearDoomed();
    if (e != EEXIST) return e;
  }
  return EEXIST;
}

int HostRead(int fd, void* buffer, size_t n, size_t* got) {
  *got = 0;
  if (int e = FaultFor(HostOp::kRead, g_open_names[fd])) return e;
  for (;;) {
    ssize_t r = read(fd, buffer, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return 0;
    }
    if (errno != EINTR) return Errno();
  }
}

int HostWrite(int fd, const void* buffer, size_t n, size_t* put) {
  *put = 0;
  int64_t partial = -1;
  if (int e = FaultForWrite(g_open_names[fd], n, &partial)) {
    if (partial <= 0) return e;
    n = static_cast<size_t>(partial);
  }
  for (;;) {
    ssize_t w = write(fd, buffer, n);
    if (w >= 0) {
      *put = static_cast<size_t>(w);
      return 0;
    }
    if (errno != EINTR) return Errno();
  }
}

namespace {

// A kernel copy moves this much at a step. Half a megabyte in flight
// through the pipe is where splicing between unaligned offsets ran
// fastest; much more spilled out of the caches.
constexpr size_t kCopyStep = 512 * 1024;

// Writeback of what a copy has written starts every so many bytes, so
// that the flush before the file is put in place waits only for the last
// stretch instead of for everything at once.
constexpr off_t kWritebackStep = 8 << 20;

// The kernel's own copy between files, page for page: the fastest way
// when both positions stand at the same offset within a page.
ssize_t CopyRange(int in, off_t* from, int out, off_t* to, size_t n) {
  for (;;) {
    ssize_t c = copy_file_range(in, from, out, to, n, 0);
    if (c >= 0 || errno != EINTR) return c;
  }
}

// Through a pipe: the pages of `in` go in by reference, and are copied
// once, into `out`. Gives the bytes written; on a failure -1, with
// *from moved back past the bytes left in the pipe, which the caller
// throws away with the pipe.
ssize_t CopyByPipe(int in, off_t* from, int out, off_t* to, size_t n,
                   const int* pipe_ends) {
  off_t start = *from;
  ssize_t got;
  do got = splice(in, from, pipe_ends[1], nullptr, n, SPLICE_F_MOVE);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return got;
  ssize_t put = 0;
  while (put < got) {
    ssize_t w = splice(pipe_ends[0], nullptr, out, to,
                       static_cast<size_t>(got - put), SPLICE_F_MOVE);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      *from = start + put;
      return -1;
    }
    put += w;
  }
  return put;
}

bool IsRegular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int HostCopy(int in, int out, size_t n, size_t* moved) {
  *moved = 0;
  // While faults are armed every byte goes through the counted reads and
  // writes, so that a test can stop the copy at any call.
  if (FaultsArmed()) return ENOSYS;
  if (!IsRegular(in) || !IsRegular(out)) return EINVAL;
  off_t from = lseek(in, 0, SEEK_CUR);
  off_t to = lseek(out, 0, SEEK_CUR);
  if (from < 0 || to < 0) return Errno();
  const off_t start = to;

  // The copy goes by explicit offsets, and the two positions are set
  // once at the end to just past the bytes that reached `out`, so that
  // whatever follows starts exactly where this copy stopped.
  long page = sysconf(_SC_PAGESIZE);
  bool by_pipe = page > 0 && (from - to) % page != 0;
  int pipe_ends[2] = {-1, -1};
  off_t flushed = start;
  int error = 0;
  size_t done = 0;
  while (done < n) {
    size_t want = n - done < kCopyStep ? n - done : kCopyStep;
    if (by_pipe && pipe_ends[0] < 0) {
      if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        error = Errno();
        break;
      }
      fcntl(pipe_ends[1], F_SETPIPE_SZ, static_cast<int>(kCopyStep));
    }
    ssize_t c = by_pipe ? CopyByPipe(in, &from, out, &to, want, pipe_ends)
                        : CopyRange(in, &from, out, &to, want);
    if (c < 0 && !by_pipe && done == 0 &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
         errno == EOPNOTSUPP)) {
      // Files the kernel will not copy between directly, such as two
      // on different file systems, may still be spliced.
      by_pipe = true;
      continue;
    }
    if (c < 0) error = Errno();
    if (c <= 0) break;
    done += static_cast<size_t>(c);
    if (to - flushed >= kWritebackStep) {
      sync_file_range(out, flushed, to - flushed, SYNC_FILE_RANGE_WRITE);
      flushed = to;
    }
  }
  if (pipe_ends[0] >= 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  }
  // Until here neither position has moved. If they cannot both be set,
  // both stay where they were and the copy counts for nothing: whoever
  // goes on starts again from the first byte.
  if (lseek(out, to, SEEK_SET) < 0) {
    error = Errno();
    done = 0;
  } else if (lseek(in, from, SEEK_SET) < 0) {
    error = Errno();
    done = 0;
    lseek(out, start, SEEK_SET);
  }
  *moved = done;
  return error;
}

int HostSeek(int fd, int64_t position) {
  if (int e = FaultFor(HostOp::kSeek, g_open_names[fd])) return e;
  if (lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) return Errno();
  return 0;
}

int HostPosition(int fd, int64_t* position) {
  off_t p = lseek(fd, 0, SEEK_CUR);
  if (p < 0) return Errno();
  *position = p;
  return 0;
}

int HostSize(int fd, int64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Errno();
  // Only a regular file knows its length; a pipe or a device would
  // report a size that is not what reading it gives.
  if (!S_ISREG(st.st_mode)) return EINVAL;
  *size = st.st_size;
  return 0;
}

int HostFileId(int fd, HostId* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Errno();
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return 0;
}

int HostSetPermissions(int fd, unsigned permissions) {
  if (fchmod(fd, static_cast<mode_t>(permissions)) != 0) return Errno();
  return 0;
}

int HostFlush(int fd) {
  if (int e = FaultFor(HostOp::kFlush, g_open_names[fd])) return e;
  if (fsync(fd) != 0) return Errno();
  return 0;
}

int HostFlushDir(const std::string& path) {
  if (int e = FaultFor(HostOp::kFlush, path)) return e;
  int f = open(path.empty() ? "." : path.c_str(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0) return Errno();
  int e = fsync(f) != 0 ? Errno() : 0;
  close(f);
  // Some file systems cannot flush a directory; the rename stands anyway.
  if (e == EINVAL || e == EROFS) e = 0;
  return e;
}

int HostClose(int fd) {
  std::string name = g_open_names[fd];
  g_open_names.erase(fd);
  int e = FaultFor(HostOp::kClose, name);
  if (close(fd) != 0 && e == 0) e = Errno();
  return e;
}

int HostDelete(const std::string& path) {
  if (int e = FaultFor(HostOp::kDelete, path)) return e;
  if (unlink(path.c_str()) != 0) return Errno();
  return 0;
}

int HostRename(const std::string& from, const std::string& to) {
  if (int e = FaultFor(HostOp::kRename, to)) return e;
  if (rename(from.c_str(), to.c_str()) != 0) return Errno();
  return 0;
}

int HostLinkNew(const std::string& from, const std::string& to) {
  if (int e = FaultFor(HostOp::kLink, to)) return e;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return Errno();
  // A file system without the no-replace rename: a hard link also refuses
  // an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return Errno();
  unlink(from.c_str());
  return 0;
}

int HostWriteOut(const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, text, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Standard output may be a non-blocking pipe that is full for now.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        if (poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return Errno();
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

namespace {

void OnBreak(int) {
  if (g_doomed_set) unlink(g_doomed);
  _exit(255);
}

void OnTermination(int sig) {
  if (g_doomed_set) unlink(g_doomed);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Catches `sig` unless the tool was started with it ignored, as a
// background job or under nohup is.
void Catch(int sig, void (*handler)(int)) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = handler;
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  sigaction(sig, &sa, nullptr);
}

// A standard stream that the tool was started without would be taken by
// the first file it opens, and every console line would go into that
// file; /dev/null takes its place instead.
void GuardStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace

void HostStart() {
  GuardStandardStreams();
  // A full pipe or a file-size limit is a failed write, not a death.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  Catch(SIGINT, OnBreak);
  Catch(SIGTERM, OnTermination);
  Catch(SIGHUP, OnTermination);
}

void HostSetDoomed(const std::string& path) {
  g_doomed_set = 0;
  if (path.size() >= sizeof g_doomed) return;
  memcpy(g_doomed, path.data(), path.size());
  g_doomed[path.size()] = '\0';
  g_doomed_set = 1;
}

void HostClearDoomed() { g_doomed_set = 0; }

void HostRemoveDoomed() {
  if (g_doomed_set) unlink(g_doomed);
  g_doomed_set = 0;
}

void HostExit(int status) { _exit(status); }
