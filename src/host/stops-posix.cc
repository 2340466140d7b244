// The list of files that a stop removes, on a POSIX host: what a signal
// handler reads is in plain arrays, each name ready to be removed
// relative to its folder's descriptor. A split's temporary names are
// short; a merge's is beside its target, which may be far down, and has
// the one long entry.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/stops.h"

namespace {

// Entry 1 is the long one; entries 2 on are short, one for each new file
// of a split and one for a merge's temporary file beside its target.
constexpr int kShortEntries = kHostStopFiles + 1;
constexpr int kEntries = kShortEntries + 2;  // and 0, which is none
constexpr size_t kShortRoom = 64;
constexpr int kLong = 1;

char g_long[4096];
char g_short[kShortEntries][kShortRoom];
int g_dir[kEntries];
volatile sig_atomic_t g_live[kEntries];
// Entries below this one have been used: a stop looks at those alone.
volatile sig_atomic_t g_top = kLong + 1;

// Not read at a stop.
bool g_held[kEntries];
int g_free[kShortEntries];
int g_free_count = 0;
int g_fresh = kLong + 1;  // the first short entry never used

char* Room(int entry) { return entry == kLong ? g_long : g_short[entry - 2]; }

}  // namespace

int HostStopAdd(int dir, const std::string& name) {
  int entry = 0;
  if (name.size() < kShortRoom) {
    if (g_free_count > 0) entry = g_free[--g_free_count];
    else if (g_fresh < kEntries) entry = g_fresh++;
  } else if (name.size() < sizeof g_long && !g_held[kLong]) {
    entry = kLong;
  }
  if (entry == 0) return 0;
  g_held[entry] = true;
  memcpy(Room(entry), name.data(), name.size());
  Room(entry)[name.size()] = '\0';
  g_dir[entry] = dir;
  // The name is whole before a handler can see the entry.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (entry >= g_top) g_top = entry + 1;
  g_live[entry] = 1;
  return entry;
}

void HostStopDrop(int entry) {
  if (entry <= 0 || !g_held[entry]) return;
  g_live[entry] = 0;
  g_held[entry] = false;
  if (entry != kLong) g_free[g_free_count++] = entry;
}

void HostStopDropIn(int dir) {
  for (int i = kLong; i < g_top; i++)
    if (g_held[i] && g_dir[i] == dir) HostStopDrop(i);
}

void HostStopRemoveAll() {
  for (int i = kLong; i < g_top; i++) {
    if (!g_live[i]) continue;
    unlinkat(g_dir[i], Room(i), 0);
    g_live[i] = 0;
  }
}
