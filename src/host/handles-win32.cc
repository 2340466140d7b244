// The table that gives each open Windows file the tool's own number.
#include <atomic>
#include <memory>

#include "host/win32.h"

namespace {

struct OpenSlot {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// Indexed by the tool's file number, in blocks that never move once made,
// so that a thread of the tool's may read the handle of a file it was
// given while the caller numbers new ones. As many numbers as a process
// may hold handles.
constexpr size_t kBlock = 1024;
constexpr size_t kBlocks = 16384;
std::unique_ptr<OpenSlot[]> g_blocks[kBlocks];
std::atomic<size_t> g_count{0};  // numbers given so far

OpenSlot* At(size_t fd) { return &g_blocks[fd / kBlock][fd % kBlock]; }

}  // namespace

int HostAddHandle(HANDLE handle) {
  size_t count = g_count.load();
  for (size_t i = 0; i < count; i++) {
    if (At(i)->handle == INVALID_HANDLE_VALUE) {
      *At(i) = {handle};
      return static_cast<int>(i);
    }
  }
  if (count == kBlock * kBlocks) return -1;
  std::unique_ptr<OpenSlot[]>& block = g_blocks[count / kBlock];
  if (!block) block.reset(new OpenSlot[kBlock]);
  *At(count) = {handle};
  g_count.store(count + 1);
  return static_cast<int>(count);
}

HANDLE HostHandle(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= g_count.load())
    return INVALID_HANDLE_VALUE;
  return At(static_cast<size_t>(fd))->handle;
}

void HostDropHandle(int fd) {
  if (HostHandle(fd) != INVALID_HANDLE_VALUE)
    *At(static_cast<size_t>(fd)) = OpenSlot();
}
