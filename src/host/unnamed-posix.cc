// Files without a name on a POSIX host (O_TMPFILE), apart from any one
// folder: whether the process may link one by its descriptor, whether a
// folder makes them, the link itself, and a folder made and removed at
// once for a thread to make them in.
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "host/calls.h"
#include "host/host.h"
#include "host/posix.h"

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

bool MakesUnnamedIn(int dir) {
  int probe = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) return false;
  close(probe);
  return true;
}

int LinkUnnamedAt(int fd, int dir, const std::string& name,
                  bool* by_descriptor) {
  if (*by_descriptor) {
    if (g_host_calls.linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
      return 0;
    if (errno != ENOENT || !ProcIsTheKernels()) return HostErrno();
    *by_descriptor = false;  // not in this namespace after all
  }
  char source[32];
  snprintf(source, sizeof source, "/proc/self/fd/%d", fd);
  if (g_host_calls.linkat(AT_FDCWD, source, dir, name.c_str(),
                          AT_SYMLINK_FOLLOW) == 0)
    return 0;
  return HostErrno();
}

namespace {

// A folder in `dir` under `name`, new, opened and removed at once;
// signals held from its making to its removal, so that no stop comes in
// between and leaves it. Gives it open as *fd.
int MakeAndRemove(int dir, const std::string& name, int* fd) {
  HostHoldBreaks();
  int e = 0;
  int folder = -1;
  if (g_host_calls.mkdirat(dir, name.c_str(), 0700) != 0) {
    e = HostErrno();
  } else {
    folder = g_host_calls.openat(
        dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (folder < 0) e = HostErrno();
    // Removed however the opening went: if it cannot be, because someone
    // has put something in it, it is not the folder it was made to be.
    if (g_host_calls.unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 &&
        folder >= 0) {
      e = HostErrno();
      g_host_calls.close(folder);
      folder = -1;
    }
  }
  HostLetBreaksIn();
  *fd = folder;
  return e;
}

}  // namespace

int OpenRemovedFolderIn(int dir, const std::string& name, int* fd) {
  int folder = -1;
  if (int e = MakeAndRemove(dir, name, &folder)) return e;
  // The folder opened must be the one made: the tool's, on the file
  // system of `dir`; and a file must be made in it now that it is
  // removed, which some file systems refuse (ext4).
  struct stat st, parent;
  bool ours = fstat(folder, &st) == 0 && fstat(dir, &parent) == 0 &&
              st.st_uid == geteuid() && st.st_dev == parent.st_dev &&
              st.st_nlink == 0;
  if (!ours || !MakesUnnamedIn(folder)) {
    g_host_calls.close(folder);
    return EPERM;
  }
  *fd = folder;
  return 0;
}
