// The list of files that a stop removes, on Windows: walked by the break
// handler on a thread of its own, always under the lock of win32.h, so
// its names may be the system's own strings.
#include <string>

#include "host/host.h"
#include "host/stops.h"
#include "host/win32.h"

namespace {

// One entry for each new file of a split and one for a merge's
// temporary file; entry 0 is none.
constexpr int kEntries = kHostStopFiles + 2;

std::wstring g_name[kEntries];
bool g_live[kEntries];
bool g_held[kEntries];
int g_top = 1;  // entries below this one have been used

}  // namespace

int HostStopAdd(int, const std::string& name) {
  int entry = 1;
  while (entry < kEntries && g_held[entry]) entry++;
  if (entry == kEntries || !HostSystemPath(name, &g_name[entry])) return 0;
  g_held[entry] = g_live[entry] = true;
  if (entry >= g_top) g_top = entry + 1;
  return entry;
}

void HostStopDrop(int entry) {
  if (entry <= 0) return;
  g_held[entry] = g_live[entry] = false;
}

void HostStopRemoveAll() {
  for (int i = 1; i < g_top; i++) {
    // Still open, the file goes when the process's handles close.
    if (g_live[i]) DeleteFileW(g_name[i].c_str());
    g_live[i] = false;
  }
}
