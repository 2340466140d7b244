// The checked operations on open files, and the temporary file; those
// on names are in fileops-names.cc.
#include "support/fileops.h"

#include <cerrno>

#include "support/failure.h"
#include "support/names.h"

namespace {

// A file that is not open, or a read that met the end too soon.
constexpr int kNotOpen = EBADF;
constexpr int kShortRead = EIO;
constexpr int kNoSpace = ENOSPC;

// Copies fall back to plain reads and writes through this buffer.
constexpr size_t kFallbackChunk = 128 * 1024;
unsigned char g_copy_buffer[kFallbackChunk];

// For operations that must report a file that is not open; those that test IsOpen directly pass
// over one in silence.
bool Usable(const File& file) {
  if (IsOpen(file)) return true;
  RecordFailure(kNotOpen);
  return false;
}

// Gives the error back instead of recording it, so that ProbeOpen can ask without touching the
// status. The name is stored before anything can fail, so a message can still show it.
int OpenByName(File& file, const std::string& name,
               int (*opener)(const std::string&, int*) = HostOpenExisting) {
  file.name = name;
  HostName host = HostResolve(name);
  file.path = host.path;
  if (host.lookup != HostLookup::kFound) return ENOENT;
  return opener(host.path, &file.fd);
}

// Writes all n bytes, or records the failure and says so.
bool WriteAll(File& file, const void* buffer, size_t n) {
  const unsigned char* at = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    size_t put = 0;
    int e = HostWrite(file.fd, at, n, &put);
    // A write that succeeds but takes nothing would keep this loop going for ever, so it counts as
    // a full disk.
    if (e == 0 && put == 0) e = kNoSpace;
    if (e != 0) {
      RecordFailure(e);
      return false;
    }
    at += put;
    n -= put;
  }
  return true;
}

// Plain reads and writes of n bytes.
CopySide CopyByBuffer(File& in, File& out, int64_t n) {
  while (n > 0) {
    size_t want = kFallbackChunk;
    // Compared at 64 bits, so a large remainder is not cut to size_t first. 300,000 bytes go as
    // 131,072, 131,072 and 37,856.
    if (static_cast<uint64_t>(n) < want) want = static_cast<size_t>(n);
    size_t got = 0;
    if (int e = HostRead(in.fd, g_copy_buffer, want, &got)) {
      RecordFailure(e);
      return CopySide::kRead;
    }
    if (got == 0) {
      RecordFailure(kShortRead);
      return CopySide::kRead;
    }
    // Only this write's own failure is blamed on the writing side.
    if (!WriteAll(out, g_copy_buffer, got)) return CopySide::kWrite;
    n -= static_cast<int64_t>(got);
  }
  return CopySide::kNone;
}

CopySide Copy(File& in, File& out, int64_t n) {
  if (!Usable(in)) return CopySide::kRead;
  if (!Usable(out)) return CopySide::kWrite;
  // The kernel moves the bytes itself where it can; anything it refuses
  // or fails at goes on by plain reads and writes, which tell exactly
  // which side failed.
  constexpr size_t kKernelChunk = size_t{1} << 30;
  while (n > 0) {
    size_t want = kKernelChunk;
    if (static_cast<uint64_t>(n) < want) want = static_cast<size_t>(n);
    size_t moved = 0;
    int e = HostCopy(in.fd, out.fd, want, &moved);
    // Subtracted before the error is looked at: bytes that a failing call reports as moved must
    // not be asked for again by the fallback.
    n -= static_cast<int64_t>(moved);
    if (e != 0 || moved == 0) break;
  }
  if (n == 0) return CopySide::kNone;
  // Goes on from where both files now stand, with the remainder only.
  return CopyByBuffer(in, out, n);
}

}  // namespace

std::string DirPart(const std::string& path) {
  size_t slash = path.rfind('/');
  // The slash is kept, so a file name can be appended directly: "lib/a.mac" gives "lib/", and
  // "a.mac" gives an empty string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void OpenExisting(File& file, const std::string& name) {
  RecordFailure(OpenByName(file, name));
}

void OpenToRead(File& file, const std::string& name) {
  RecordFailure(OpenByName(file, name, HostOpenReading));
}

bool ProbeOpen(File& file, const std::string& name) {
  return OpenByName(file, name) == 0;
}

int CreateUnderTempName(const std::string& dir, const std::string& stem,
                        const std::function<int(const std::string&)>& create) {
  int e = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    e = create(TempName(dir, stem));
    if (!HostNameTaken(e)) break;
  }
  return e;
}

void CreateTemp(File& file, const std::string& beside,
                const std::string& stem) {
  RecordFailure(CreateUnderTempName(
      DirPart(beside), stem, [&file](const std::string& name) {
        // The path is set only once the file exists, so a failed attempt leaves the old one in
        // place.
        int e = HostCreateNew(name, &file.fd);
        if (e == 0) file.path = name;
        return e;
      }));
}

unsigned NewFilePermissions() { return HostNewFilePermissions(); }

void SetPermissions(File& file, unsigned permissions) {
  if (Usable(file)) RecordFailure(HostSetPermissions(file.fd, permissions));
}

std::string AclOf(const File& file) {
  return IsOpen(file) ? HostAclOf(file.fd) : std::string();
}

std::string AclAt(const std::string& path) { return HostAclAt(path); }

bool GiveAcl(File& file, const std::string& acl) {
  // False for an empty list as well: true means that a list was really set.
  return IsOpen(file) && !acl.empty() && HostSetAcl(file.fd, acl) == 0;
}

std::string OwnerOnlyAcl() { return HostOwnerOnlyAcl(); }

void DropAcl(File& file) {
  if (Usable(file)) RecordFailure(HostDropAcl(file.fd));
}

void KeepForReading(File& file) {
  if (IsOpen(file)) HostHoldForReading(file.fd, file.path);
}

void HoldLease(File& file) {
  if (IsOpen(file)) HostHoldLease(file.fd);
}

bool LeaseBroken(const File& file) {
  return IsOpen(file) && HostLeaseBroken(file.fd);
}

void TakeOwner(File& file, const HostStatus& replaced) {
  if (IsOpen(file) && replaced.exists)
    HostSetOwner(file.fd, replaced.owner, replaced.group);
}

// One read may give less than was asked, so it repeats until n bytes are in. After a failure the
// buffer may be only partly filled, so the status has to be checked before its contents are used.
void ReadExact(File& file, void* buffer, size_t n) {
  if (!Usable(file)) return;
  unsigned char* at = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    size_t got = 0;
    if (int e = HostRead(file.fd, at, n, &got)) return RecordFailure(e);
    if (got == 0) return RecordFailure(kShortRead);
    at += got;
    n -= got;
  }
}

// Meeting the end is no failure here, unlike in ReadExact. A count below n means either the end or
// a recorded error, and only the status tells them apart.
size_t ReadUpTo(File& file, void* buffer, size_t n) {
  if (!Usable(file)) return 0;
  unsigned char* at = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  while (total < n) {
    size_t got = 0;
    if (int e = HostRead(file.fd, at + total, n - total, &got)) {
      RecordFailure(e);
      break;
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

void WriteExact(File& file, const void* buffer, size_t n) {
  if (Usable(file)) WriteAll(file, buffer, n);
}

void Seek(File& file, int64_t position) {
  if (Usable(file)) RecordFailure(HostSeek(file.fd, position));
}

// A file that is not open gives 0, which is also a real position, so look at the status before
// relying on the value. Size behaves the same way.
int64_t Position(File& file) {
  int64_t position = 0;
  if (Usable(file)) RecordFailure(HostPosition(file.fd, &position));
  return position;
}

int64_t Size(File& file) {
  int64_t size = 0;
  if (Usable(file)) RecordFailure(HostSize(file.fd, &size));
  return size;
}

void Flush(File& file) {
  if (Usable(file)) RecordFailure(HostFlush(file.fd));
}

void Close(File& file) {
  if (!Usable(file)) return;
  RecordFailure(HostClose(file.fd));
  // Dropped even if closing failed: the system may give the same number to another file, which a
  // second close would then hit.
  file.fd = -1;
}

void Delete(File& file) { RecordFailure(HostDelete(file.path)); }

void Replace(File& file, const std::string& path) {
  int e = HostRename(file.path, path);
  if (e == 0) {
    HostStopDropInHand();
    file.path = path;
  }
  RecordFailure(e);
}

void PlaceNew(File& file, const std::string& path) {
  int e = HostLinkNew(file.path, path);
  if (e == 0) {
    HostStopDropInHand();
    file.path = path;
  }
  RecordFailure(e);
}

void LockToReplace(const std::string& path) { HostLockToReplace(path); }

HostStatus StatusOf(const File& file) {
  HostStatus status;
  // A failed query may have filled in some fields, so the whole status is put back to its default.
  if (IsOpen(file) && HostFileStatus(file.fd, &status) != 0)
    status = HostStatus();
  return status;
}

HostStatus StatusAt(const std::string& path) { return HostStat(path); }

bool Unchanged(const HostStatus& then, const HostStatus& now) {
  // Both must exist: a file missing both times is not "unchanged". One differing field is enough
  // for false, even if only the nanoseconds of a time differ.
  return then.exists && now.exists && then.id == now.id &&
         then.size == now.size && then.modified_s == now.modified_s &&
         then.modified_ns == now.modified_ns &&
         then.changed_s == now.changed_s &&
         then.changed_ns == now.changed_ns &&
         then.permissions == now.permissions && then.owner == now.owner &&
         then.group == now.group;
}

void FlushDirOf(const std::string& path) {
  // A new name is sure to outlast a crash only when its directory has been flushed as well as the
  // file.
  RecordFailure(HostFlushDir(DirPart(path)));
}

CopySide CopyExact(File& in, File& out, int64_t n) { return Copy(in, out, n); }
