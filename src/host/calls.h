// The system calls the host layer makes to read, write, name and remove
// files, to set what they grant, and to end the process: every host file
// makes them through this one table, which the tool fills with the
// system's own. The calls that a host file makes only to look (a status,
// a folder's listing, a position, a file opened only to read) go to the
// system directly, and so does the removal of what a stop leaves, which
// runs in a signal handler.
#ifndef TORVAX_HOST_CALLS_H_
#define TORVAX_HOST_CALLS_H_

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

struct HostCalls {
  HANDLE(WINAPI* CreateFileW)(LPCWSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition,
                              DWORD flags, HANDLE model);
  BOOL(WINAPI* ReadFile)(HANDLE h, LPVOID buffer, DWORD n, LPDWORD got,
                         LPOVERLAPPED overlapped);
  BOOL(WINAPI* WriteFile)(HANDLE h, LPCVOID buffer, DWORD n, LPDWORD put,
                          LPOVERLAPPED overlapped);
  BOOL(WINAPI* SetFilePointerEx)(HANDLE h, LARGE_INTEGER to,
                                 PLARGE_INTEGER at, DWORD method);
  BOOL(WINAPI* FlushFileBuffers)(HANDLE h);
  BOOL(WINAPI* CloseHandle)(HANDLE h);
  BOOL(WINAPI* DeleteFileW)(LPCWSTR name);
  BOOL(WINAPI* MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
  BOOL(WINAPI* SetConsoleCtrlHandler)(PHANDLER_ROUTINE handler, BOOL add);
  void(WINAPI* ExitProcess)(UINT status);
};

#else

#include <signal.h>
#include <sys/types.h>

struct HostCalls {
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  // A file without a name in folder `dir` (O_TMPFILE), which is to take
  // `name` once it is whole; the system's call is not told the name.
  int (*make_unnamed)(int dir, const char* name, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t n);
  ssize_t (*write)(int fd, const void* buffer, size_t n);
  off_t (*lseek)(int fd, off_t position, int whence);
  int (*fsync)(int fd);
  int (*syncfs)(int fd);
  int (*close)(int fd);
  int (*unlinkat)(int dir, const char* path, int flags);
  int (*rename)(const char* from, const char* to);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to,
                   unsigned flags);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to,
                int flags);
  ssize_t (*copy_file_range)(int in, off_t* from, int out, off_t* to,
                             size_t n, unsigned flags);
  ssize_t (*splice)(int in, off_t* from, int out, off_t* to, size_t n,
                    unsigned flags);
  // A file's bits, owner and list of access.
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t n,
                   int flags);
  int (*fremovexattr)(int fd, const char* name);
  // A folder made, and one opened to flush its names.
  int (*mkdirat)(int dir, const char* path, mode_t mode);
  int (*open_folder)(const char* path);
  // The kernel copy's pipe, and its start of writing back.
  int (*pipe2)(int ends[2], int flags);
  int (*sync_file_range)(int fd, off_t from, off_t n, unsigned flags);
  int (*flock)(int fd, int how);
  int (*sigaction)(int sig, const struct sigaction* handler,
                   struct sigaction* old);
  void (*exit)(int status);
};

#endif

extern HostCalls g_host_calls;

#endif  // TORVAX_HOST_CALLS_H_
