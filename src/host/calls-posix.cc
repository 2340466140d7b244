// The system's own calls, as the tool makes them on a POSIX host.
#include "host/calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

int OpenAt(int dir, const char* path, int flags, mode_t mode) {
  return openat(dir, path, flags, mode);
}

int MakeUnnamed(int dir, const char*, mode_t mode) {
  return openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

int OpenFolder(const char* path) {
  return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int SyncFileRange(int fd, off_t from, off_t n, unsigned flags) {
  return sync_file_range(fd, from, n, flags);
}

}  // namespace

HostCalls g_host_calls = {
    .openat = OpenAt,
    .make_unnamed = MakeUnnamed,
    .read = read,
    .write = write,
    .lseek = lseek,
    .fsync = fsync,
    .syncfs = syncfs,
    .close = close,
    .unlinkat = unlinkat,
    .rename = rename,
    .renameat2 = renameat2,
    .linkat = linkat,
    .copy_file_range = copy_file_range,
    .splice = splice,
    .fchmod = fchmod,
    .fchown = fchown,
    .fsetxattr = fsetxattr,
    .fremovexattr = fremovexattr,
    .mkdirat = mkdirat,
    .open_folder = OpenFolder,
    .pipe2 = pipe2,
    .sync_file_range = SyncFileRange,
    .flock = flock,
    .sigaction = sigaction,
    .exit = _exit,
};
