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

struct Slot {
  std::wstring temp;  // whole names
  std::wstring name;
  HANDLE handle = INVALID_HANDLE_VALUE;  // for the flushing thread
  int fd = -1;
  int error = 0;  // of its flush
  int stop = 0;  // the temporary name's entry on a stop's list
};

Slot g_slots[kHostSlots];

struct Folder {
  std::string path;  // ending in "/"
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool placed_any = false;
};

Folder g_folder;

// The batch being flushed; the flush sees only the handles taken for it.
struct Flight {
  int first = 0;
  int n = 0;
};

Flight g_flight;

std::wstring Whole(const std::string& name) {
  std::wstring wide;
  HostSystemPath(g_folder.path + name, &wide);
  return wide;
}

}  // namespace

// Windows has no unnamed files: every new file is named from the start,
// under a temporary name that the split makes.
int HostOpenFolder(const std::string& path, const std::string&, bool,
                   HostFileSystem* kind) {
  *kind = HostFileSystem::kOther;
  if (g_folder.handle != INVALID_HANDLE_VALUE)
    g_host_calls.CloseHandle(g_folder.handle);
  g_folder = Folder();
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

int HostCreateInFolder(int slot, const std::string& name,
                       const std::string& temp, unsigned, int* fd) {
  if (temp.empty()) return kHostNeedsName;
  Slot& s = g_slots[slot];
  // Named for a stop before it exists, so that a break in between leaves
  // nothing; others may delete it, so that a break can while it is open.
  HostLockDoomed();
  s.temp = Whole(temp);
  s.name = Whole(name);
  HostStopDrop(s.stop);
  s.stop = HostStopAdd(-1, g_folder.path + temp);
  if (s.stop == 0) {
    HostUnlockDoomed();
    return ERROR_FILENAME_EXCED_RANGE;
  }
  HANDLE h = g_host_calls.CreateFileW(
      s.temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
      FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  int e = h == INVALID_HANDLE_VALUE ? HostLastError() : 0;
  if (e != 0) {
    HostStopDrop(s.stop);
    s.stop = 0;
  }
  HostUnlockDoomed();
  if (e != 0) return e;
  s.fd = HostAddHandle(h, g_folder.path + temp);
  *fd = s.fd;
  return 0;
}

// Always by name: the file is closed before it moves.
bool HostNeedsOpenToPlace(int) { return false; }

// A new file has its folder's access rules from the start.
int HostFinishInFolder(int) { return 0; }

void HostFlushBegin(int first, int n) {
  for (int i = first; i < first + n; i++) {
    Slot& s = g_slots[i];
    s.error = 0;
    s.handle = HostHandle(s.fd);
  }
  g_flight.first = first;
  g_flight.n = n;
}

void HostFlushBatch() {
  for (int i = g_flight.first; i < g_flight.first + g_flight.n; i++) {
    Slot& s = g_slots[i];
    if (s.error == 0 && !g_host_calls.FlushFileBuffers(s.handle))
      s.error = HostLastError();
  }
}

void HostFlushEnd(int* errors) {
  for (int i = 0; i < g_flight.n; i++) errors[i] = g_slots[g_flight.first + i].error;
}

void HostQuietThreadBegin() {}
void HostQuietThreadEnd() {}

int HostPlaceInFolder(int slot) {
  Slot& s = g_slots[slot];
  int e = 0;
  // Without MOVEFILE_REPLACE_EXISTING the move fails if the name is
  // taken, even by a file that appeared a moment ago; written through, the
  // name is on the disk when the call returns. A break waits for it.
  HostLockDoomed();
  if (!g_host_calls.MoveFileExW(s.temp.c_str(), s.name.c_str(),
                                MOVEFILE_WRITE_THROUGH))
    e = HostLastError();
  if (e == 0) {
    HostStopDrop(s.stop);
    s.stop = 0;
  }
  HostUnlockDoomed();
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

// Windows makes every new file on the caller's thread, and flushes each
// by itself: a creation there is costly in ways that threads have not
// been measured to help.
void HostUseFolder(const HostFolderUse&) {}

bool HostMakesAside() { return false; }

void HostMakeAside(int, const std::string&, unsigned, const void*, size_t) {}

void HostMakeInSlot(int) {}

void HostCollectMade(int, int n, HostMade* made) {
  for (int i = 0; i < n; i++) made[i] = HostMade();
}

