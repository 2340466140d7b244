// Kills the built tool outright (SIGKILL, which nothing can catch) at
// every system call of a merge and of a split, and checks what is left:
// every input intact, the library either the old file or the whole new
// one, split files whole or absent. A temporary file may be left behind
// by such a kill, and only by it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "macrogen.h"

namespace {

// The files in `dir` without the temporary ones, and how many those were.
Files Settled(const std::string& dir, int* temps) {
  Files files;
  // A folder's files are known as "folder/NAME"; a folder without any
  // is not seen.
  for (const auto& [name, bytes] : Snapshot(dir)) {
    if (!std::filesystem::is_directory(dir + "/" + name)) {
      files[name] = bytes;
      continue;
    }
    for (const auto& [inner, held] : Snapshot(dir + "/" + name))
      files[name + "/" + inner] = held;
  }
  *temps = 0;
  for (auto it = files.begin(); it != files.end();) {
    if (IsTempName(it->first)) {
      ++*temps;
      it = files.erase(it);
    } else {
      ++it;
    }
  }
  return files;
}

// A traced tool's standard output goes to a file outside its folder, so
// that what it showed can be held against what stands. (The harness runs
// the tool untraced; tracing needs a child of its own, started below.)
std::string OutPath(const std::string& dir) { return dir + ".out"; }

// A child that runs `tool`.
Child Program(const char* tool) {
  Child how;
  how.program = tool;
  return how;
}

// What the tool showed, taken away with its file.
std::string TakeOut(const std::string& dir) {
  std::string out = ReadFile(OutPath(dir));
  unlink(OutPath(dir).c_str());
  return out;
}

struct Killed {
  bool finished = false;  // the run ended before the chosen call
  int code = -1;          // its exit status then
  int calls = 0;          // system calls begun
  std::string out;        // what it showed
};

// The system calls that may change what the files hold or what names
// they stand under. Killing the tool as it enters one of them, or at any
// call between two of them, leaves the same files, so these are the
// points worth a kill; a filter in the kernel stops the tool at these
// alone, which keeps a traced run nearly as quick as a free one.
// rt_sigaction is stopped at too: setting SIGPIPE aside is the tool's
// first act, and what the loader and the runtime do before it is passed
// over.
const long kStopCalls[] = {
    SYS_rt_sigaction, SYS_openat,   SYS_write,     SYS_pwrite64,
    SYS_writev,       SYS_pwritev,  SYS_splice,    SYS_copy_file_range,
    SYS_sendfile,     SYS_ftruncate, SYS_renameat, SYS_renameat2,
    SYS_linkat,       SYS_unlinkat, SYS_mkdirat,
#ifdef SYS_rename
    SYS_rename,       SYS_link,     SYS_unlink,    SYS_open,
    SYS_creat,        SYS_mkdir,    SYS_rmdir,
#endif
};

std::vector<struct sock_filter> StopFilter() {
  std::vector<struct sock_filter> code;
  code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                          offsetof(struct seccomp_data, nr)));
  const size_t n = std::size(kStopCalls);
  for (size_t i = 0; i < n; i++)
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                            static_cast<uint32_t>(kStopCalls[i]),
                            static_cast<uint8_t>(n - i), 0));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  return code;
}

// What the tool is about to do at a stop. Where the kernel cannot say,
// every stop counts.
struct CallStop {
  bool starts_work = true;
  bool changes_files = true;
};

CallStop ReadStop(pid_t pid) {
  CallStop stop;
  struct __ptrace_syscall_info info;
  if (ptrace(PTRACE_GET_SYSCALL_INFO, pid,
             reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
      info.op != PTRACE_SYSCALL_INFO_SECCOMP)
    return stop;
  uint64_t nr = info.seccomp.nr;
  stop.starts_work = nr == SYS_rt_sigaction && info.seccomp.args[0] == SIGPIPE;
  stop.changes_files =
      nr == SYS_openat ? (info.seccomp.args[2] & (O_CREAT | O_TRUNC)) != 0
                       : nr != SYS_rt_sigaction;
  return stop;
}

// Starts the tool traced, with the filter. The child shares the test's
// memory until it runs the tool (a copy of a large test process would cost
// more than the run), so it makes only plain system calls.
pid_t StartTraced(const std::string& dir, const char* tool,
                  const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::string program = tool;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<struct sock_filter> code = StopFilter();
  struct sock_fprog filter = {static_cast<unsigned short>(code.size()),
                              code.data()};
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  int out_fd = open(OutPath(dir).c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = vfork();
  if (pid == 0) {
    if (syscall(SYS_ptrace, PTRACE_TRACEME, 0, nullptr, nullptr) != 0 ||
        syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0 ||
        syscall(SYS_dup3, null_fd, 0, 0) < 0 ||
        syscall(SYS_dup3, out_fd, 1, 0) < 0 ||
        syscall(SYS_dup3, null_fd, 2, 0) < 0 ||
        syscall(SYS_chdir, dir.c_str()) != 0)
      _exit(126);
    syscall(SYS_execve, program.c_str(), argv.data(), environ);
    _exit(127);
  }
  close(null_fd);
  close(out_fd);
  return pid;
}

// Runs the tool traced and kills it as it enters the kth call of its own
// work that may change the files, so that the calls before have had their
// whole effect and call k none. `traced` is false when the system refuses
// to let the tool be traced so.
Killed KillAtCall(const std::string& dir, const char* tool,
                  const std::vector<std::string>& args, int k, bool* traced) {
  Killed result;
  auto done = [&] {
    result.out = TakeOut(dir);
    return result;
  };
  pid_t pid = StartTraced(dir, tool, args);
  int status = 0;
  waitpid(pid, &status, 0);
  *traced = WIFSTOPPED(status);
  if (!*traced) return done();
  // Every thread the tool starts is traced too: the filter stops each of
  // them, and one that nobody traced would see its calls refused.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL |
                                 PTRACE_O_TRACECLONE));
  bool working = false;
  std::set<pid_t> started;  // threads past their first stop
  pid_t tid = pid;
  int pass_on = 0;
  for (;;) {
    if (tid != 0)
      ptrace(PTRACE_CONT, tid, nullptr,
             reinterpret_cast<void*>(static_cast<long>(pass_on)));
    pass_on = 0;
    tid = waitpid(-1, &status, __WALL);
    if (tid < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) {
        result.finished = true;
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return done();
      }
      tid = 0;  // a thread that ended: nothing to go on with
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    if (tid != pid && started.insert(tid).second &&
        WSTOPSIG(status) == SIGSTOP)
      continue;  // a new thread's first stop
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_CLONE << 8))) continue;
    if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      pass_on = WSTOPSIG(status);  // a signal for the tool itself
      continue;
    }
    CallStop stop = ReadStop(tid);
    working = working || stop.starts_work;
    if (working && stop.changes_files && ++result.calls == k) {
      kill(pid, SIGKILL);
      while (waitpid(-1, &status, __WALL) > 0) {
      }
      return done();
    }
  }
  return done();
}

// Where tracing is refused: kills after a growing number of microseconds.
Killed KillAfter(const std::string& dir, const char* tool,
                 const std::vector<std::string>& args, long micros) {
  Started run = StartChild(dir, args, Program(tool));
  struct timespec t = {micros / 1000000, (micros % 1000000) * 1000};
  nanosleep(&t, nullptr);
  // A tool that ended on its own before the kill is not touched by it.
  kill(run.pid, SIGKILL);
  RunResult r = FinishChild(run);
  Killed result;
  result.finished = r.exited;
  result.code = r.exited ? r.code : -1;
  result.out = r.out;
  return result;
}

struct Job {
  const char* label;
  const char* tool;
  std::vector<std::string> args;
  void (*prepare)(const std::string& dir);
  // Checks the folder against its state before and after a whole run, and
  // against what the run showed before it was killed.
  void (*check)(const Files& before, const Files& done, const Files& after,
                const std::string& out);
  int temps;  // the most temporary files a kill may leave: one, or three
              // batches of a split: one made, one flushed and one placed
};

void PrepareMerge(const std::string& dir) {
  WriteFile(dir + "/a.mac", Made({"A.MAC=60000x5"}, 41));
  WriteFile(dir + "/b.mac", Made({"B.MAC=10,20,30"}, 42));
  WriteFile(dir + "/c.mac", Made({"C.MAC=35000x4"}, 43));
}

// Seven runs, one of whose files exists, in batches of two.
void PrepareSplit(const std::string& dir) {
  WriteFile(dir + "/LIB.MCC",
            Made({"A.MAC=100,200", "B.MAC=60000x3", "C.MAC=50",
                  "D.MAC=40000x4", "E.MAC=7", "F.MAC=8,9", "G.MAC=10"},
                 44));
  WriteFile(dir + "/C.MAC", Made({"C.MAC=9"}, 45));
}

// A library whose second run b.mac replaces, beside d.mac, which is added.
void PrepareUpdate(const std::string& dir) {
  WriteFile(dir + "/lib.mcc",
            Made({"A.MAC=60000x5", "B.MAC=10,20,30", "C.MAC=35000x4"}, 46));
  WriteFile(dir + "/b.mac", Made({"B.MAC=40,50"}, 47));
  WriteFile(dir + "/d.mac", Made({"D.MAC=7,8"}, 48));
}

// Every file is as it was before, or as a whole run leaves it; a file that
// a whole run removes may be gone only once the library stands.
void CheckMerge(const Files& before, const Files& done, const Files& after,
                const std::string&) {
  bool placed = false;
  for (const auto& [name, bytes] : done)
    if (!before.count(name) || before.at(name) != bytes)
      placed = placed || (after.count(name) && after.at(name) == bytes);
  for (const auto& [name, bytes] : after) {
    bool old = before.count(name) && before.at(name) == bytes;
    bool whole = done.count(name) && done.at(name) == bytes;
    EXPECT_TRUE(old || whole) << name << " is partial";
  }
  for (const auto& [name, bytes] : before) {
    if (after.count(name)) continue;
    EXPECT_FALSE(done.count(name)) << name << " is gone";
    EXPECT_TRUE(placed) << name << " went before the library stood";
  }
}

// Every file stands whole or not at all; every file whose line is out
// stands, and a kill that nothing can catch may leave at most the file it
// caught between its placing and its line standing without that line.
// The batch of the split jobs below.
constexpr int kKilledBatch = 2;

void CheckSplit(const Files& before, const Files& done, const Files& after,
                const std::string& out) {
  for (const auto& [name, bytes] : before) {
    ASSERT_TRUE(after.count(name)) << name << " is gone";
    EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
  }
  for (const auto& [name, bytes] : after)
    EXPECT_TRUE(done.count(name) && done.at(name) == bytes)
        << name << " is partial";
  std::string last;
  for (size_t at = 0; (at = out.find("Writing ", at)) != std::string::npos;) {
    size_t end = out.find("\r\n", at);
    if (end == std::string::npos) break;  // a line cut short is not out
    last = out.substr(at + 8, end - at - 8);
    EXPECT_TRUE(after.count(last)) << last << " shown but not standing";
    at = end;
  }
  int unshown = 0;
  for (const auto& [name, bytes] : after)
    if (!before.count(name) &&
        out.find("Writing " + name + "\r\n") == std::string::npos)
      unshown++;
  // A kill between a batch's names and its lines leaves that batch, of
  // two files here, without lines.
  EXPECT_LE(unshown, kKilledBatch) << "files stand without their lines";
}

// The same for a split into the folder "out", which holds its files: they
// are known by their names there, and what stood before by "../NAME".
Files InOut(const Files& files) {
  Files in;
  for (const auto& [name, bytes] : files)
    in[name.rfind("out/", 0) == 0 ? name.substr(4) : "../" + name] = bytes;
  return in;
}

void CheckSplitIntoOut(const Files& before, const Files& done,
                       const Files& after, const std::string& out) {
  CheckSplit(InOut(before), InOut(done), InOut(after), out);
}

const Job kJobs[] = {
    {"merge in place of input 1", TORVAX_BINARY, {"a", "b", "c"},
     PrepareMerge, CheckMerge, 1},
    {"merge /O /D", TORVAX_BINARY, {"/O", "lib.mcc", "/D", "a", "b", "c"},
     PrepareMerge, CheckMerge, 1},
    // An update writes its library as a merge does, and so is held to
    // the same.
    {"update /D", TORVAX_BINARY, {"/UPDATE", "/D", "lib.mcc", "b", "d"},
     PrepareUpdate, CheckMerge, 1},
    {"delete", TORVAX_BINARY, {"/DELETE", "lib.mcc", "b"}, PrepareUpdate,
     CheckMerge, 1},
    // Files without a name leave nothing behind, even when killed.
    {"split, batches of two, unnamed", TOOL_DRIVER,
     {"2", "/split", "LIB.MCC"}, PrepareSplit, CheckSplit, 0},
    {"split, batches of two, named", TOOL_DRIVER,
     {"2,named", "/split", "LIB.MCC"}, PrepareSplit, CheckSplit, 6},
    // The folder is made first, and then stands, empty or not.
    {"split into a folder it makes", TOOL_DRIVER,
     {"2", "/split", "LIB.MCC", "/O", "out"}, PrepareSplit, CheckSplitIntoOut,
     0},
};

// What a job leaves when it is killed at every call it makes that may
// change the files, or, by the clock, later and later: `kills` counts the
// runs killed before their end, `left_temp` those that left a temporary
// file. False where the system refuses tracing.
struct Sweep {
  int kills = 0;
  int left_temp = 0;
};

// The microseconds of the fastest of three whole runs of the job.
long FastestRun(const Job& job) {
  long fastest = 0;
  for (int i = 0; i < 3; i++) {
    Scratch s;
    job.prepare(s.dir);
    const auto start = std::chrono::steady_clock::now();
    RunChild(s.dir, job.args, Program(job.tool));
    const long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start)
            .count());
    if (i == 0 || took < fastest) fastest = took;
  }
  return fastest;
}

void SweepJob(const Job& job, bool by_clock, bool* traced, Sweep* sweep) {
  Files before, done;
  {
    Scratch s;
    job.prepare(s.dir);
    before = Snapshot(s.dir);
    RunResult whole = RunChild(s.dir, job.args, Program(job.tool));
    ASSERT_TRUE(whole.exited) << whole.out;
    ASSERT_EQ(whole.code, 0) << whole.out;
    int temps = 0;
    done = Settled(s.dir, &temps);
    EXPECT_EQ(temps, 0);
    ASSERT_TRUE(done != before);
  }
  // Holds one killed run's folder to the job's promises: true where the
  // run got past its end before the kill.
  auto judge = [&](const std::string& dir, const Killed& r) {
    int temps = 0;
    Files after = Settled(dir, &temps);
    if (r.finished) {
      // Past the last call: the run is whole, and tidy.
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(temps, 0);
      EXPECT_TRUE(after == done);
      return true;
    }
    sweep->kills++;
    sweep->left_temp += temps > 0;
    EXPECT_LE(temps, job.temps);
    job.check(before, done, after, r.out);
    return false;
  };
  if (!by_clock) {
    for (int k = 1;; k++) {
      SCOPED_TRACE("killed at system call " + std::to_string(k));
      Scratch s;
      job.prepare(s.dir);
      Killed r = KillAtCall(s.dir, job.tool, job.args, k, traced);
      if (!*traced || judge(s.dir, r)) return;
      ASSERT_LT(k, 20000) << "the run never ends";
    }
  }
  // Some hundred kills over a whole run, however slow this build or file
  // system makes it; timed by the fastest run, so that a slow one met by
  // chance does not make the steps few.
  const long step = std::max(1L, FastestRun(job) / 100);
  for (long micros = 0;; micros += step) {
    SCOPED_TRACE("killed after " + std::to_string(micros) + " us");
    Scratch s;
    job.prepare(s.dir);
    if (judge(s.dir, KillAfter(s.dir, job.tool, job.args, micros))) return;
    ASSERT_LT(micros, 20000 * step) << "the run never ends";
  }
}

TEST(CrashTest, AKillAtAnyCallLosesNothing) {
  for (const Job& job : kJobs) {
    SCOPED_TRACE(job.label);
    bool traced = true;
    Sweep sweep;
    SweepJob(job, false, &traced, &sweep);
    // Without tracing the kills land by the clock.
    if (!traced) SweepJob(job, true, &traced, &sweep);
    // The kills fell on both sides of the file being put in place, and
    // some in the middle of building it; only temporary names are left.
    EXPECT_GT(sweep.kills, 10);
    if (traced) {
      EXPECT_EQ(sweep.left_temp > 0, job.temps > 0);
    }
  }
}

// The sweep by the clock, which stands in where tracing is refused, holds
// the tool to the same promises: it is run here too, so that it is known
// to judge a sound tool sound.
TEST(CrashTest, AKillAtAnyMomentLosesNothing) {
  for (const Job& job : kJobs) {
    SCOPED_TRACE(job.label);
    bool traced = false;
    Sweep sweep;
    SweepJob(job, true, &traced, &sweep);
    EXPECT_GT(sweep.kills, 10);
  }
}

}  // namespace
