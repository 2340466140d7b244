// The list of files that a stop removes, on Windows: walked by the break
// handler on a thread of its own, always under the lock of win32.h, so
// its names may be the system's own strings, and it grows, under that
// lock, as a split asks for more.
#include <string>
#include <vector>

#include "host/host.h"
#include "host/stops.h"
#include "host/win32.h"

namespace {

struct Entry {
  std::wstring name;
  bool live = false;
  bool held = false;
};

// Entry 0 is none.
std::vector<Entry> g_entries(1);
size_t g_top = 1;  // entries below this one have been used

}  // namespace

int HostStopAdd(int, const std::string& name) {
  HostLockStops();
  size_t entry = 1;
  while (entry < g_entries.size() && g_entries[entry].held) entry++;
  if (entry == g_entries.size()) g_entries.emplace_back();
  Entry& e = g_entries[entry];
  bool held = HostSystemPath(name, &e.name);
  if (held) {
    e.held = e.live = true;
    if (entry >= g_top) g_top = entry + 1;
  }
  HostUnlockStops();
  return held ? static_cast<int>(entry) : 0;
}

void HostStopDrop(int entry) {
  if (entry <= 0) return;
  HostLockStops();
  Entry& e = g_entries[static_cast<size_t>(entry)];
  e.held = e.live = false;
  HostUnlockStops();
}

void HostStopRemoveAll() {
  for (size_t i = 1; i < g_top; i++) {
    // Still open, the file goes when the process's handles close.
    if (g_entries[i].live) DeleteFileW(g_entries[i].name.c_str());
    g_entries[i].live = false;
  }
}
