#include "tool_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "host/host.h"
#include "host_faults.h"
#include "main/entry.h"

namespace {

// How the end of a run comes back here: thrown from where the process
// would end, so that every frame of the tool is unwound and frees what it
// held, as the end of a process would have.
struct RunEnded {
  int status;
};

[[noreturn]] void HandBack(int status) { throw RunEnded{status}; }

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) Fail("/proc/self/fd");
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
  fds.erase(dirfd(d));
  closedir(d);
  return fds;
}

// What is noted before a run, to be seen after it.
struct Surroundings {
  bool count_files = false;  // now and then, the open files are counted
  std::set<int> fds;
};

unsigned g_runs = 0;

// Made once and kept: the tool's standard output, and where the
// standard output and the working folder of the process are kept.
struct Kept {
  int output = -1;
  int out = -1;
  int here = -1;
};

const Kept& KeptFiles() {
  static Kept kept = [] {
    Kept k;
    k.output = memfd_create("torvax-out", MFD_CLOEXEC);
    k.out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    k.here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (k.output < 0 || k.out < 0 || k.here < 0) Fail("keeping files");
    return k;
  }();
  return kept;
}

void Enter(const std::string& dir, Surroundings* s) {
  const Kept& kept = KeptFiles();  // made before the count of what is open
  // The end of a run closes the tool's files; that nothing else stays
  // open is seen often enough to be told, at a small cost.
  s->count_files = g_runs++ % 1024 == 0;
  if (s->count_files) s->fds = OpenDescriptors();
  if (dup2(kept.output, STDOUT_FILENO) < 0) Fail("dup2");
  if (chdir(dir.c_str()) != 0) Fail(dir.c_str());
  HostFaultReset();
}

std::string Leave(Surroundings* s) {
  const Kept& kept = KeptFiles();
  if (fchdir(kept.here) != 0) Fail("fchdir");
  if (dup2(kept.out, STDOUT_FILENO) < 0) Fail("dup2");
  if (s->count_files && OpenDescriptors() != s->fds) {
    std::fprintf(stderr, "torvax fuzz: a run left a file open\n");
    std::abort();
  }

  int fd = kept.output;
  std::string out(static_cast<size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
  if (pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
    Fail("reading the tool's output");
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
    Fail("emptying the tool's output");
  return out;
}

}  // namespace

ToolRun RunToolHere(const std::string& dir,
                    const std::vector<std::string>& args) {
  Surroundings s;
  Enter(dir, &s);
  ToolRun run;
  ReturnAtExit(HandBack);
  try {
    RunTool(args);
  } catch (const RunEnded& end) {
    run.code = end.status;
  }
  ReturnAtExit(nullptr);
  run.out = Leave(&s);
  return run;
}
