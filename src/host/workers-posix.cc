// A few threads that take numbered pieces of work from one queue, for the
// new files of a split that can be made while the main thread reads the
// library and names the files before them. They never run a signal
// handler: signals are the main thread's, and a stop ends them with the
// process.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/posix.h"

namespace {

constexpr int kMaxWorkers = 8;

struct Workers {
  std::thread threads[kMaxWorkers];
  int count = 0;
  void (*work)(int item) = nullptr;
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
};

constexpr size_t kHandful = 32;

// Hands the pending items over, waking threads that wait for them.
void HandOver(Workers& w) {
  if (w.pending.empty()) return;
  {
    std::lock_guard<std::mutex> held(w.lock);
    w.items.insert(w.items.end(), w.pending.begin(), w.pending.end());
    w.unfinished += static_cast<int>(w.pending.size());
    if (w.idle > 0) w.queued.notify_all();
  }
  w.pending.clear();
}

Workers g_workers;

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
    for (size_t i = 0; i < n; i++) w.work(taken[i]);
    held.lock();
    w.unfinished -= static_cast<int>(n);
    if (w.unfinished == 0) w.drained.notify_all();
  }
}

}  // namespace

int WorkersStart(int count, void (*work)(int item)) {
  Workers& w = g_workers;
  w.work = work;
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
  return w.count;
}

void WorkersQueue(int item) {
  Workers& w = g_workers;
  w.pending.push_back(item);
  if (w.pending.size() >= kHandful) HandOver(w);
}

void WorkersDrain() {
  Workers& w = g_workers;
  HandOver(w);
  std::unique_lock<std::mutex> held(w.lock);
  while (w.unfinished > 0) w.drained.wait(held);
  w.items.clear();
  w.next = 0;
}

void WorkersStop() {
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
