// The makers: a few threads that make the small new files of a split from
// their bytes held in memory, while the main thread reads the library and
// names the files before them. They take files from one queue, and make
// each without a name, write it and give it its bits, writing what became
// of it into its NewFile. They never run a signal handler: signals are
// the main thread's, and a stop ends them with the process.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "split/writer.h"
#include "support/fileops.h"

namespace {

constexpr int kMostMakers = 8;

// Bytes of new files held for the makers at once; past that, the main
// thread waits until they have written what they hold.
constexpr size_t kHeldBytes = size_t{8} << 20;

// Files are handed over a handful at a time, so that a maker is woken,
// and the lock taken, once for several.
constexpr size_t kHandful = 32;

// A file for a maker to make, and its bytes in the pool's memory. Only
// the maker that takes it touches the file until WaitForMakers.
struct Job {
  NewFile* file = nullptr;
  const unsigned char* bytes = nullptr;
  size_t n = 0;
};

struct Pool {
  std::thread threads[kMostMakers];
  int count = 0;
  // Each maker's removed folder to make its files in, or -1 for the
  // split's own; taken in turn as the makers start.
  int folders[kMostMakers];
  int started = 0;
  unsigned permissions = 0;
  std::mutex lock;
  std::condition_variable queued;
  std::condition_variable drained;
  std::vector<Job> jobs;
  size_t next = 0;      // the first job no maker has taken
  int unfinished = 0;   // jobs handed over and not yet done
  int idle = 0;         // makers waiting for jobs
  bool ending = false;
  std::vector<Job> pending;  // not yet handed over
  // The bytes of the files queued, until they are written; taken as the
  // makers fill it, page by page, not all at once.
  std::unique_ptr<unsigned char[]> held;
  size_t held_used = 0;
};

// Never destroyed: makers left waiting at the process's end are no one's
// to join.
Pool& g_pool = *new Pool;

// On a maker's thread: the file made without a name in `dir`, its bytes
// written and its bits or list of access given.
void Make(const Job& job, int dir) {
  NewFile& f = *job.file;
  int e = HostMakeUnnamed(f.file.name, g_pool.permissions, &f.file.fd, dir);
  if (e != 0) {
    f.error = e;
    return;
  }
  f.created = true;
  const unsigned char* at = job.bytes;
  for (size_t left = job.n; left > 0;) {
    size_t put = 0;
    e = HostWrite(f.file.fd, at, left, &put);
    if (e == 0 && put == 0) e = EIO;
    if (e != 0) {
      f.error = e;
      return;
    }
    at += put;
    left -= put;
  }
  f.error = HostFinishNew(f.file.fd, g_pool.permissions, true);
}

// Hands the pending jobs over, waking makers that wait for them.
void HandPending(Pool& p) {
  if (p.pending.empty()) return;
  {
    std::lock_guard<std::mutex> held(p.lock);
    p.jobs.insert(p.jobs.end(), p.pending.begin(), p.pending.end());
    p.unfinished += static_cast<int>(p.pending.size());
    if (p.idle > 0) p.queued.notify_all();
  }
  p.pending.clear();
}

void RunMaker() {
  Pool& p = g_pool;
  Job taken[kHandful];
  std::unique_lock<std::mutex> held(p.lock);
  const int dir = p.folders[p.started++];
  for (;;) {
    while (!p.ending && p.next == p.jobs.size()) {
      p.idle++;
      p.queued.wait(held);
      p.idle--;
    }
    if (p.ending) break;
    // A share of what waits, so that the others get theirs.
    size_t left = p.jobs.size() - p.next;
    size_t n = std::min(kHandful, (left + p.count - 1) / p.count);
    for (size_t i = 0; i < n; i++) taken[i] = p.jobs[p.next++];
    held.unlock();
    for (size_t i = 0; i < n; i++) Make(taken[i], dir);
    held.lock();
    p.unfinished -= static_cast<int>(n);
    if (p.unfinished == 0) p.drained.notify_all();
  }
}

void Drain(Pool& p) {
  HandPending(p);
  std::unique_lock<std::mutex> held(p.lock);
  while (p.unfinished > 0) p.drained.wait(held);
  p.jobs.clear();
  p.next = 0;
  p.held_used = 0;
}

}  // namespace

namespace {

// A maker's removed folder, made under a temporary name like any other
// of the tool's, so that one that a crash left is known for the tool's
// at a glance; -1 where none can be had.
int OpenRemovedFolder() {
  int fd = -1;
  CreateUnderTempName("", "TORVAX", [&fd](const std::string& name) {
    return HostOpenRemovedFolder(name, &fd);
  });
  return fd;
}

}  // namespace

void StartMakers(int count, bool own_folders) {
  StopMakers();
  Pool& p = g_pool;
  if (!p.held) p.held.reset(new unsigned char[kHeldBytes]);
  p.held_used = 0;
  p.permissions = g_writer.permissions;
  p.ending = false;
  p.jobs.clear();
  p.pending.clear();
  p.next = 0;
  p.unfinished = 0;
  p.idle = 0;
  p.started = 0;
  // As many as the system gives, up to `count`, and where they want
  // folders of their own, as many as the host gives; with none, every
  // file is made on the main thread.
  p.count = 0;
  while (p.count < count && p.count < kMostMakers) {
    int& folder = p.folders[p.count];
    folder = own_folders ? OpenRemovedFolder() : -1;
    if (own_folders && folder < 0) break;
    if (!StartThread(p.threads[p.count], RunMaker)) {
      if (folder >= 0) HostClose(folder);
      break;
    }
    p.count++;
  }
}

bool HaveMakers() { return g_pool.count > 0; }

void GiveToMakers(NewFile& file, const void* bytes, size_t n) {
  Pool& p = g_pool;
  if (p.held_used + n > kHeldBytes) Drain(p);
  unsigned char* at = p.held.get() + p.held_used;
  memcpy(at, bytes, n);
  p.held_used += n;
  p.pending.push_back(Job{&file, at, n});
  if (p.pending.size() >= kHandful) HandPending(p);
}

void WaitForMakers() {
  if (g_pool.count > 0) Drain(g_pool);
}

void StopMakers() {
  Pool& p = g_pool;
  if (p.count == 0) return;
  Drain(p);
  {
    std::lock_guard<std::mutex> held(p.lock);
    p.ending = true;
    p.queued.notify_all();
  }
  for (int i = 0; i < p.count; i++) {
    p.threads[i].join();
    if (p.folders[i] >= 0) HostClose(p.folders[i]);
  }
  p.count = 0;
}
