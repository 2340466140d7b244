// A few threads that make the small new files of a split aside, from
// their bytes held in memory, while the main thread reads the library and
// names the files before them: they take slots from one queue, and make
// each slot's file without a name, write it and give it its bits. They
// never run a signal handler: signals are the main thread's, and a stop
// ends them with the process.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "host/host.h"
#include "support/newfiles-batch.h"

namespace {

constexpr int kMaxWorkers = 8;

// Bytes of new files held for the threads at once; past that, the caller
// waits until they have written what they hold.
constexpr size_t kArenaBytes = size_t{8} << 20;

struct Workers {
  std::thread threads[kMaxWorkers];
  int count = 0;
  // Each thread's place to make its files in, from the host, or -1 for
  // the folder's own; taken in turn as the threads start.
  int places[kMaxWorkers];
  int placed = 0;
  std::mutex lock;
  std::condition_variable queued;
  std::condition_variable drained;
  std::vector<int> items;
  size_t next = 0;      // the first item no thread has taken
  int unfinished = 0;   // items handed over and not yet done
  int idle = 0;         // threads waiting for items
  bool ending = false;
  // Items queued but not yet handed over: they go a handful at a time, so
  // that a thread is woken, and the lock taken, once for several.
  std::vector<int> pending;
  // The bytes of the files queued, until they are written; taken as the
  // threads fill it, page by page, not all at once.
  std::unique_ptr<unsigned char[]> arena;
  size_t arena_used = 0;
};

constexpr size_t kHandful = 32;

// A slot's file to be made aside: its name and bytes (in the arena) until
// it is made; then what became of it. Only the thread that takes the
// slot touches it until it is collected.
struct Aside {
  std::string name;
  unsigned permissions = 0;
  const unsigned char* bytes = nullptr;
  size_t n = 0;
  Made made;
};

// One for each slot, once threads make a file: made whole at once, since
// the threads hold on to theirs while more are handed over.
std::vector<Aside> g_aside;

// On a thread of the writer's: the file of `slot`, made without a name,
// its bytes written and its bits or list of access given.
void MakeInSlot(int slot, int place) {
  Aside& a = g_aside[slot];
  Made& made = a.made;
  int e = HostMakeUnnamed(a.name, a.permissions, &made.fd, place);
  if (e != 0) {
    made.error = e;
    return;
  }
  made.created = true;
  const unsigned char* at = a.bytes;
  for (size_t left = a.n; left > 0;) {
    size_t put = 0;
    e = HostWrite(made.fd, at, left, &put);
    if (e == 0 && put == 0) e = EIO;
    if (e != 0) {
      made.error = e;
      return;
    }
    at += put;
    left -= put;
  }
  made.error = HostFinishNew(made.fd, a.permissions, true);
}

// Hands the pending items over, waking threads that wait for them.
void HandPending(Workers& w) {
  if (w.pending.empty()) return;
  {
    std::lock_guard<std::mutex> held(w.lock);
    w.items.insert(w.items.end(), w.pending.begin(), w.pending.end());
    w.unfinished += static_cast<int>(w.pending.size());
    if (w.idle > 0) w.queued.notify_all();
  }
  w.pending.clear();
}

// Never destroyed: threads left waiting at the process's end are no
// one's to join.
Workers& g_workers = *new Workers;

void Work() {
  Workers& w = g_workers;
  int taken[kHandful];
  std::unique_lock<std::mutex> held(w.lock);
  const int place = w.places[w.placed++];
  for (;;) {
    while (!w.ending && w.next == w.items.size()) {
      w.idle++;
      w.queued.wait(held);
      w.idle--;
    }
    if (w.ending) break;
    // A share of what waits, so that the others get theirs.
    size_t left = w.items.size() - w.next;
    size_t n = std::min(kHandful, (left + w.count - 1) / w.count);
    for (size_t i = 0; i < n; i++) taken[i] = w.items[w.next++];
    held.unlock();
    for (size_t i = 0; i < n; i++) MakeInSlot(taken[i], place);
    held.lock();
    w.unfinished -= static_cast<int>(n);
    if (w.unfinished == 0) w.drained.notify_all();
  }
}

void WorkersDrain() {
  Workers& w = g_workers;
  HandPending(w);
  std::unique_lock<std::mutex> held(w.lock);
  while (w.unfinished > 0) w.drained.wait(held);
  w.items.clear();
  w.next = 0;
  w.arena_used = 0;
}

}  // namespace

void StartMaking(int count, bool own_places) {
  StopMaking();
  Workers& w = g_workers;
  if (!w.arena) w.arena.reset(new unsigned char[kArenaBytes]);
  w.arena_used = 0;
  w.ending = false;
  w.items.clear();
  w.pending.clear();
  w.next = 0;
  w.unfinished = 0;
  w.idle = 0;
  w.placed = 0;
  // As many as the system gives, up to `count`, and where they want places
  // of their own, as many as the host gives; with none, every file is
  // made on the caller's thread.
  w.count = 0;
  while (w.count < count && w.count < kMaxWorkers) {
    int& place = w.places[w.count];
    place = own_places ? HostOpenRemovedFolder() : -1;
    if (own_places && place < 0) break;
    if (!StartThread(w.threads[w.count], Work)) {
      if (place >= 0) HostClose(place);
      break;
    }
    w.count++;
  }
}

bool MakingAside() { return g_workers.count > 0; }

void MakeAside(int slot, const std::string& name, unsigned permissions,
               const void* bytes, size_t n) {
  Workers& w = g_workers;
  if (g_aside.empty()) g_aside.resize(kNewFileSlots);  // no thread holds one
  if (w.arena_used + n > kArenaBytes) WorkersDrain();
  unsigned char* at = w.arena.get() + w.arena_used;
  memcpy(at, bytes, n);
  w.arena_used += n;
  Aside& a = g_aside[slot];
  a.name = name;
  a.permissions = permissions;
  a.bytes = at;
  a.n = n;
  a.made = Made();
  a.made.aside = true;
  w.pending.push_back(slot);
  if (w.pending.size() >= kHandful) HandPending(w);
}

void CollectAside(int first, int n, Made* made) {
  if (g_workers.count > 0) WorkersDrain();
  for (int i = 0; i < n; i++) {
    if (g_aside.empty()) {  // no thread ever made one
      made[i] = Made();
      continue;
    }
    Made& mine = g_aside[first + i].made;
    made[i] = mine;
    mine = Made();
  }
}

void StopMaking() {
  Workers& w = g_workers;
  if (w.count == 0) return;
  WorkersDrain();
  {
    std::lock_guard<std::mutex> held(w.lock);
    w.ending = true;
    w.queued.notify_all();
  }
  for (int i = 0; i < w.count; i++) {
    w.threads[i].join();
    if (w.places[i] >= 0) HostClose(w.places[i]);
  }
  w.count = 0;
}
