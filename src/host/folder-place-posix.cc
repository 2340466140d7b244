// The new files of a split take their names, on a POSIX host: a batch is
// flushed, by a thread of its own while the next one is made, and only
// then does each file take its name, by a step that never replaces
// anything; then the folder is flushed.
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "host/calls.h"
#include "host/host.h"
#include "host/posix.h"
#include "host/folder-posix.h"
#include "host/stops.h"

// Told by the file system's magic number.
HostFileSystem FileSystemOf(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return HostFileSystem::kOther;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
      return HostFileSystem::kExt;
    case 0x58465342:  // xfs
      return HostFileSystem::kXfs;
    case 0x9123683E:  // btrfs
      return HostFileSystem::kBtrfs;
    case 0xF2F52010:  // f2fs
      return HostFileSystem::kF2fs;
    case 0x01021994:
      return HostFileSystem::kTmpfs;
    default:
      return HostFileSystem::kOther;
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

namespace {

// Links the file of `fd`, made without a name, under `name`.
int LinkUnnamed(int fd, const std::string& name) {
  if (g_folder.by_descriptor) {
    if (g_host_calls.linkat(fd, "", g_folder_fd, name.c_str(),
                            AT_EMPTY_PATH) == 0)
      return 0;
    if (errno != ENOENT || !ProcIsTheKernels()) return HostErrno();
    g_folder.by_descriptor = false;  // not in this namespace after all
  }
  char source[32];
  snprintf(source, sizeof source, "/proc/self/fd/%d", fd);
  if (g_host_calls.linkat(AT_FDCWD, source, g_folder_fd, name.c_str(),
                          AT_SYMLINK_FOLLOW) == 0)
    return 0;
  return HostErrno();
}

}  // namespace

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

int HostNameUnnamed(int fd, const std::string& name, bool alone) {
  // Fails if the name is taken, as a link always does. Its new link
  // count is written by a flush of its own, or by the flush of the whole
  // file system that follows.
  int e = LinkUnnamed(fd, name);
  if (e == 0 && alone) e = fsync(fd) == 0 ? 0 : HostErrno();
  else if (e == 0) g_folder.linked_unnamed = true;
  if (e == 0) g_folder.placed_any = true;
  return e;
}

int HostNameTemp(const std::string& temp, const std::string& name, int stop) {
  int e = HostRenameNoReplace(g_folder_fd, temp.c_str(), g_folder_fd,
                              name.c_str());
  if (e == 0) {
    HostStopDrop(stop);
    g_folder.placed_any = true;
  }
  return e;
}

int HostFlushFolder(bool last) {
  if (!g_folder.placed_any && !(last && g_folder.linked_unnamed)) return 0;
  // A flush of the folder writes its names, and where there is a journal
  // the link counts of files placed without a name go with them. Without
  // one, only a flush of the whole file system writes those: the last
  // flush is one, so that a run that ends well leaves them on the disk.
  int e = 0;
  bool whole = last && g_folder.linked_unnamed;
  if (whole && g_host_calls.syncfs(g_folder_fd) != 0) e = HostErrno();
  if (!whole || e == ENOSYS)
    e = g_host_calls.fsync(g_folder_fd) == 0 ? 0 : HostErrno();
  // Some file systems cannot flush a folder; the names stand anyway.
  if (e == EINVAL || e == EROFS) e = 0;
  if (e == 0) g_folder.placed_any = false;
  if (e == 0 && whole) g_folder.linked_unnamed = false;
  return e;
}

namespace {
sigset_t g_before_quiet;
}  // namespace

void HostQuietThreadBegin() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &g_before_quiet);
}

void HostQuietThreadEnd() { pthread_sigmask(SIG_SETMASK, &g_before_quiet, nullptr); }
