// The new files of a split, on a POSIX host: made without a name where
// the file system can (O_TMPFILE), so that nothing of them is ever seen,
// and under a temporary name beside their own where it cannot; then given
// their bits or their list of access. A thread may make its files in a
// removed folder of its own.
#include <fcntl.h>
#include <stdio.h>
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
  bool set_later = !g_folder.acl.empty() || g_folder.inherits;
  return static_cast<mode_t>(permissions & (set_later ? 0700 : 0777));
}

// Whether a file without a name is made in the folder `dir`: one made
// and let go.
bool MakesUnnamedIn(int dir) {
  int probe = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) return false;
  close(probe);
  return true;
}

}  // namespace

// A file system that turns out to make none is told by a first one made
// here.
bool HostProbeUnnamed() {
  return g_folder.unnamed && MakesUnnamedIn(g_folder_fd);
}

int HostMakeUnnamed(const std::string& name, unsigned permissions, int* fd,
                    int place) {
  if (!g_folder.unnamed) return kHostNeedsName;
  int f = g_host_calls.make_unnamed(place >= 0 ? place : g_folder_fd,
                                    name.c_str(), UnnamedMode(permissions));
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

namespace {

// The place's folder under a name of the tool's own, new to the folder;
// signals held from its making to its removal, so that no stop comes in
// between and leaves it. Gives it open, or -1.
int MakeRemovedFolder() {
  HostHoldBreaks();
  static unsigned serial = 0;
  int place = -1;
  for (int tries = 0; tries < 16 && place < 0; tries++) {
    char name[40];
    snprintf(name, sizeof name, ".TORVAX.%x.%x~",
             static_cast<unsigned>(getpid()), ++serial);
    if (g_host_calls.mkdirat(g_folder_fd, name, 0700) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    place = g_host_calls.openat(g_folder_fd, name,
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC,
                                0);
    // Removed however the opening went: if it cannot be, because someone
    // has put something in it, it is not the place it was made to be.
    if (g_host_calls.unlinkat(g_folder_fd, name, AT_REMOVEDIR) != 0 &&
        place >= 0) {
      g_host_calls.close(place);
      place = -1;
    }
    break;
  }
  HostLetBreaksIn();
  return place;
}

}  // namespace

int HostOpenMakingPlace() {
  if (!g_folder.unnamed || g_folder_fd < 0) return -1;
  int place = MakeRemovedFolder();
  if (place < 0) return -1;
  // The folder opened must be the one made: the tool's, on the folder's
  // own file system; and a file must be made in it now that it is
  // removed, which some file systems refuse (ext4).
  struct stat st, folder;
  bool ours = fstat(place, &st) == 0 && fstat(g_folder_fd, &folder) == 0 &&
              st.st_uid == geteuid() && st.st_dev == folder.st_dev &&
              st.st_nlink == 0;
  if (!ours || !MakesUnnamedIn(place)) {
    g_host_calls.close(place);
    return -1;
  }
  return place;
}

void HostCloseMakingPlace(int place) {
  if (place >= 0) g_host_calls.close(place);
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
  // What the folder's default list gave goes: the bits, less the umask
  // as anywhere else, say who may open the file.
  if (g_folder.acl.empty() && g_folder.inherits) {
    if (int e = HostDropAcl(fd)) return e;
    return HostSetPermissions(fd, bits);
  }
  // A file without a name has had its bits from the start.
  if (g_folder.acl.empty() && (unnamed || bits == 0600)) return 0;
  return HostSetPermissions(fd, bits);
}
