// A few threads that take numbered pieces of work from one queue, for the
// new files of a split that can be made while the main thread reads the
// library and names the files before them. They never run a signal
// handler: signals are the main thread's, and a stop ends them with the
// process.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <vector>

#include "host/posix.h"

namespace {

constexpr int kMaxWorkers = 8;

struct Workers {
  pthread_t threads[kMaxWorkers];
  int count = 0;
  void (*work)(int item) = nullptr;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t queued = PTHREAD_COND_INITIALIZER;
  pthread_cond_t drained = PTHREAD_COND_INITIALIZER;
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
  pthread_mutex_lock(&w.lock);
  w.items.insert(w.items.end(), w.pending.begin(), w.pending.end());
  w.unfinished += static_cast<int>(w.pending.size());
  if (w.idle > 0) pthread_cond_broadcast(&w.queued);
  pthread_mutex_unlock(&w.lock);
  w.pending.clear();
}

Workers g_workers;

void* Work(void*) {
  Workers& w = g_workers;
  int taken[kHandful];
  pthread_mutex_lock(&w.lock);
  for (;;) {
    while (!w.ending && w.next == w.items.size()) {
      w.idle++;
      pthread_cond_wait(&w.queued, &w.lock);
      w.idle--;
    }
    if (w.ending) break;
    // A share of what waits, so that the others get theirs.
    size_t left = w.items.size() - w.next;
    size_t n = std::min(kHandful, (left + w.count - 1) / w.count);
    for (size_t i = 0; i < n; i++) taken[i] = w.items[w.next++];
    pthread_mutex_unlock(&w.lock);
    for (size_t i = 0; i < n; i++) w.work(taken[i]);
    pthread_mutex_lock(&w.lock);
    w.unfinished -= static_cast<int>(n);
    if (w.unfinished == 0) pthread_cond_broadcast(&w.drained);
  }
  pthread_mutex_unlock(&w.lock);
  return nullptr;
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
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  for (w.count = 0; w.count < count && w.count < kMaxWorkers; w.count++)
    if (pthread_create(&w.threads[w.count], nullptr, Work, nullptr) != 0) break;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
  pthread_mutex_lock(&w.lock);
  while (w.unfinished > 0) pthread_cond_wait(&w.drained, &w.lock);
  w.items.clear();
  w.next = 0;
  pthread_mutex_unlock(&w.lock);
}

void WorkersStop() {
  Workers& w = g_workers;
  if (w.count == 0) return;
  WorkersDrain();
  pthread_mutex_lock(&w.lock);
  w.ending = true;
  pthread_cond_broadcast(&w.queued);
  pthread_mutex_unlock(&w.lock);
  for (int i = 0; i < w.count; i++) pthread_join(w.threads[i], nullptr);
  w.count = 0;
}
