// Files on a POSIX host.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include "host/calls.h"
#include "host/host.h"
#include "host/posix.h"
#include "host/stops.h"

namespace {

void NoteMoved(const std::string& from, const std::string& to) {
  HostNoteEntry(from, false);
  HostNoteEntry(to, true);
}

}  // namespace

int HostOpenExistingAt(int dir, const std::string& path, int* fd) {
  // Without waiting: a named pipe or a terminal that would have to be
  // waited on fails its first read instead of holding the run forever.
  // A regular file is not affected.
  int f = g_host_calls.openat(dir, path.c_str(),
                              O_RDWR | O_CLOEXEC | O_NONBLOCK, 0);
  // Another program holds a lease on it, and is told to let it go (a
  // second torvax does at once): wait for that, as an open for writing
  // would. Only a lease makes such an open wait.
  if (f < 0 && errno == EWOULDBLOCK)
    f = g_host_calls.openat(dir, path.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (f < 0) return HostErrno();
  // A file without any write bit is read-only for everyone, root too.
  struct stat st;
  if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    g_host_calls.close(f);
    return EACCES;
  }
  *fd = f;
  return 0;
}

int HostOpenExisting(const std::string& path, int* fd) {
  return HostOpenExistingAt(AT_FDCWD, path, fd);
}

// For looking only: a read-only file opens as well as any.
int HostOpenReading(const std::string& path, int* fd) {
  int f = g_host_calls.openat(AT_FDCWD, path.c_str(),
                              O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (f < 0) return HostErrno();
  *fd = f;
  return 0;
}

void HostEntropy(void* bytes, size_t n) {
  // The clock and the process: no system call beyond the one for the
  // process id, and the tool's names get a serial number on top.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned mix = static_cast<unsigned>(now.tv_nsec) ^
                 (static_cast<unsigned>(getpid()) << 12);
  for (size_t i = 0; i < n; i++)
    static_cast<unsigned char*>(bytes)[i] =
        static_cast<unsigned char>(mix >> (8 * (i % sizeof mix)));
}

bool HostNameTaken(int error) { return error == EEXIST; }

int HostCreateNew(const std::string& name, int* fd) {
  // Registered before it exists, so that a break in between leaves
  // nothing; a name too long to be held so is never made.
  if (!HostStopInHand(AT_FDCWD, name)) return ENAMETOOLONG;
  // Owner-only from the first moment: a file opened by another user
  // while it was wider would stay open to them after it is narrowed.
  int f = g_host_calls.openat(AT_FDCWD, name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (f < 0) {
    int e = HostErrno();
    HostStopDropInHand();
    return e;
  }
  HostNoteEntry(name, true);
  *fd = f;
  return 0;
}

int HostRead(int fd, void* buffer, size_t n, size_t* got) {
  *got = 0;
  for (;;) {
    ssize_t r = g_host_calls.read(fd, buffer, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return 0;
    }
    if (errno != EINTR) return HostErrno();
  }
}

int HostWrite(int fd, const void* buffer, size_t n, size_t* put) {
  *put = 0;
  for (;;) {
    ssize_t w = g_host_calls.write(fd, buffer, n);
    if (w >= 0) {
      *put = static_cast<size_t>(w);
      return 0;
    }
    if (errno != EINTR) return HostErrno();
  }
}

int HostSeek(int fd, int64_t position) {
  if (g_host_calls.lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0)
    return HostErrno();
  return 0;
}

int HostPosition(int fd, int64_t* position) {
  off_t p = lseek(fd, 0, SEEK_CUR);
  if (p < 0) return HostErrno();
  *position = p;
  return 0;
}

int HostSize(int fd, int64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return HostErrno();
  // Only a regular file knows its length; a pipe or a device would
  // report a size that is not what reading it gives.
  if (!S_ISREG(st.st_mode)) return EINVAL;
  *size = st.st_size;
  return 0;
}

int HostFileStatus(int fd, HostStatus* status) {
  struct stat st;
  if (fstat(fd, &st) != 0) return HostErrno();
  *status = StatusFrom(st);
  return 0;
}

int HostFlush(int fd) {
  if (g_host_calls.fsync(fd) != 0) return HostErrno();
  return 0;
}

int HostFlushDir(const std::string& path) {
  int f = g_host_calls.open_folder(path.empty() ? "." : path.c_str());
  if (f < 0) return HostErrno();
  int e = g_host_calls.fsync(f) != 0 ? HostErrno() : 0;
  close(f);
  // Some file systems cannot flush a directory; the rename stands anyway.
  if (e == EINVAL || e == EROFS) e = 0;
  return e;
}

bool HostFlushFiles(const int* fds, int n, bool whole, int* errors) {
  if (n > 1 && whole) {
    // By a descriptor of the batch's own: the flush is of their bytes,
    // not of the folder's names.
    int e = g_host_calls.syncfs(fds[0]) == 0 ? 0 : HostErrno();
    if (e != ENOSYS) {
      for (int i = 0; i < n; i++) errors[i] = e;
      return true;
    }
  }
  for (int i = 0; i < n; i++) {
    errors[i] = 0;
    while (errors[i] == 0 && g_host_calls.fsync(fds[i]) != 0)
      if (errno != EINTR) errors[i] = HostErrno();
  }
  return false;
}

// Told by the file system's magic number.
std::string FileSystemOf(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return "";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:  // ext2, ext3, ext4
      return "ext";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0xF2F52010:
      return "f2fs";
    case 0x01021994:
      return "tmpfs";
    default:
      return "";
  }
}

int HostClose(int fd) {
  return g_host_calls.close(fd) != 0 ? HostErrno() : 0;
}

int HostMakeFolder(const std::string& path) {
  if (g_host_calls.mkdirat(AT_FDCWD, path.c_str(), 0777) != 0)
    return HostErrno();
  HostNoteEntry(path, true);
  return 0;
}

int HostDelete(const std::string& path) {
  if (g_host_calls.unlinkat(AT_FDCWD, path.c_str(), 0) != 0) return HostErrno();
  HostNoteEntry(path, false);
  return 0;
}

int HostRename(const std::string& from, const std::string& to) {
  if (g_host_calls.rename(from.c_str(), to.c_str()) != 0) return HostErrno();
  NoteMoved(from, to);
  return 0;
}

int HostRenameNoReplace(int from_dir, const char* from, int to_dir,
                        const char* to) {
  if (g_host_calls.renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return HostErrno();
  // A file system without the no-replace rename: a hard link also
  // refuses an existing name.
  if (g_host_calls.linkat(from_dir, from, to_dir, to, 0) == 0) {
    g_host_calls.unlinkat(from_dir, from, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
    return HostErrno();
  // Nor hard links (FAT): a plain rename right after a look that finds
  // the name free. Only a name taken in the moment between is lost.
  struct stat st;
  if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return HostErrno();
  return g_host_calls.renameat2(from_dir, from, to_dir, to, 0) == 0
             ? 0
             : HostErrno();
}

int HostLinkNew(const std::string& from, const std::string& to) {
  if (int e = HostRenameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()))
    return e;
  NoteMoved(from, to);
  return 0;
}
