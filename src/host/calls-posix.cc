// The system's own calls, as the tool makes them on a POSIX host.
#include "host/calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

int OpenAt(int dir, const char* path, int flags, mode_t mode) {
  return openat(dir, path, flags, mode);
}

int MakeUnnamed(int dir, const char*, mode_t mode) {
  return openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

}  // namespace

HostCalls g_host_calls = {
    OpenAt,  MakeUnnamed,     read,      write,     lseek,
    fsync,   syncfs,          close,     unlinkat,  rename,
    renameat2, linkat, copy_file_range, splice, sigaction, _exit,
};
