#include "host_faults.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "host/calls.h"

#ifdef _WIN32
#include <cwchar>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace {

// A file by its descriptor, or on Windows by its handle.
using FileKey = intptr_t;

struct FaultState {
  std::vector<HostFault> armed;
  int calls[static_cast<int>(HostOp::kCount)] = {};
  int folder_calls[static_cast<int>(HostOp::kCount)] = {};
  int disk_full = 0;  // once a write has filled the disk, every write fails
  // Files whose kernel copy met a fault: the same side fails again, as a
  // bad disk would, when the copy goes on by reads and writes.
  std::map<FileKey, std::pair<HostOp, int>> broken;
};

// The calls come from the tool's own threads too (files made aside, the
// flush of a batch).
std::mutex g_lock;
FaultState g_faults;
int* g_tally = nullptr;  // outlives a reset: it belongs to the test
bool g_refuse_copy = false;
void (*g_hand_back)(int status) = nullptr;
// The names open files were opened under.
std::map<FileKey, std::string> g_names;
// The system's own calls, as the tool would have made them.
const HostCalls g_real = g_host_calls;

// A folder the host holds open: its closing is no file's.
bool IsFolder(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool Matches(const HostFault& fault, HostOp op, const std::string& path,
             int call, int folder_call) {
  if (fault.op != op) return false;
  if (fault.on_folder)
    return (path.empty() || IsFolder(path)) && fault.nth == folder_call;
  if (!fault.path_part.empty())
    return path.find(fault.path_part) != std::string::npos;
  return fault.nth == call;
}

// What a call is to do: fail with `error`, stop first, or write only
// `partial` bytes.
struct Verdict {
  int error = 0;
  bool stop = false;
  int64_t partial = -1;
};

// Counts the call and finds the fault aimed at it; runs what happens
// meanwhile, then stops the process where the fault says so.
Verdict Ask(HostOp op, const std::string& path, bool writing = false,
            size_t n = 0) {
  Verdict v;
  std::vector<void (*)()> meanwhile;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (writing && g_faults.disk_full != 0) {
      v.error = g_faults.disk_full;
      return v;
    }
    int call = ++g_faults.calls[static_cast<int>(op)];
    int folder_call = g_faults.folder_calls[static_cast<int>(op)];
    if (path.empty() || IsFolder(path))
      folder_call = ++g_faults.folder_calls[static_cast<int>(op)];
    if (g_tally != nullptr) g_tally[static_cast<int>(op)] = call;
    for (const HostFault& fault : g_faults.armed) {
      if (!Matches(fault, op, path, call, folder_call)) continue;
      if (fault.meanwhile != nullptr) meanwhile.push_back(fault.meanwhile);
      if (fault.error == 0) continue;
      if (fault.error < 0) {
        v.stop = true;
        break;
      }
      v.error = fault.error;
      if (writing && fault.partial >= 0) {
        g_faults.disk_full = fault.error;
        v.partial = static_cast<size_t>(fault.partial) < n
                        ? fault.partial
                        : static_cast<int64_t>(n);
      }
      break;
    }
  }
  for (void (*act)() : meanwhile) act();
#ifdef _WIN32
  if (v.stop) SuspendThread(GetCurrentThread());
#else
  if (v.stop) raise(SIGSTOP);
#endif
  return v;
}

std::string OpenedBySystem(FileKey file);

std::string NameOf(FileKey file) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_names.find(file);
    if (it != g_names.end()) return it->second;
  }
  return OpenedBySystem(file);
}

void Note(FileKey file, const std::string& name) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_names[file] = name;
}

std::string Forget(FileKey file) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_names.find(file);
  if (it == g_names.end()) return std::string();
  std::string name = it->second;
  g_names.erase(it);
  return name;
}

// The files a run left open, closed as the end of its process would have.
std::map<FileKey, std::string> TakeOpenFiles() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::map<FileKey, std::string> open;
  open.swap(g_names);
  return open;
}

#ifndef _WIN32

// The error a copy's side fails with again, once its kernel copy failed.
int BrokenSide(FileKey file, HostOp op) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_faults.broken.find(file);
  if (it == g_faults.broken.end() || it->second.first != op) return 0;
  return it->second.second;
}

void Break(FileKey file, HostOp op, int error) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_faults.broken[file] = {op, error};
}

// A folder the host opened to flush it, by itself: known by its name from
// the working folder, as the host was given it ("SUB/"; "" for the working
// folder itself).
std::string OpenedBySystem(FileKey file) {
  char link[64], here[4096], there[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(file));
  ssize_t n = readlink(link, there, sizeof there - 1);
  if (n <= 0 || getcwd(here, sizeof here) == nullptr) return std::string();
  std::string path(there, static_cast<size_t>(n));
  std::string base = std::string(here) + "/";
  if (path + "/" == base) return std::string();
  if (path.compare(0, base.size(), base) != 0) return path;
  return path.substr(base.size()) + "/";
}

std::string Joined(int dir, const char* path) {
  if (dir == AT_FDCWD) return path;
  return NameOf(dir) + path;
}

int Failed(int error) {
  errno = error;
  return -1;
}

int OpenAt(int dir, const char* path, int flags, mode_t mode) {
  std::string name = Joined(dir, path);
  // A folder is known as one, by the "/" after its name, and its opening
  // is a call on a folder.
  const bool folder = (flags & O_DIRECTORY) != 0;
  if (folder && !IsFolder(name)) name += "/";
  HostOp op = folder ? HostOp::kFolder
              : (flags & O_CREAT) != 0 ? HostOp::kCreate
                                       : HostOp::kOpen;
  if (Verdict v = Ask(op, name); v.error != 0) return Failed(v.error);
  int f = g_real.openat(dir, path, flags, mode);
  if (f >= 0) Note(f, name);
  return f;
}

// Known by the temporary name it would have had, had it needed one.
int MakeUnnamed(int dir, const char* name, mode_t mode) {
  std::string known_as = NameOf(dir) + "." + name + "~";
  if (Verdict v = Ask(HostOp::kCreate, known_as); v.error != 0)
    return Failed(v.error);
  int f = g_real.make_unnamed(dir, name, mode);
  if (f >= 0) Note(f, known_as);
  return f;
}

ssize_t Read(int fd, void* buffer, size_t n) {
  if (int e = BrokenSide(fd, HostOp::kRead)) return Failed(e);
  if (Verdict v = Ask(HostOp::kRead, NameOf(fd)); v.error != 0)
    return Failed(v.error);
  return g_real.read(fd, buffer, n);
}

// Asks for a write of up to `*n` bytes: 0 to go on with *n bytes, or the
// error to fail with.
int AskWrite(int fd, size_t* n) {
  if (int e = BrokenSide(fd, HostOp::kWrite)) return e;
  Verdict v = Ask(HostOp::kWrite, NameOf(fd), true, *n);
  if (v.error == 0) return 0;
  if (v.partial <= 0) return v.error;
  *n = static_cast<size_t>(v.partial);
  return 0;
}

ssize_t Write(int fd, const void* buffer, size_t n) {
  if (int e = AskWrite(fd, &n)) return Failed(e);
  return g_real.write(fd, buffer, n);
}

off_t Seek(int fd, off_t position, int whence) {
  if (Verdict v = Ask(HostOp::kSeek, NameOf(fd)); v.error != 0)
    return Failed(v.error);
  return g_real.lseek(fd, position, whence);
}

int Fsync(int fd) {
  if (Verdict v = Ask(HostOp::kFlush, NameOf(fd)); v.error != 0)
    return Failed(v.error);
  return g_real.fsync(fd);
}

// A flush of the whole file system is a flush like any other, which a
// fault at the nth flush may meet; while a fault is aimed at a file by its
// name, the file system flushes file by file instead, so that the fault
// meets that file's own flush. It goes by the name of the descriptor it
// is called on: the folder's where it writes the folder's names.
int Syncfs(int fd) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const HostFault& fault : g_faults.armed)
      if (!fault.path_part.empty()) return Failed(ENOSYS);
  }
  if (Verdict v = Ask(HostOp::kFlush, NameOf(fd)); v.error != 0)
    return Failed(v.error);
  return g_real.syncfs(fd);
}

int Close(int fd) {
  std::string name = Forget(fd);
  int r = g_real.close(fd);
  if (IsFolder(name)) return r;
  if (Verdict v = Ask(HostOp::kClose, name); v.error != 0)
    return Failed(v.error);
  return r;
}

int UnlinkAt(int dir, const char* path, int flags) {
  bool folder = (flags & AT_REMOVEDIR) != 0;
  std::string name = Joined(dir, path) + (folder ? "/" : "");
  if (Verdict v = Ask(folder ? HostOp::kFolder : HostOp::kDelete, name);
      v.error != 0)
    return Failed(v.error);
  return g_real.unlinkat(dir, path, flags);
}

int Fchmod(int fd, mode_t mode) {
  if (Verdict v = Ask(HostOp::kAttrs, NameOf(fd)); v.error != 0)
    return Failed(v.error);
  return g_real.fchmod(fd, mode);
}

int Fchown(int fd, uid_t owner, gid_t group) {
  if (Verdict v = Ask(HostOp::kAttrs, NameOf(fd)); v.error != 0)
    return Failed(v.error);
  return g_real.fchown(fd, owner, group);
}

int Fsetxattr(int fd, const char* name, const void* value, size_t n,
              int flags) {
  if (Verdict v = Ask(HostOp::kAttrs, NameOf(fd)); v.error != 0)
    return Failed(v.error);
  return g_real.fsetxattr(fd, name, value, n, flags);
}

int Fremovexattr(int fd, const char* name) {
  if (Verdict v = Ask(HostOp::kAttrs, NameOf(fd)); v.error != 0)
    return Failed(v.error);
  return g_real.fremovexattr(fd, name);
}

int MkdirAt(int dir, const char* path, mode_t mode) {
  if (Verdict v = Ask(HostOp::kFolder, Joined(dir, path) + "/"); v.error != 0)
    return Failed(v.error);
  return g_real.mkdirat(dir, path, mode);
}

// Known by the name the system gives it afterwards, as a folder opened
// by itself is.
int OpenFolder(const char* path) {
  std::string name = path;
  if (name == "." || name == "./") name.clear();
  else if (!IsFolder(name)) name += "/";
  if (Verdict v = Ask(HostOp::kFolder, name); v.error != 0)
    return Failed(v.error);
  return g_real.open_folder(path);
}


int Rename(const char* from, const char* to) {
  if (Verdict v = Ask(HostOp::kRename, to); v.error != 0)
    return Failed(v.error);
  return g_real.rename(from, to);
}

int RenameAt2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned flags) {
  if (Verdict v = Ask(HostOp::kLink, Joined(to_dir, to)); v.error != 0)
    return Failed(v.error);
  return g_real.renameat2(from_dir, from, to_dir, to, flags);
}

int LinkAt(int from_dir, const char* from, int to_dir, const char* to,
           int flags) {
  if (Verdict v = Ask(HostOp::kLink, Joined(to_dir, to)); v.error != 0)
    return Failed(v.error);
  return g_real.linkat(from_dir, from, to_dir, to, flags);
}

bool CopyRefused() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_refuse_copy;
}

// A kernel copy reads `in` and writes `out`: a fault of either side fails
// it, and that side fails again once the copy goes on by plain calls.
int AskCopyRead(int in) {
  if (int e = BrokenSide(in, HostOp::kRead)) return e;
  Verdict v = Ask(HostOp::kRead, NameOf(in));
  if (v.error != 0) Break(in, HostOp::kRead, v.error);
  return v.error;
}

int AskCopyWrite(int out, size_t* n) {
  int e = AskWrite(out, n);
  if (e != 0) Break(out, HostOp::kWrite, e);
  return e;
}

// As the kernel may, a copy moves less than it is asked: here no more at
// a call than the tool's own buffer holds, so that a walk meets as many
// calls as by reads and writes.
constexpr size_t kCopyAtOnce = 128 * 1024;

ssize_t CopyFileRange(int in, off_t* from, int out, off_t* to, size_t n,
                      unsigned flags) {
  if (CopyRefused()) return Failed(ENOSYS);
  if (n > kCopyAtOnce) n = kCopyAtOnce;
  if (int e = AskCopyRead(in)) return Failed(e);
  if (int e = AskCopyWrite(out, &n)) return Failed(e);
  return g_real.copy_file_range(in, from, out, to, n, flags);
}

// Into the pipe from a file, which is a read of it; out of the pipe into
// a file, which is a write.
ssize_t Splice(int in, off_t* from, int out, off_t* to, size_t n,
               unsigned flags) {
  if (CopyRefused()) return Failed(ENOSYS);
  if (from != nullptr) {
    if (n > kCopyAtOnce) n = kCopyAtOnce;
    if (int e = AskCopyRead(in)) return Failed(e);
  } else if (to != nullptr) {
    if (int e = AskCopyWrite(out, &n)) return Failed(e);
  }
  return g_real.splice(in, from, out, to, n, flags);
}

// The copy's pipe is refused with the copy; its start of writing back is
// a wish that nothing waits for.
int Pipe2(int ends[2], int flags) {
  if (CopyRefused()) return Failed(EMFILE);
  return g_real.pipe2(ends, flags);
}

int Sigaction(int sig, const struct sigaction* handler,
              struct sigaction* old) {
  if (g_hand_back == nullptr || handler == nullptr)
    return g_real.sigaction(sig, handler, old);
  // The process that runs the tool again and again keeps its own
  // handling: its timer and its Ctrl-C must reach it.
  return Failed(ENOSYS);
}

void Exit(int status) {
  if (g_hand_back == nullptr) g_real.exit(status);
  for (const auto& [fd, name] : TakeOpenFiles())
    g_real.close(static_cast<int>(fd));
  g_hand_back(status);
}

[[maybe_unused]] const bool g_wrapped = [] {
  g_host_calls = {
      .openat = OpenAt,
      .make_unnamed = MakeUnnamed,
      .read = Read,
      .write = Write,
      .lseek = Seek,
      .fsync = Fsync,
      .syncfs = Syncfs,
      .close = Close,
      .unlinkat = UnlinkAt,
      .rename = Rename,
      .renameat2 = RenameAt2,
      .linkat = LinkAt,
      .copy_file_range = CopyFileRange,
      .splice = Splice,
      .fchmod = Fchmod,
      .fchown = Fchown,
      .fsetxattr = Fsetxattr,
      .fremovexattr = Fremovexattr,
      .mkdirat = MkdirAt,
      .open_folder = OpenFolder,
      .pipe2 = Pipe2,
      .sync_file_range = g_real.sync_file_range,
      .flock = g_real.flock,
      .sigaction = Sigaction,
      .exit = Exit,
  };
  return true;
}();

#else  // _WIN32

FileKey Key(HANDLE h) { return reinterpret_cast<FileKey>(h); }

// A name as the host's own names are spelled: no "\\?\" before it, "/"
// for every separator, and a folder's ending in "/".
std::string HostSpelling(LPCWSTR wide, HANDLE opened) {
  std::wstring w = wide;
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) w = L"\\\\" + w.substr(8);
  else if (w.rfind(L"\\\\?\\", 0) == 0) w = w.substr(4);
  std::string name;
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()),
                              nullptr, 0, nullptr, nullptr);
  name.resize(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()),
                        name.data(), n, nullptr, nullptr);
  for (char& c : name)
    if (c == '\\') c = '/';
  BY_HANDLE_FILE_INFORMATION info;
  if (opened != INVALID_HANDLE_VALUE &&
      GetFileInformationByHandle(opened, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (name.empty() || name.back() != '/'))
    name += '/';
  return name;
}

// A folder the host opened to flush it, by itself: known by its whole
// name, as the system tells it.
std::string OpenedBySystem(FileKey file) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  wchar_t path[4096];
  DWORD n = GetFinalPathNameByHandleW(h, path, 4096, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= 4096) return std::string();
  return HostSpelling(path, h);
}

BOOL Failed(int error) {
  SetLastError(static_cast<DWORD>(error));
  return FALSE;
}

HANDLE WINAPI Create(LPCWSTR wide, DWORD access, DWORD share,
                     LPSECURITY_ATTRIBUTES security, DWORD disposition,
                     DWORD flags, HANDLE model) {
  HostOp op = disposition == CREATE_NEW || disposition == CREATE_ALWAYS
                  ? HostOp::kCreate
                  : HostOp::kOpen;
  std::string name = HostSpelling(wide, INVALID_HANDLE_VALUE);
  if (Verdict v = Ask(op, name); v.error != 0) {
    SetLastError(static_cast<DWORD>(v.error));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = g_real.CreateFileW(wide, access, share, security, disposition,
                                flags, model);
  if (h != INVALID_HANDLE_VALUE) Note(Key(h), HostSpelling(wide, h));
  return h;
}

BOOL WINAPI Read(HANDLE h, LPVOID buffer, DWORD n, LPDWORD got,
                 LPOVERLAPPED overlapped) {
  if (Verdict v = Ask(HostOp::kRead, NameOf(Key(h))); v.error != 0)
    return Failed(v.error);
  return g_real.ReadFile(h, buffer, n, got, overlapped);
}

BOOL WINAPI Write(HANDLE h, LPCVOID buffer, DWORD n, LPDWORD put,
                  LPOVERLAPPED overlapped) {
  Verdict v = Ask(HostOp::kWrite, NameOf(Key(h)), true, n);
  if (v.error != 0) {
    if (v.partial <= 0) return Failed(v.error);
    n = static_cast<DWORD>(v.partial);
  }
  return g_real.WriteFile(h, buffer, n, put, overlapped);
}

BOOL WINAPI Seek(HANDLE h, LARGE_INTEGER to, PLARGE_INTEGER at, DWORD method) {
  if (Verdict v = Ask(HostOp::kSeek, NameOf(Key(h))); v.error != 0)
    return Failed(v.error);
  return g_real.SetFilePointerEx(h, to, at, method);
}

BOOL WINAPI Flush(HANDLE h) {
  if (Verdict v = Ask(HostOp::kFlush, NameOf(Key(h))); v.error != 0)
    return Failed(v.error);
  return g_real.FlushFileBuffers(h);
}

BOOL WINAPI Close(HANDLE h) {
  std::string name = Forget(Key(h));
  BOOL closed = g_real.CloseHandle(h);
  if (IsFolder(name)) return closed;
  if (Verdict v = Ask(HostOp::kClose, name); v.error != 0)
    return Failed(v.error);
  return closed;
}

BOOL WINAPI Delete(LPCWSTR wide) {
  std::string name = HostSpelling(wide, INVALID_HANDLE_VALUE);
  if (Verdict v = Ask(HostOp::kDelete, name); v.error != 0)
    return Failed(v.error);
  return g_real.DeleteFileW(wide);
}

// Over what stands there, a rename; else the taking of a free name.
BOOL WINAPI Move(LPCWSTR from, LPCWSTR to, DWORD flags) {
  HostOp op = (flags & MOVEFILE_REPLACE_EXISTING) != 0 ? HostOp::kRename
                                                       : HostOp::kLink;
  std::string name = HostSpelling(to, INVALID_HANDLE_VALUE);
  if (Verdict v = Ask(op, name); v.error != 0) return Failed(v.error);
  return g_real.MoveFileExW(from, to, flags);
}

BOOL WINAPI OnBreak(PHANDLER_ROUTINE handler, BOOL add) {
  if (g_hand_back != nullptr) return TRUE;
  return g_real.SetConsoleCtrlHandler(handler, add);
}

void WINAPI Exit(UINT status) {
  if (g_hand_back == nullptr) g_real.ExitProcess(status);
  for (const auto& [h, name] : TakeOpenFiles())
    g_real.CloseHandle(reinterpret_cast<HANDLE>(h));
  g_hand_back(static_cast<int>(status));
}

[[maybe_unused]] const bool g_wrapped = [] {
  g_host_calls = {Create, Read,   Write, Seek,    Flush,
                  Close,  Delete, Move,  OnBreak, Exit};
  return true;
}();

#endif

}  // namespace

void HostFaultArm(const HostFault& fault) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_faults.armed.push_back(fault);
}

void HostFaultReset() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_faults = FaultState();
  if (g_tally != nullptr)
    for (int op = 0; op < static_cast<int>(HostOp::kCount); op++)
      g_tally[op] = 0;
}

void HostFaultTally(int* tally) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_tally = tally;
  }
  HostFaultReset();
}

void RefuseKernelCopy(bool refuse) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_refuse_copy = refuse;
}

void ReturnAtExit(void (*hand_back)(int status)) { g_hand_back = hand_back; }
