// The new files of a split, on a POSIX host: made without a name where
// the file system can (O_TMPFILE), so that nothing of them is ever seen,
// and under a temporary name beside their own where it cannot; then given
// their bits or their list of access.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/calls.h"
#include "host/host.h"
#include "host/posix.h"
#include "host/folder-posix.h"
#include "host/stops.h"

namespace {

// Unseen until placed, a file without a name may have its final bits at
// once; with a list of access to come, only its owner's until then.
mode_t UnnamedMode(unsigned permissions) {
  return static_cast<mode_t>(permissions &
                             (g_folder.acl.empty() ? 0777 : 0700));
}

}  // namespace

// A file system that turns out to make none is told by a first one made
// here.
bool HostProbeUnnamed() {
  if (!g_folder.unnamed) return false;
  int probe = openat(g_folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) return false;
  close(probe);
  return true;
}

int HostMakeUnnamed(const std::string& name, unsigned permissions, int* fd) {
  if (!g_folder.unnamed) return kHostNeedsName;
  int f = g_host_calls.make_unnamed(g_folder_fd, name.c_str(),
                                    UnnamedMode(permissions));
  if (f >= 0) {
    *fd = f;
    return 0;
  }
  // Not on this file system.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ||
      errno == ENOENT)
    return kHostNeedsName;
  return HostErrno();
}

int HostMakeNamed(const std::string& temp, int* fd, int* stop) {
  // Named for the stop before it exists, so that a break in between
  // leaves nothing; owner-only until it is whole.
  *stop = HostStopAdd(g_folder_fd, temp);
  if (*stop == 0) return ENAMETOOLONG;
  int f = g_host_calls.openat(g_folder_fd, temp.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (f < 0) {
    int e = HostErrno();
    HostStopDrop(*stop);
    *stop = 0;
    return e;
  }
  *fd = f;
  return 0;
}

int HostFinishNew(int fd, unsigned permissions, bool unnamed) {
  if (!g_folder.acl.empty()) {
    // The source's list, narrowed to its bits less the umask; where the
    // list cannot be given, the file stays its owner's alone.
    int e = HostSetAcl(fd, g_folder.acl);
    if (e != 0) return HostCannotStore(e) ? 0 : e;
  }
  unsigned bits = permissions & ~g_folder.umask & 0777;
  // A file without a name has had its bits from the start.
  if (g_folder.acl.empty() && (unnamed || bits == 0600)) return 0;
  return HostSetPermissions(fd, bits);
}
