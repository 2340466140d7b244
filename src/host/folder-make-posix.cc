// The new files of a split, on a POSIX host: made without a name where
// the file system can (O_TMPFILE), so that nothing of them is ever seen,
// and under a temporary name beside their own where it cannot; small ones
// made aside, on the writer's threads, from bytes it holds.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/calls.h"
#include "host/host.h"
#include "host/posix.h"
#include "host/folder-posix.h"
#include "host/stops.h"

namespace {

// Takes `slot` for the new file `name`, before anything of it is made:
// nothing of it to remove at a stop yet, and the slots that a stop looks
// at reach it.
void Claim(Slot& s, int slot, const std::string& name) {
  HostStopDrop(s.stop);
  s.stop = 0;
  s.temp[0] = s.source[0] = '\0';
  CopyName(s.name, sizeof s.name, name);
  if (slot >= g_slots_used) g_slots_used = slot + 1;
}

// The file of `s` is being made: it is to get `permissions` less the
// umask.
void NoteMaking(Slot& s, unsigned permissions) {
  s.bits = permissions & ~g_folder.umask & 0777;
}

// Unseen until placed, a file without a name may have its final bits at
// once; with a list of access to come, only its owner's until then.
mode_t UnnamedMode(unsigned permissions) {
  return static_cast<mode_t>(permissions &
                             (g_folder.acl.empty() ? 0777 : 0700));
}

}  // namespace

// Files are made aside where they are made without a name and threads
// pay; a file system that turns out to make none is told by a first one
// made here.
void ProbeMakingAside(int dir, int makers) {
  if (makers == 0 || !g_folder.unnamed) return;
  int probe = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) return;
  close(probe);
  g_folder.aside = true;
}

int HostCreateInFolder(int slot, const std::string& name,
                       const std::string& temp, unsigned permissions,
                       int* fd) {
  Slot& s = g_slots[slot];
  Claim(s, slot, name);
  int f = -1;
  if (g_folder.unnamed && temp.empty()) {
    f = g_host_calls.make_unnamed(g_folder_fd, name.c_str(),
                                  UnnamedMode(permissions));
    if (f >= 0) {
      snprintf(s.source, sizeof s.source, "/proc/self/fd/%d", f);
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ||
               errno == ENOENT) {
      g_folder.unnamed = false;  // not on this file system
    } else {
      return HostErrno();
    }
  }
  if (f < 0) {
    if (temp.empty()) return kHostNeedsName;
    // Named for the stop before it exists, so that a break in between
    // leaves nothing; owner-only until it is whole.
    CopyName(s.temp, sizeof s.temp, temp);
    s.stop = HostStopAdd(g_folder_fd, s.temp);
    if (s.stop == 0) return ENAMETOOLONG;
    f = g_host_calls.openat(g_folder_fd, s.temp,
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f < 0) {
      int e = HostErrno();
      HostStopDrop(s.stop);
      s.stop = 0;
      return e;
    }
  }
  NoteMaking(s, permissions);
  s.fd = f;
  *fd = f;
  return 0;
}

bool HostNeedsOpenToPlace(int slot) { return g_slots[slot].source[0] != '\0'; }

int HostFinishInFolder(int slot) {
  const Slot& s = g_slots[slot];
  if (!g_folder.acl.empty()) {
    // The source's list, narrowed to its bits less the umask; where the
    // list cannot be given, the file stays its owner's alone.
    int e = HostSetAcl(s.fd, g_folder.acl);
    if (e != 0) return HostCannotStore(e) ? 0 : e;
  } else if (s.source[0] != '\0' || s.bits == 0600) {
    return 0;  // a file without a name has had its bits from the start
  }
  return HostSetPermissions(s.fd, s.bits);
}

bool HostMakesAside() { return g_folder.aside; }

void HostMakeAside(int slot, const std::string& name, unsigned permissions,
                   const void* bytes, size_t n) {
  Slot& s = g_slots[slot];
  Claim(s, slot, name);
  s.n = n;
  s.bytes = static_cast<const unsigned char*>(bytes);
  NoteMaking(s, permissions);
  s.mode = UnnamedMode(permissions);
  s.fd = -1;
  s.created = false;
  s.made_error = 0;
  s.aside = true;
}

void HostCollectMade(int first, int n, HostMade* made) {
  for (int i = 0; i < n; i++) {
    Slot& s = g_slots[first + i];
    made[i] = HostMade();
    if (!s.aside) continue;
    s.aside = false;
    made[i].aside = true;
    made[i].created = s.created;
    made[i].fd = s.fd;
    made[i].error = s.made_error;
  }
}

// On a thread of the caller's: the file of `slot`, made without a name,
// its bytes written and its bits or list of access given. Only this slot
// is touched until it is collected.
void HostMakeInSlot(int slot) {
  Slot& s = g_slots[slot];
  int f = g_host_calls.make_unnamed(g_folder_fd, s.name, s.mode);
  if (f < 0) {
    s.made_error = HostErrno();
    return;
  }
  s.fd = f;
  s.created = true;
  snprintf(s.source, sizeof s.source, "/proc/self/fd/%d", f);
  const unsigned char* at = s.bytes;
  for (size_t left = s.n; left > 0;) {
    ssize_t w = g_host_calls.write(f, at, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      s.made_error = w < 0 ? HostErrno() : EIO;
      return;
    }
    at += w;
    left -= static_cast<size_t>(w);
  }
  s.made_error = HostFinishInFolder(slot);
}
