// A file's owner, permission bits, access list and lease on a POSIX host.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "host/calls.h"
#include "host/host.h"
#include "host/posix.h"

bool HostCannotStore(int error) {
  return error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

int HostSetPermissions(int fd, unsigned permissions) {
  if (g_host_calls.fchmod(fd, static_cast<mode_t>(permissions)) == 0) return 0;
  int e = HostErrno();
  return HostCannotStore(e) ? 0 : e;
}

namespace {

constexpr const char* kAclName = "system.posix_acl_access";

// An entry's value as the list that getxattr gives; empty when none.
template <typename Get>
std::string ReadAcl(Get get) {
  char value[4096];
  ssize_t n = get(value, sizeof value);
  if (n <= 0) return std::string();
  return std::string(value, static_cast<size_t>(n));
}

}  // namespace

std::string HostAclOf(int fd) {
  return ReadAcl([&](char* v, size_t n) { return fgetxattr(fd, kAclName, v, n); });
}

std::string HostAclAt(const std::string& path) {
  return ReadAcl(
      [&](char* v, size_t n) { return getxattr(path.c_str(), kAclName, v, n); });
}

int HostSetAcl(int fd, const std::string& acl) {
  if (acl.empty()) return 0;
  if (g_host_calls.fsetxattr(fd, kAclName, acl.data(), acl.size(), 0) == 0) return 0;
  return HostErrno();
}

// The bits say that here.
std::string HostOwnerOnlyAcl() { return std::string(); }

int HostDropAcl(int fd) {
  if (g_host_calls.fremovexattr(fd, kAclName) == 0) return 0;
  int e = HostErrno();
  return e == ENODATA || HostCannotStore(e) ? 0 : e;
}

void HostHoldForReading(int fd, const std::string& path) {
  // A lease is for a file that nobody, this process included, has open
  // to write: the descriptor is swapped for a read-only one of the same
  // file, if its name still leads to it.
  int mode = fcntl(fd, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return;
  int ro = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (ro < 0) return;
  struct stat a, b;
  if (fstat(fd, &a) == 0 && fstat(ro, &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && lseek(ro, at, SEEK_SET) == at) dup3(ro, fd, O_CLOEXEC);
  }
  close(ro);
}

int HostSetOwner(int fd, uint32_t owner, uint32_t group) {
  if (g_host_calls.fchown(fd, static_cast<uid_t>(owner),
                         static_cast<gid_t>(group)) == 0)
    return 0;
  // An ordinary user may still give the file a group of their own.
  if (g_host_calls.fchown(fd, static_cast<uid_t>(-1),
                         static_cast<gid_t>(group)) == 0)
    return 0;
  return HostErrno();
}

unsigned HostNewFilePermissions() { return 0666u & ~Umask(); }
