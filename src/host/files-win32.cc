// Files on Windows.
#include <cstdio>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/host.h"
#include "host/stops.h"
#include "host/win32.h"

namespace {

HANDLE OpenWide(const std::string& path, DWORD access, DWORD share,
                DWORD disposition, int* error, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  std::wstring wide;
  if (!HostSystemPath(path, &wide)) {
    *error = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = g_host_calls.CreateFileW(wide.c_str(), access, share, nullptr,
                                      disposition, flags, nullptr);
  *error = h == INVALID_HANDLE_VALUE ? HostLastError() : 0;
  return h;
}

bool Wide(const std::string& path, std::wstring* wide) {
  if (HostSystemPath(path, wide)) return true;
  SetLastError(ERROR_INVALID_NAME);
  return false;
}

}  // namespace

namespace {

// Opens a file on a disk that exists; `writing` asks for write access too,
// which a file with the read-only attribute never gives.
int OpenDiskFile(const std::string& path, bool writing, int* fd) {
  // Others may open the file while the tool works, and so may the tool
  // itself a second time (one input named twice, a split's probe of its
  // own library), but nobody may delete or rename it; and the lock below
  // lets them read it but not write it.
  // A folder opens for looking, as on POSIX, and fails its first read.
  int e = 0;
  HANDLE h = OpenWide(path, GENERIC_READ | (writing ? GENERIC_WRITE : 0),
                      FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, &e,
                      writing ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return e;
  // Only a file on a disk has a length and keeps still; a pipe, a console
  // or a device that slipped past the names is not a macro file. A file
  // with the read-only attribute is read-only even for a process that
  // the system would let write it (wine's as root, for one).
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (writing && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)) {
    g_host_calls.CloseHandle(h);
    return ERROR_ACCESS_DENIED;
  }
  // A shared lock on every byte there is or may be: readers share it,
  // writes fail. A file that someone is writing under a lock of their own
  // cannot be read as it stands, and is refused.
  OVERLAPPED whole = {};
  bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!folder &&
      !LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    e = HostLastError();
    g_host_calls.CloseHandle(h);
    return e;
  }
  *fd = HostAddHandle(h);
  return 0;
}

}  // namespace

int HostOpenExisting(const std::string& path, int* fd) {
  return OpenDiskFile(path, true, fd);
}

// For looking only: a read-only file opens as well as any.
int HostOpenReading(const std::string& path, int* fd) {
  return OpenDiskFile(path, false, fd);
}

void HostEntropy(void* bytes, size_t n) {
  // The clock and the process; the tool's names get a serial number on
  // top.
  unsigned mix = static_cast<unsigned>(GetTickCount64()) ^
                 (static_cast<unsigned>(GetCurrentProcessId()) << 12);
  for (size_t i = 0; i < n; i++)
    static_cast<unsigned char*>(bytes)[i] =
        static_cast<unsigned char>(mix >> (8 * (i % sizeof mix)));
}

bool HostNameTaken(int error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

int HostCreateNew(const std::string& name, int* fd) {
  // Registered before it exists, so that a break in between leaves
  // nothing. Others may delete it (only a break of this run does), so
  // that the break can remove it while it is still open.
  HostLockStops();
  if (!HostStopInHand(-1, name)) {
    HostUnlockStops();
    return ERROR_FILENAME_EXCED_RANGE;
  }
  int e = 0;
  // WRITE_DAC: it is to take the security its sources allow.
  HANDLE h = OpenWide(name, GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                      FILE_SHARE_DELETE, CREATE_NEW, &e);
  if (h == INVALID_HANDLE_VALUE) HostStopDropInHand();
  HostUnlockStops();
  if (h == INVALID_HANDLE_VALUE) return e;
  *fd = HostAddHandle(h);
  return 0;
}

int HostRead(int fd, void* buffer, size_t n, size_t* got) {
  *got = 0;
  HANDLE h = HostHandle(fd);
  if (h == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD r = 0;
  if (!g_host_calls.ReadFile(h, buffer, want, &r, nullptr)) {
    // The far end of a pipe that has gone is the end of what it sent.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return HostLastError();
  }
  *got = r;
  return 0;
}

int HostWrite(int fd, const void* buffer, size_t n, size_t* put) {
  *put = 0;
  HANDLE h = HostHandle(fd);
  if (h == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD w = 0;
  if (!g_host_calls.WriteFile(h, buffer, want, &w, nullptr))
    return HostLastError();
  *put = w;
  return 0;
}

int HostCopy(int, int, size_t, size_t* moved) {
  // Windows has no copy between two open files; the plain reads and
  // writes through the tool's buffer do it.
  *moved = 0;
  return ERROR_NOT_SUPPORTED;
}

int HostSeek(int fd, int64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  if (!g_host_calls.SetFilePointerEx(HostHandle(fd), to, nullptr, FILE_BEGIN))
    return HostLastError();
  return 0;
}

int HostPosition(int fd, int64_t* position) {
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(HostHandle(fd), zero, &at, FILE_CURRENT))
    return HostLastError();
  *position = at.QuadPart;
  return 0;
}

int HostSize(int fd, int64_t* size) {
  HANDLE h = HostHandle(fd);
  if (GetFileType(h) != FILE_TYPE_DISK) return ERROR_INVALID_FUNCTION;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(h, &length)) return HostLastError();
  *size = length.QuadPart;
  return 0;
}

int HostFileStatus(int fd, HostStatus* status) {
  *status = HostStatusOf(HostHandle(fd));
  return status->exists ? 0 : HostLastError();
}

int HostFlush(int fd) {
  if (!g_host_calls.FlushFileBuffers(HostHandle(fd))) return HostLastError();
  return 0;
}

int HostMakeFolder(const std::string& path) {
  std::wstring wide;
  if (!HostSystemPath(path, &wide)) return ERROR_INVALID_NAME;
  return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : HostLastError();
}

int HostFlushDir(const std::string& path) {
  // The moves that change a folder are written through; a removal is not,
  // and goes to the disk with a flush of the folder, where the file
  // system can flush one. A folder that cannot be opened to write cannot
  // be flushed either.
  std::wstring wide;
  if (path.empty() || !HostSystemPath(path, &wide)) return 0;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int e = g_host_calls.FlushFileBuffers(h) ? 0 : HostLastError();
  CloseHandle(h);
  if (e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED) e = 0;
  return e;
}

int HostClose(int fd) {
  HANDLE h = HostHandle(fd);
  HostDropHandle(fd);
  if (h == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  return g_host_calls.CloseHandle(h) ? 0 : HostLastError();
}

int HostDelete(const std::string& path) {
  std::wstring wide;
  if (!Wide(path, &wide) || !g_host_calls.DeleteFileW(wide.c_str()))
    return HostLastError();
  return 0;
}

namespace {

// Moves a closed temporary file to its name in one step, written through
// to the disk before the call returns.
int Move(const std::string& from, const std::string& to, DWORD flags) {
  std::wstring wide_from, wide_to;
  if (!Wide(from, &wide_from) || !Wide(to, &wide_to)) return HostLastError();
  return g_host_calls.MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                                  flags | MOVEFILE_WRITE_THROUGH)
             ? 0
             : HostLastError();
}

}  // namespace

int HostRename(const std::string& from, const std::string& to) {
  return Move(from, to, MOVEFILE_REPLACE_EXISTING);
}

int HostLinkNew(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails if the name is
  // taken, even by a file that appeared a moment ago.
  return Move(from, to, 0);
}
