// A few threads that make the small new files of a split aside, from
// their bytes held in memory, while the main thread reads the library and
// names the files before them: they take slots from one queue, and the
// host makes each slot's file. They never run a signal handler: signals
// are the main thread's, and a stop ends them with the process.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <cstring>
#include <memory>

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
    for (size_t i = 0; i < n; i++) HostMakeInSlot(taken[i]);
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

void StartMaking(int count) {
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
  HostQuietThreadBegin();
  for (w.count = 0; w.count < count && w.count < kMaxWorkers; w.count++)
    w.threads[w.count] = std::thread(Work);
  HostQuietThreadEnd();
}

bool MakingAside() { return g_workers.count > 0; }

void MakeAside(int slot, const std::string& name, unsigned permissions,
               const void* bytes, size_t n) {
  Workers& w = g_workers;
  if (w.arena_used + n > kArenaBytes) WorkersDrain();
  unsigned char* at = w.arena.get() + w.arena_used;
  memcpy(at, bytes, n);
  w.arena_used += n;
  HostMakeAside(slot, name, permissions, at, n);
  w.pending.push_back(slot);
  if (w.pending.size() >= kHandful) HandPending(w);
}

void CollectAside(int first, int n, HostMade* made) {
  if (g_workers.count > 0) WorkersDrain();
  HostCollectMade(first, n, made);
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
  for (int i = 0; i < w.count; i++) w.threads[i].join();
  w.count = 0;
}
