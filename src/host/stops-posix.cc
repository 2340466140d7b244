// The list of files that a stop removes, on a POSIX host: what a signal
// handler reads is in plain arrays, each name ready to be removed
// relative to its folder's descriptor. A split's temporary names are
// short; a merge's is beside its target, which may be far down, and has
// the one long entry. The short entries grow as a split asks for more,
// with every signal held while they move, so that a handler always finds
// them whole.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "host/host.h"
#include "host/stops.h"

namespace {

constexpr size_t kShortRoom = 64;
constexpr int kLong = 1;  // entry 0 is none

struct Entry {
  char name[kShortRoom];  // of a short entry
  int dir = -1;
  volatile sig_atomic_t live = 0;
  bool held = false;  // not read at a stop
  int next_free = 0;  // the next entry free for use again, 0 for none
};

// Room for a merge's entries before any split asks for more.
constexpr int kFirstRoom = 8;

char g_long[4096];
Entry g_first[kFirstRoom];
Entry* g_entries = g_first;
int g_room = kFirstRoom;
std::unique_ptr<Entry[]> g_grown;
// Entries below this one have been used: a stop looks at those alone.
volatile sig_atomic_t g_top = kLong + 1;

// Not read at a stop.
int g_free = 0;  // the last entry let go, and so on by next_free
int g_fresh = kLong + 1;  // the first short entry never used

char* Room(int entry) { return entry == kLong ? g_long : g_entries[entry].name; }

// Twice the room, the entries moved while no handler can run.
void Grow() {
  int room = 2 * g_room;
  std::unique_ptr<Entry[]> grown(new Entry[static_cast<size_t>(room)]);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  for (int i = 0; i < g_room; i++) {
    memcpy(grown[i].name, g_entries[i].name, kShortRoom);
    grown[i].dir = g_entries[i].dir;
    grown[i].live = g_entries[i].live;
    grown[i].held = g_entries[i].held;
    grown[i].next_free = g_entries[i].next_free;
  }
  g_entries = grown.get();
  g_room = room;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  g_grown = std::move(grown);
}

}  // namespace

int HostStopAdd(int dir, const std::string& name) {
  int entry = 0;
  if (name.size() < kShortRoom) {
    if (g_free != 0) {
      entry = g_free;
      g_free = g_entries[entry].next_free;
    } else {
      if (g_fresh == g_room) Grow();
      entry = g_fresh++;
    }
  } else if (name.size() < sizeof g_long && !g_entries[kLong].held) {
    entry = kLong;
  }
  if (entry == 0) return 0;
  g_entries[entry].held = true;
  memcpy(Room(entry), name.data(), name.size());
  Room(entry)[name.size()] = '\0';
  g_entries[entry].dir = dir;
  // The name is whole before a handler can see the entry.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (entry >= g_top) g_top = entry + 1;
  g_entries[entry].live = 1;
  return entry;
}

void HostStopDrop(int entry) {
  if (entry <= 0 || !g_entries[entry].held) return;
  g_entries[entry].live = 0;
  g_entries[entry].held = false;
  if (entry == kLong) return;
  g_entries[entry].next_free = g_free;
  g_free = entry;
}

void HostStopDropIn(int dir) {
  for (int i = kLong; i < g_top; i++)
    if (g_entries[i].held && g_entries[i].dir == dir) HostStopDrop(i);
}

void HostStopRemoveAll() {
  for (int i = kLong; i < g_top; i++) {
    if (!g_entries[i].live) continue;
    unlinkat(g_entries[i].dir, Room(i), 0);
    g_entries[i].live = 0;
  }
}
