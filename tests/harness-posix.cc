// The harness on POSIX: children are forked.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "harness.h"
#include "main/entry.h"

namespace fs = std::filesystem;

// Starts child processes, gathers file facts and makes scratch folders with POSIX calls. RunBinary
// and RunInProcess both go through Fork, which moves the child into the given folder, catches its
// output in temporary files and turns the wait status into a RunResult; the first hands it an
// execv, the second a direct call of RunTool. RunStalledAtOutput forks for itself, because it
// needs a nearly full pipe where Fork has files. Names and output bytes pass through the
// conversion functions unchanged here.
Scratch::Scratch() {
  std::string base = fs::temp_directory_path() / "torvax-test-XXXXXX";
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) std::abort();
  dir = name.data();
}

MemoryScratch::MemoryScratch() {
  char name[] = "/dev/shm/torvax-test-XXXXXX";
  if (access("/dev/shm", W_OK) == 0 && mkdtemp(name) != nullptr) dir = name;
}

MemoryScratch::~MemoryScratch() {
  if (!dir.empty()) RemoveTree(dir);
}

namespace {

[[noreturn]] void ExecTool(const char* tool, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = tool;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// A file for a child's output, open to write; its name in `path`.
int OutputFile(const char* kind, std::string* path) {
  *path = fs::temp_directory_path() / ("torvax-" + std::string(kind) + "-XXXXXX");
  int fd = mkstemp(path->data());
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

Started StartChild(const std::string& dir, const std::vector<std::string>& args,
                   const Child& how) {
  Started run;
  int out_fd = how.out_fd >= 0 ? how.out_fd : OutputFile("out", &run.out_path);
  int err_fd = OutputFile("err", &run.err_path);
  run.pid = fork();
  if (run.pid < 0) std::abort();
  if (run.pid == 0) {
    int in_fd = open("/dev/null", O_RDONLY);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (how.setup) how.setup();
    if (how.program != kEntry) ExecTool(how.program, args);
    HostFaultReset();
    for (const HostFault& fault : how.faults) HostFaultArm(fault);
    RunTool(args);
  }
  if (how.out_fd < 0) close(out_fd);
  close(err_fd);
  return run;
}

RunResult FinishChild(Started& run,
                      const std::function<void(const Started&)>& on_stop) {
  RunResult result;
  int status = 0;
  while (waitpid(run.pid, &status, WUNTRACED) == run.pid && WIFSTOPPED(status)) {
    if (on_stop) on_stop(run);
    kill(run.pid, SIGCONT);
  }
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  for (auto [path, bytes] : {std::pair{&run.out_path, &result.out},
                             std::pair{&run.err_path, &result.err}}) {
    if (path->empty()) continue;
    *bytes = ReadFile(*path);
    unlink(path->c_str());
    path->clear();
  }
  run.pid = -1;
  return result;
}

RunResult RunChild(const std::string& dir, const std::vector<std::string>& args,
                   const Child& how) {
  Started run = StartChild(dir, args, how);
  return FinishChild(run);
}

RunResult RunBinary(const std::string& dir,
                    const std::vector<std::string>& args, const char* tool) {
  Child how;
  how.program = tool;
  return RunChild(dir, args, how);
}

bool LockAwaited(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // Lines such as "1: -> FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF",
  // the arrow marking a process that waits.
  std::string locks = ReadFile("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  size_t at = 0;
  while (at < locks.size()) {
    size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    std::string line = locks.substr(at, end - at);
    if (line.find("->") != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
    at = end + 1;
  }
  return false;
}

RunResult RunInProcess(const std::string& dir,
                       const std::vector<std::string>& args,
                       const std::vector<HostFault>& faults) {
  Child how;
  how.program = kEntry;
  how.faults = faults;
  return RunChild(dir, args, how);
}

int* MakeSharedCounts(size_t n) {
  // MAP_SHARED lets the parent see what forked children write; a private mapping would be copied
  // at the first write. The counts start at zero.
  void* at = mmap(nullptr, sizeof(int) * n, PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) std::abort();
  return static_cast<int*>(at);
}

void FreeSharedCounts(int* counts, size_t n) { munmap(counts, sizeof(int) * n); }

bool FactsOf(const std::string& path, EntryFacts* facts) {
  struct stat st;
  // lstat describes a symbolic link itself, not its target. On failure `facts` is left as it was.
  if (lstat(path.c_str(), &st) != 0) return false;
  EntryFacts& e = *facts;
  e = EntryFacts();
  e.mode = st.st_mode & 07777;
  e.id = st.st_ino;
  e.size = st.st_size;
  e.blocks = st.st_blocks;
  e.changed_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  if (S_ISREG(st.st_mode)) {
    e.kind = 'f';
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = 'd';
  } else if (S_ISFIFO(st.st_mode)) {
    e.kind = 'p';
  } else if (S_ISLNK(st.st_mode)) {
    e.kind = 'l';
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    // readlink writes no terminator, so the length must come from n.
    if (n > 0) e.link.assign(target, static_cast<size_t>(n));
  }
  return true;
}

bool MakeFifo(const std::string& path) {
  EXPECT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
  return true;
}

bool MakeSymlink(const std::string& target, const std::string& path) {
  EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  return true;
}

RunResult RunStalledAtOutput(const std::string& dir,
                             const std::vector<std::string>& args,
                             size_t free_room,
                             const std::function<void()>& meanwhile,
                             const char* tool) {
  RunResult result;
  int fds[2];
  // Neither end stays open in the tool but as its standard output.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  // Writes that fit in the last page are joined to it; a line that does
  // not fit waits for a page to be read empty.
  long page = sysconf(_SC_PAGESIZE);
  fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(page));
  long pages = fcntl(fds[1], F_GETPIPE_SZ) / page;
  std::string filler(static_cast<size_t>(page), '#');
  size_t filled = 0;
  for (long i = 0; i < pages; i++) {
    size_t n = i + 1 < pages ? filler.size() : filler.size() - free_room;
    if (write(fds[1], filler.data(), n) != static_cast<ssize_t>(n))
      return result;
    filled += n;
  }
  Child how;
  how.program = tool;
  how.out_fd = fds[1];
  Started run = StartChild(dir, args, how);
  close(fds[1]);
  meanwhile();
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  result = FinishChild(run);
  result.out = out.substr(std::min(filled, out.size()));
  return result;
}

bool CanStallOutput() { return true; }


// Lasts for the rest of the process; nothing here puts descriptor 1 back.
void SendOutputToError() { dup2(2, 1); }

std::string DiskName(const std::string& header_name) { return header_name; }

std::string InOutputCodePage(const std::string& utf8) { return utf8; }
std::string FromOutputCodePage(const std::string& bytes) { return bytes; }

bool DeathTestsSeeOutput() { return true; }

fs::path FsPath(const std::string& name) { return fs::path(name); }

bool HasPermissionBits() { return true; }

void RewriteKeepingTime(const std::string& path, const std::string& bytes) {
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // Opened without O_TRUNC, so bytes beyond the new ones stay and the file never shrinks.
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
  // Set after the write, which would otherwise leave a new modification time. The inode's change
  // time still moves.
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
