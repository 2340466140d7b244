// The table that gives each open Windows file the tool's own number.
#include <string>
#include <vector>

#include "host/win32.h"

namespace {

struct OpenSlot {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path;
};

// Indexed by the tool's file number.
std::vector<OpenSlot> g_files;

}  // namespace

int HostAddHandle(HANDLE handle, const std::string& path) {
  for (size_t i = 0; i < g_files.size(); i++) {
    if (g_files[i].handle == INVALID_HANDLE_VALUE) {
      g_files[i] = {handle, path};
      return static_cast<int>(i);
    }
  }
  g_files.push_back({handle, path});
  return static_cast<int>(g_files.size() - 1);
}

HANDLE HostHandle(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= g_files.size())
    return INVALID_HANDLE_VALUE;
  return g_files[static_cast<size_t>(fd)].handle;
}

void HostDropHandle(int fd) {
  if (HostHandle(fd) != INVALID_HANDLE_VALUE)
    g_files[static_cast<size_t>(fd)] = OpenSlot();
}
