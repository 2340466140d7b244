// The open files a split may hold, on a POSIX host: the limit raised
// toward its hard limit, and the table of descriptors grown at once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "host/host.h"
#include "host/posix.h"

namespace {

// Numbers below this the process may give descriptors, up to `want`:
// within the limit, which is raised toward its hard limit first when
// `raise` says so; 0 when the limit cannot be read.
int DescriptorTop(rlim_t want, bool raise) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (raise && limit.rlim_cur < want && limit.rlim_max > limit.rlim_cur) {
    struct rlimit raised = limit;
    raised.rlim_cur = std::min(limit.rlim_max, want);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > want
             ? static_cast<int>(want)
             : static_cast<int>(limit.rlim_cur);
}

}  // namespace

// Grows the table of descriptors at once to hold a split's files, while
// the process has one thread: grown later, with threads that share it,
// each step waits for every processor to pass a quiet point, some tens of
// milliseconds.
void ReserveDescriptors(int dir, int want) {
  if (want <= 0) return;
  int last = DescriptorTop(static_cast<rlim_t>(want), false) - 1;
  if (last <= dir || fcntl(last, F_GETFD) >= 0 || errno != EBADF) return;
  if (dup2(dir, last) == last) close(last);
}

int HostRaiseFileLimit(int want) {
  int top = DescriptorTop(static_cast<rlim_t>(want), true);
  if (top == 0) return 16;
  // New descriptors take the lowest numbers free: those below the limit
  // that a parent left open are not free. /proc lists the open ones at
  // once; without it each number is asked.
  if (DIR* d = opendir("/proc/self/fd")) {
    int open_below = 0;
    int own = dirfd(d);  // open only while the listing is read
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd < top && fd != own) open_below++;
    }
    closedir(d);
    return top - open_below;
  }
  int free = 0;
  for (int fd = 0; fd < top; fd++)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) free++;
  return free;
}
