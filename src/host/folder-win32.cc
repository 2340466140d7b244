// The folder a split writes into, on Windows: held open from start to
// end without sharing its deletion, so that it can be neither renamed nor
// removed meanwhile. New files are made under a temporary name beside
// their own and take it once flushed, by a move that never replaces
// anything. The names given here are the files' own: a header's, as
// HostHeaderName reads it.
#include <string>

#include "host/calls.h"
#include "host/host.h"
#include "host/stops.h"
#include "host/win32.h"

namespace {

struct Folder {
  std::string path;  // ending in "/"
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool placed_any = false;
  std::string acl;  // the DACL new files take, where the library has one
};

Folder g_folder;

std::wstring Whole(const std::string& name) {
  std::wstring wide;
  HostSystemPath(g_folder.path + name, &wide);
  return wide;
}

}  // namespace

// Windows has no unnamed files: every new file is named from the start,
// under a temporary name that the split makes.
// Handles are no scarce resource on Windows: no room is made for them.
int HostOpenFolder(const std::string& path, const std::string& acl, bool,
                   int, std::string* file_system) {
  file_system->clear();
  if (g_folder.handle != INVALID_HANDLE_VALUE)
    g_host_calls.CloseHandle(g_folder.handle);
  g_folder = Folder();
  g_folder.acl = acl;
  std::wstring full;
  if (!HostFullName(path.empty() ? "." : path, &g_folder.path) ||
      !HostSystemPath(g_folder.path, &full))
    return ERROR_INVALID_NAME;
  if (g_folder.path.back() != '/') g_folder.path += '/';
  HANDLE h = g_host_calls.CreateFileW(full.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return HostLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    g_host_calls.CloseHandle(h);
    return ERROR_DIRECTORY;
  }
  g_folder.handle = h;
  return 0;
}

// Windows keeps no groups: every file is of the one group 0.
uint32_t HostNewFileGroup(const std::string&) { return 0; }

// Asked of the file system every time: the folder is read afresh anyway.
HostInFolder HostFindInFolder(const std::string& name, bool,
                              std::string* match) {
  // Looked up, never matched: a name that the system would take for a
  // pattern is refused unasked.
  if (HostNameIsReserved(name)) return HostInFolder::kAmbiguous;
  std::wstring whole = Whole(name);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(whole.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    *match = HostNarrow(found.cFileName);
    return HostInFolder::kFound;
  }
  return HostInFolder::kAbsent;
}

int HostOpenInFolder(const std::string& match, int* fd) {
  return HostOpenExisting(g_folder.path + match, fd);
}

HostStatus HostStatInFolder(const std::string& match) {
  return HostStat(g_folder.path + match);
}

// Windows has no files without a name.
int HostMakeUnnamed(const std::string&, unsigned, int*, int) {
  return kHostNeedsName;
}

int HostOpenRemovedFolder(const std::string&, int*) { return ERROR_NOT_SUPPORTED; }

bool HostProbeUnnamed() { return false; }

int HostMakeNamed(const std::string& temp, int* fd, int* stop) {
  // Named for a stop before it exists, so that a break in between leaves
  // nothing; others may delete it, so that a break can while it is open.
  std::wstring whole = Whole(temp);
  HostLockStops();
  *stop = HostStopAdd(-1, g_folder.path + temp);
  if (*stop == 0) {
    HostUnlockStops();
    return ERROR_FILENAME_EXCED_RANGE;
  }
  HANDLE h = g_host_calls.CreateFileW(
      whole.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
      FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  int e = h == INVALID_HANDLE_VALUE ? HostLastError() : 0;
  if (e != 0) {
    HostStopDrop(*stop);
    *stop = 0;
  }
  HostUnlockStops();
  if (e != 0) return e;
  *fd = HostAddHandle(h);
  return 0;
}

// A new file has its folder's access rules from the start.
// The library's own DACL, where it has one; else the folder's, which
// Windows gave the file.
int HostFinishNew(int fd, unsigned, bool) { return HostSetAcl(fd, g_folder.acl); }

// Each file by itself: Windows has no flush of a whole volume that an
// ordinary user may call.
bool HostFlushFiles(const int* fds, int n, bool, int* errors) {
  for (int i = 0; i < n; i++) {
    errors[i] = 0;
    if (!g_host_calls.FlushFileBuffers(HostHandle(fds[i])))
      errors[i] = HostLastError();
  }
  return false;
}

void HostQuietThreadBegin() {}
void HostQuietThreadEnd() {}

int HostNameUnnamed(int, const std::string&, bool) {
  return ERROR_NOT_SUPPORTED;
}

int HostNameTemp(const std::string& temp, const std::string& name, int stop) {
  std::wstring from = Whole(temp), to = Whole(name);
  int e = 0;
  // Without MOVEFILE_REPLACE_EXISTING the move fails if the name is
  // taken, even by a file that appeared a moment ago; written through, the
  // name is on the disk when the call returns. A break waits for it.
  HostLockStops();
  if (!g_host_calls.MoveFileExW(from.c_str(), to.c_str(),
                                MOVEFILE_WRITE_THROUGH))
    e = HostLastError();
  if (e == 0) HostStopDrop(stop);
  HostUnlockStops();
  if (e == 0) g_folder.placed_any = true;
  return e;
}

int HostFlushFolder(bool) {
  if (!g_folder.placed_any) return 0;
  // Every move was written through: nothing is left to flush.
  g_folder.placed_any = false;
  return 0;
}

// Handles are no scarce resource on Windows.
int HostRaiseFileLimit(int want) { return want; }
