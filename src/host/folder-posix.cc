// The folder a split writes into, on a POSIX host, from its opening to
// its end: held by its descriptor throughout, so that a folder or a link
// swapped in meanwhile cannot send a file elsewhere. What stood in it by
// their names folded, the lookups in it, its new files made without a name
// where the file system can (O_TMPFILE) and else under a temporary name
// beside their own, their bits or list of access, their names given by a
// step that never replaces anything, and the folder's flush.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/host.h"
#include "host/posix.h"
#include "host/stops.h"

namespace {

struct Folder {
  int fd = -1;
  std::string path;  // as opened, ending in "/"
  bool unnamed = true;    // O_TMPFILE works here
  bool by_descriptor = true;  // a file without a name is linked as such
  std::string acl;             // the source's list of access, if any
  bool inherits = false;       // new files get the folder's default list
  bool linked_unnamed = false;  // its link counts need a flush of all
  bool named_any = false;       // names given since its last flush
  // What stood in the folder when it was opened, by their names folded.
  FolderEntries entries;
  unsigned umask = 022;
};

Folder g_folder;

// Unseen until named, a file without a name may have its final bits at
// once; with a list of access to come, only its owner's until then.
mode_t UnnamedMode(unsigned permissions) {
  bool set_later = !g_folder.acl.empty() || g_folder.inherits;
  return static_cast<mode_t>(permissions & (set_later ? 0700 : 0777));
}

}  // namespace

int HostOpenFolder(const std::string& path, const std::string& acl,
                   bool unnamed, int descriptors, std::string* file_system) {
  g_folder = Folder();
  g_folder.acl = acl;
  g_folder.path = path.empty() ? "./" : path;
  if (g_folder.path.back() != '/') g_folder.path += '/';
  int f = g_host_calls.openat(AT_FDCWD, g_folder.path.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (f < 0) return HostErrno();
  ReadFolderEntries(f, nullptr, &g_folder.entries);
  // A file without a name is linked by its descriptor where the process
  // may: with CAP_DAC_READ_SEARCH, or as anyone on a kernel that lets the
  // opener of such a file link it. Else it goes through its entry in
  // /proc, which needs no privilege but must be the kernel's own; the
  // first link that the kernel refuses turns to it.
  g_folder.unnamed =
      unnamed && (MayLinkDescriptors() || ProcIsTheKernels());
  *file_system = FileSystemOf(f);
  // A default list takes the umask's place for files made here, and
  // hands its entries on to them.
  g_folder.inherits = fgetxattr(f, "system.posix_acl_default", nullptr, 0) > 0;
  g_folder.umask = Umask();
  g_folder.fd = f;
  ReserveDescriptors(f, descriptors);
  return 0;
}

uint32_t HostNewFileGroup(const std::string& path) {
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) == 0 &&
      (st.st_mode & S_ISGID) != 0)
    return static_cast<uint32_t>(st.st_gid);
  return static_cast<uint32_t>(getegid());
}

HostInFolder HostFindInFolder(const std::string& name, bool afresh,
                              std::string* match) {
  HostInFolder found = FindAmong(g_folder.entries, name, match);
  if (found != HostInFolder::kAbsent || !afresh) return found;
  const std::string folded = HostFoldCase(name);
  FolderEntries same;
  ReadFolderEntries(g_folder.fd, &folded, &same);
  return FindAmong(same, name, match);
}

int HostOpenInFolder(const std::string& match, int* fd) {
  return HostOpenExistingAt(g_folder.fd, match, fd);
}

HostStatus HostStatInFolder(const std::string& match) {
  struct stat st;
  if (fstatat(g_folder.fd, match.c_str(), &st, 0) != 0) return HostStatus();
  return StatusFrom(st);
}

// A file system that turns out to make none is told by a first one made
// here.
bool HostProbeUnnamed() {
  return g_folder.unnamed && MakesUnnamedIn(g_folder.fd);
}

int HostMakeUnnamed(const std::string& name, unsigned permissions, int* fd,
                    int dir) {
  if (!g_folder.unnamed) return kHostNeedsName;
  int f = g_host_calls.make_unnamed(dir >= 0 ? dir : g_folder.fd,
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

int HostOpenRemovedFolder(const std::string& name, int* fd) {
  if (!g_folder.unnamed || g_folder.fd < 0) return EOPNOTSUPP;
  return OpenRemovedFolderIn(g_folder.fd, name, fd);
}

int HostMakeNamed(const std::string& temp, int* fd, int* stop) {
  // Named for the stop before it exists, so that a break in between
  // leaves nothing; owner-only until it is whole.
  *stop = HostStopAdd(g_folder.fd, temp);
  if (*stop == 0) return ENAMETOOLONG;
  int f = g_host_calls.openat(g_folder.fd, temp.c_str(),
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

int HostNameUnnamed(int fd, const std::string& name, bool alone) {
  // Fails if the name is taken, as a link always does. Its new link
  // count is written by a flush of its own, or by the flush of the whole
  // file system that follows.
  int e = LinkUnnamedAt(fd, g_folder.fd, name, &g_folder.by_descriptor);
  if (e == 0 && alone) e = fsync(fd) == 0 ? 0 : HostErrno();
  else if (e == 0) g_folder.linked_unnamed = true;
  if (e == 0) g_folder.named_any = true;
  return e;
}

int HostNameTemp(const std::string& temp, const std::string& name, int stop) {
  int e = HostRenameNoReplace(g_folder.fd, temp.c_str(), g_folder.fd,
                              name.c_str());
  if (e == 0) {
    HostStopDrop(stop);
    g_folder.named_any = true;
  }
  return e;
}

int HostFlushFolder(bool last) {
  if (!g_folder.named_any && !(last && g_folder.linked_unnamed)) return 0;
  // A flush of the folder writes its names, and where there is a journal
  // the link counts of files named without a name go with them. Without
  // one, only a flush of the whole file system writes those: the last
  // flush is one, so that a run that ends well leaves them on the disk.
  int e = 0;
  bool whole = last && g_folder.linked_unnamed;
  if (whole && g_host_calls.syncfs(g_folder.fd) != 0) e = HostErrno();
  if (!whole || e == ENOSYS)
    e = g_host_calls.fsync(g_folder.fd) == 0 ? 0 : HostErrno();
  // Some file systems cannot flush a folder; the names stand anyway.
  if (e == EINVAL || e == EROFS) e = 0;
  if (e == 0) g_folder.named_any = false;
  if (e == 0 && whole) g_folder.linked_unnamed = false;
  return e;
}

void HostForgetFolder() {
  // No file is left being made on a thread, nor a batch in flight: the
  // split waits for both at every end. No name on a stop's list is left
  // to the folder's descriptor once it is closed.
  if (g_folder.fd >= 0) HostStopDropIn(g_folder.fd);
  if (g_folder.fd >= 0) g_host_calls.close(g_folder.fd);
  g_folder = Folder();
}
