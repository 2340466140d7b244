// The folder a split writes into, on a POSIX host: held by its descriptor
// from start to end, so that a folder or a link swapped in meanwhile
// cannot send a file elsewhere. Here: the folder opened, what stood in it
// by names in capitals and the names the split has made, the lookups in
// it, and what a stop and the end of a run let go.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/host.h"
#include "host/posix.h"
#include "host/folder-posix.h"
#include "host/stops.h"

int g_folder_fd = -1;
Folder g_folder;

namespace {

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

}  // namespace

int HostOpenFolder(const std::string& path, const std::string& acl,
                   bool unnamed, HostFileSystem* kind) {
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
  g_folder.by_descriptor = true;
  g_folder.unnamed =
      unnamed && (MayLinkDescriptors() || ProcIsTheKernels());
  *kind = FileSystemOf(f);
  // A default list takes the umask's place for files made here, and
  // hands its entries on to them.
  g_folder.inherits = fgetxattr(f, "system.posix_acl_default", nullptr, 0) > 0;
  mode_t mask = ::umask(0);
  ::umask(mask);
  g_folder.umask = mask & 0777;
  g_folder_fd = f;
  ReserveDescriptors(f);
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
  std::string capitals = Capitals(name);
  auto it = g_folder.entries.find(capitals);
  if (it != g_folder.entries.end()) return Pick(it->second, name, match);
  if (!afresh) return HostInFolder::kAbsent;
  FolderEntries same;
  ReadFolderEntries(g_folder_fd, &capitals, &same);
  return Pick(same[capitals], name, match);
}

int HostOpenInFolder(const std::string& match, int* fd) {
  return HostOpenExistingAt(g_folder_fd, match, fd);
}

HostStatus HostStatInFolder(const std::string& match) {
  struct stat st;
  if (fstatat(g_folder_fd, match.c_str(), &st, 0) != 0) return HostStatus();
  return StatusFrom(st);
}

void HostForgetFolder() {
  // No file is left being made aside, nor a batch in flight: the split
  // waits for both at every end. No name on a stop's list is left to the
  // folder's descriptor once it is closed.
  if (g_folder_fd >= 0) HostStopDropIn(g_folder_fd);
  if (g_folder_fd >= 0) g_host_calls.close(g_folder_fd);
  g_folder_fd = -1;
  g_folder = Folder();
}

