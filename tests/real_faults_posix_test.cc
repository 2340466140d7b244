// Faults that the system makes itself, through the real host layer with
// nothing armed: a file-size limit for a full disk, a folder that may not
// be written, an input that is a folder, standard output that cannot take
// a byte, and a break while the tool waits for a read or a write.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "layout.h"
#include "main/entry.h"
#include "macrogen.h"
#include "support/messages.h"
#include "split/newfiles.h"

namespace {

// The tool's entry run in a child; `setup` runs there just before it,
// and its standard output goes to `out_fd` where one is given.
Child Entry(const std::function<void()>& setup = {}, int out_fd = -1) {
  Child how;
  how.program = kEntry;
  how.setup = setup;
  how.out_fd = out_fd;
  return how;
}

// What a pipe holds until its writers are gone; closes it.
std::string Drain(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

// The tool's entry run with its standard output a pipe, which no limit on
// the size of files bites.
RunResult RunPiped(const std::string& dir, const std::vector<std::string>& args,
                   const std::function<void()>& setup) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  Started child = StartChild(dir, args, Entry(setup, fds[1]));
  close(fds[1]);
  std::string out = Drain(fds[0]);
  RunResult r = FinishChild(child);
  r.out = out;
  return r;
}

void LimitFileSize(rlim_t bytes) {
  struct rlimit limit = {bytes, bytes};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
}

// Root may write anywhere, so a folder without write permission only bites
// once the child has become nobody.
constexpr uid_t kNobody = 65534;

void BecomeNobody() {
  if (geteuid() != 0) return;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
      setuid(kNobody) != 0)
    _exit(126);
}

bool CanBecomeNobody() {
  RunResult r = RunChild("/", {}, Entry([] {
                           BecomeNobody();
                           _exit(geteuid() == 0 ? 126 : 0);
                         }));
  return r.exited && r.code == 0;
}

char StateOf(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size()
             ? '?'
             : stat[paren + 2];
}

void Pause(long micros) {
  struct timespec t = {micros / 1000000, (micros % 1000000) * 1000};
  nanosleep(&t, nullptr);
}

// Waits until `ready` holds and the child sleeps, steadily, in a call
// that waits for a reader or a writer.
bool WaitUntilBlocked(pid_t pid, const std::function<bool()>& ready) {
  int steady = 0;
  for (int i = 0; i < 2000 && steady < 5; i++) {
    Pause(2000);
    steady = ready() && StateOf(pid) == 'S' ? steady + 1 : 0;
  }
  return steady >= 5;
}

void WriteMergeInputs(const std::string& dir) {
  WriteMacroFile(dir + "/a.mac", Specs({"A.MAC=60000x5"}), 31);
  WriteMacroFile(dir + "/b.mac", Specs({"B.MAC=10,20,30"}), 32);
}

void WriteLibrary(const std::string& path) {
  WriteMacroFile(path, Specs({"A.MAC=100,200", "B.MAC=60000x3", "C.MAC=50"}),
                 33);
}

// ------------------------------------------------------------ full disk

struct LimitCase {
  const char* label;
  std::vector<std::string> args;
  bool split;
  rlim_t limit;
};

const LimitCase kLimitCases[] = {
    {"merge: headers", {"/O", "lib.mcc", "a", "b"}, false, 100},
    {"merge: code, copied by the kernel", {"/O", "lib.mcc", "a", "b"}, false,
     150000},
    {"merge in place of input 1: code", {"a", "b"}, false, 200000},
    {"split: headers", {"/split", "LIB.MCC"}, true, 50},
    {"split: code, copied by the kernel", {"/split", "LIB.MCC"}, true,
     100000},
};

TEST(RealFaultsTest, AFileSizeLimitIsAFullDisk) {
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    if (c.split) WriteLibrary(s.Path("LIB.MCC"));
    else WriteMergeInputs(s.dir);
    Files before = Snapshot(s.dir);
    RunResult r = RunPiped(s.dir, c.args, [&] { LimitFileSize(c.limit); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    ASSERT_GE(r.out.size(), ErrorLine(kUnableToWriteOutput).size());
    const std::string end = ErrorLine(kUnableToWriteOutput);
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    // Nothing new stands, whole or in part, and every input is as it was;
    // the split's A.MAC came before the limit and is whole.
    Files after = Snapshot(s.dir);
    if (c.split && c.limit > 1000) {
      ASSERT_TRUE(after.count("A.MAC"));
      after.erase("A.MAC");
    }
    EXPECT_TRUE(after == before) << "files changed";
    EXPECT_FALSE(HasTemp(s.dir));
  }
}

// ------------------------------------------------------ read-only folder

struct FolderCase {
  const char* label;
  std::vector<std::string> args;
  std::string expected_end;  // the error line
  bool library_stands;       // LIB.MCC in the scratch folder is new
};

TEST(RealFaultsTest, AFolderWithoutWritePermissionRefusesTheOutput) {
  if (geteuid() == 0 && !CanBecomeNobody())
    GTEST_SKIP() << "running as root and unable to become nobody";
  const FolderCase cases[] = {
      {"/O into the folder", {"/O", "ro/lib.mcc", "a", "b"},
       ErrorLine(kUnableToOpenOutput), false},
      {"in place of an input in the folder", {"ro/c", "b"},
       ErrorLine(kUnableToOpenOutput), false},
      {"/D of an input in the folder", {"/O", "lib.mcc", "/D", "ro/c", "b"},
       ErrorLine(UnableToDelete("RO/C.MAC")), true},
      {"split of a library in the folder", {"/split", "ro/LIB.MCC"},
       Lines({"Splitting ro/LIB.MCC"}) + ErrorLine(UnableToOpen("A.MAC")),
       false},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    WriteMergeInputs(s.dir);
    mkdir(s.Path("ro").c_str(), 0777);
    WriteMacroFile(s.Path("ro/c.mac"), Specs({"C.MAC=70,80"}), 34);
    WriteLibrary(s.Path("ro/LIB.MCC"));
    // Everything is nobody's to read and write, except the folder itself.
    for (const char* name : {"a.mac", "b.mac", "ro/c.mac", "ro/LIB.MCC"})
      chmod(s.Path(name).c_str(), 0666);
    chmod(s.dir.c_str(), 0777);
    chmod(s.Path("ro").c_str(), 0555);
    Files top = Snapshot(s.dir);
    Files inside = Snapshot(s.Path("ro"));

    RunResult r = RunChild(s.dir, c.args, Entry(BecomeNobody));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(),
                                                   c.expected_end.size())),
              c.expected_end)
        << r.out;
    EXPECT_TRUE(Snapshot(s.Path("ro")) == inside) << "the folder changed";
    Files after = Snapshot(s.dir);
    if (c.library_stands) {
      // Deletion comes only after the library stands, and stops at the
      // first input that will not go, so B.MAC is still there.
      ASSERT_TRUE(after.count("LIB.MCC"));
      EXPECT_GT(after["LIB.MCC"].size(), size_t{2});
      after.erase("LIB.MCC");
    }
    after.erase("ro");
    top.erase("ro");
    EXPECT_TRUE(after == top) << "files beside the folder changed";
    EXPECT_FALSE(HasTemp(s.dir));
    EXPECT_FALSE(HasTemp(s.Path("ro")));
  }
}

// ------------------------------------------------------ input is a folder

TEST(RealFaultsTest, AFolderIsNoInput) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"x", "b"}, ErrorLine(InputNotFound("X.MAC"))},
      {{"a", "x"}, ErrorLine(InputNotFound("X.MAC"))},
      {{"/O", "lib.mcc", "/D", "a", "x"}, ErrorLine(InputNotFound("X.MAC"))},
      {{"/split", "x.mac"}, ErrorLine(kUnableToOpenInput)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Scratch s;
    WriteMergeInputs(s.dir);
    mkdir(s.Path("x.mac").c_str(), 0777);
    WriteFile(s.Path("x.mac/inside"), "kept");
    Files before = Snapshot(s.dir);
    RunResult r = RunChild(s.dir, c.args, Entry());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(Snapshot(s.dir) == before);
    EXPECT_EQ(ListDir(s.Path("x.mac")), std::vector<std::string>{"inside"});
  }
}

// ------------------------------------------------- standard output full

TEST(RealFaultsTest, StandardOutputThatTakesNothingStopsTheRun) {
  const std::vector<std::string> cases[] = {
      {"a", "b"}, {"/D", "a", "b"}, {"/O", "lib.mcc", "a", "b"},
      {"/split", "LIB.MCC"}, {"/UPDATE", "/D", "LIB.MCC", "b"},
      {"/DELETE", "LIB.MCC", "b"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Scratch s;
    WriteMergeInputs(s.dir);
    WriteLibrary(s.Path("LIB.MCC"));
    Files before = Snapshot(s.dir);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Started child = StartChild(s.dir, args, Entry({}, full));
    close(full);
    RunResult r = FinishChild(child);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    // No line could be shown, so none of the work was done either.
    EXPECT_TRUE(Snapshot(s.dir) == before) << "files changed";
    EXPECT_FALSE(HasTemp(s.dir));
  }
}

// ----------------------------------------------------------------- breaks

// Waits for the child to end by itself; one that never does is killed.
RunResult FinishWithin(Started& child, int seconds) {
  bool ended = false;
  for (int i = 0; i < seconds * 500 && !ended; i++) {
    ended = StateOf(child.pid) == 'Z';
    if (!ended) Pause(2000);
  }
  if (!ended) kill(child.pid, SIGKILL);
  RunResult r = FinishChild(child);
  EXPECT_TRUE(ended) << "the tool never ended";
  return r;
}

// Every signal that ends a process unless it is handled.
const int kEnding[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGXCPU,
                       SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF,
                       SIGPWR,  SIGSTKFLT};

// And those whose default ends it with a core dump.
const int kDumping[] = {SIGABRT, SIGSEGV, SIGBUS, SIGTRAP,
                        SIGSYS,  SIGFPE,  SIGILL};

void LiveSignals() {
  for (int sig : kEnding) signal(sig, SIG_DFL);
  for (int sig : kDumping) signal(sig, SIG_DFL);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) signal(sig, SIG_DFL);
}


// A FIFO that nobody writes to is not waited on: its first read fails,
// and the run stops at once, naming it, with nothing changed. Should the
// tool ever wait there after all, a break must still end it with 255 and
// no line.
TEST(RealFaultsTest, AFifoNobodyWritesToNeitherHoldsNorHarmsTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"a", "f"}, ErrorLine(UnableToReadFrom("F.MAC"))},
      {{"/O", "lib.mcc", "/D", "f", "a"}, ErrorLine(UnableToReadFrom("F.MAC"))},
      {{"/split", "f.mac"},
       Lines({"Splitting f.mac"}) + ErrorLine(kUnableToReadInput)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Scratch s;
    WriteMergeInputs(s.dir);
    ASSERT_EQ(mkfifo(s.Path("f.mac").c_str(), 0666), 0);
    Files before = Snapshot(s.dir);
    Started child = StartChild(s.dir, c.args, Entry(LiveSignals));
    bool ended = false;
    for (int i = 0; i < 5000 && !ended; i++) {
      ended = StateOf(child.pid) == 'Z';
      if (!ended) Pause(2000);
    }
    if (!ended) kill(child.pid, SIGINT);
    RunResult r = ended ? FinishChild(child) : FinishWithin(child, 10);
    EXPECT_TRUE(r.exited);
    if (ended) {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, c.out);
    } else {
      ADD_FAILURE() << "the tool waited on the FIFO";
      EXPECT_EQ(r.code, 255);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(Snapshot(s.dir) == before) << "files changed";
  }
}

// A job held while it builds a file: standard output is a pipe that
// nobody reads, with room for no more than the lines shown before the
// first temporary file is made, so the tool waits in its next line with
// that file in place.
struct HeldJob {
  std::vector<std::string> args;
  std::string shown;  // what fits into the pipe
  bool named;         // its file is seen under a temporary name meanwhile
  // A split's files that stand, their lines owed, while the tool waits:
  // no signal is taken until those lines are out.
  std::vector<std::string> owed;
};

// A split is held in the lines of its batch, C.MAC and D.MAC in place
// and their folder flushed, made under a temporary name or under none; an
// update or a delete at its first member line, its library begun.
const HeldJob kHeldJobs[] = {
    {{"a", "b"}, "", true, {}},
    {{"/UPDATE", "LIB.MCC", "b"}, Lines({"Updating LIB.MCC"}), true, {}},
    {{"/DELETE", "LIB.MCC", "d"}, Lines({"Updating LIB.MCC"}), true, {}},
    {{"/split", "LIB.MCC"}, Lines({"Splitting LIB.MCC"}), true,
     {"C.MAC", "D.MAC"}},
    {{"/split", "LIB.MCC"}, Lines({"Splitting LIB.MCC"}), false,
     {"C.MAC", "D.MAC"}}};

// A library whose names the merge inputs do not take.
void WriteHeldLibrary(const std::string& path) {
  WriteMacroFile(path, Specs({"C.MAC=100,200", "D.MAC=60000x3"}), 34);
}

struct Held {
  Started child;
  int piped = -1;  // the read end of the pipe
  std::string filler;
  bool blocked = false;  // the tool waits, its temporary file made
  RunResult result;
};

Held StartHeld(const Scratch& s, const HeldJob& job,
               const std::function<void()>& setup) {
  Held held;
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  int room = fcntl(fds[1], F_GETPIPE_SZ);
  if (room <= static_cast<int>(job.shown.size())) std::abort();
  held.filler.assign(static_cast<size_t>(room) - job.shown.size(), 'x');
  if (write(fds[1], held.filler.data(), held.filler.size()) !=
      static_cast<ssize_t>(held.filler.size()))
    std::abort();
  bool named = job.named;
  auto setup_held = [&setup, named] {
    if (setup) setup();
    g_new_file_settings.unnamed = !named;
  };
  held.child = StartChild(s.dir, job.args, Entry(setup_held, fds[1]));
  close(fds[1]);
  held.piped = fds[0];
  // A split waits with its batch in place; anything else with its
  // temporary file made.
  held.blocked = WaitUntilBlocked(held.child.pid, [&] {
    if (!job.owed.empty())
      return std::all_of(job.owed.begin(), job.owed.end(),
                         [&](const std::string& n) { return Exists(s.Path(n)); });
    return !named || HasTemp(s.dir);
  });

  return held;
}

// A signal that ends the process dumps its core for some; not here.
void NoCoreDumps() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// A break, or any other signal that ends a process (with a core dump or
// without), while a file is built takes the temporary file away with the
// tool; a break ends the run with 255, any other signal ends it by itself. A split held in a
// file's line takes the signal once that line is out, and its file stands.
TEST(RealFaultsTest, ABreakWhileAFileIsBuiltLeavesNoTemporaryFile) {
  struct Case {
    int signal;
    bool exited;
    int code;
  };
  std::vector<Case> cases = {{SIGINT, true, 255}};
  for (int sig : kEnding)
    if (sig != SIGINT) cases.push_back({sig, false, sig});
  for (int sig : kDumping) cases.push_back({sig, false, sig});
  cases.push_back({SIGRTMIN, false, SIGRTMIN});
  cases.push_back({SIGRTMAX, false, SIGRTMAX});
  Files split;
  {
    Scratch clean;
    WriteHeldLibrary(clean.Path("LIB.MCC"));
    ASSERT_EQ(RunChild(clean.dir, {"/split", "LIB.MCC"}, Entry()).code, 0);
    split = Snapshot(clean.dir);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    for (const HeldJob& job : kHeldJobs) {
      SCOPED_TRACE(job.args[0]);
      Scratch s;
      WriteMergeInputs(s.dir);
      WriteHeldLibrary(s.Path("LIB.MCC"));
      Files after = Snapshot(s.dir);
      std::string owed_lines;
      for (const std::string& name : job.owed) {
        after[name] = split[name];
        owed_lines += Lines({"Writing " + name});
      }
      // As from a terminal: whoever started the tests may have left these
      // signals ignored, and the tool keeps a signal its caller ignored.
      Held held = StartHeld(s, job, [] {
        LiveSignals();
        NoCoreDumps();
      });
      kill(held.child.pid, c.signal);
      // A merge ends at once; a split once its owed line is read.
      std::string piped;
      if (job.owed.empty()) {
        held.result = FinishWithin(held.child, 10);
        piped = Drain(held.piped);
      } else {
        piped = Drain(held.piped);
        held.result = FinishWithin(held.child, 10);
      }
      const RunResult& r = held.result;
      EXPECT_TRUE(held.blocked) << "never held where it should be";
      EXPECT_EQ(r.exited, c.exited);
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(piped, held.filler + job.shown +
                           owed_lines);
      EXPECT_FALSE(HasTemp(s.dir));
      EXPECT_TRUE(Snapshot(s.dir) == after) << "files changed";
    }
  }
}

bool MayLease(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool may = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (may) fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  return may;
}

// Another program opens an input to write while a merge is held, and
// closes it unchanged: the tool's lease sees it and stops the run, and the
// other program's open does not wait out the system's break time (45 s),
// also where the tool was started with SIGIO blocked, as a parent may
// hand it on. Where the system grants no lease here, there is nothing to
// see.
TEST(RealFaultsTest, AnOpenToWriteIsSeenEvenWithTheLeaseSignalBlocked) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "SIGIO blocked at the start" : "SIGIO as usual");
    Scratch s;
    WriteMergeInputs(s.dir);
    Held held = StartHeld(s, kHeldJobs[0], [blocked] {
      sigset_t io;
      sigemptyset(&io);
      sigaddset(&io, SIGIO);
      sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &io, nullptr);
    });
    ASSERT_TRUE(held.blocked) << "never held where it should be";
    // The open, in a child bounded well below the break time.
    RunResult opener = RunChild(s.dir, {}, Entry([] {
                                  alarm(10);
                                  int fd = open("b.mac", O_WRONLY);
                                  _exit(fd >= 0 && close(fd) == 0 ? 0 : 1);
                                }));
    std::string piped = Drain(held.piped);
    held.result = FinishWithin(held.child, 10);
    // Where this process may take a lease on a file here, so may the tool.
    if (!MayLease(s.Path("a.mac"))) GTEST_SKIP() << "no lease here";
    EXPECT_TRUE(opener.exited && opener.code == 0)
        << "the open waited for the lease's break time";
    EXPECT_EQ(piped.substr(held.filler.size()),
              Lines({"Merging headers of A.MAC", "Merging headers of B.MAC",
                     "Merging bulk of A.MAC", "Merging bulk of B.MAC"}) +
                  ErrorLine(UnableToReadFrom("B.MAC")));
    EXPECT_FALSE(HasTemp(s.dir));
  }
}

// Signals that the tool was started with ignored, as under nohup or in a
// background job, stay ignored: they neither end the run nor harm it.
TEST(RealFaultsTest, SignalsIgnoredAtTheStartStayIgnored) {
  const int ignored[] = {SIGHUP, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM};
  for (const HeldJob& job : kHeldJobs) {
    SCOPED_TRACE(job.args[0]);
    Scratch s;
    WriteMergeInputs(s.dir);
    WriteHeldLibrary(s.Path("LIB.MCC"));
    Files done;
    {
      Scratch clean;
      WriteMergeInputs(clean.dir);
      WriteHeldLibrary(clean.Path("LIB.MCC"));
      ASSERT_EQ(RunChild(clean.dir, job.args, Entry()).code, 0);
      done = Snapshot(clean.dir);
    }
    Held held = StartHeld(s, job, [&] {
      LiveSignals();
      for (int sig : ignored) signal(sig, SIG_IGN);
    });
    for (int sig : ignored) kill(held.child.pid, sig);
    // Then the lines are read, and the run goes on to its end.
    std::string piped = Drain(held.piped);
    RunResult r = FinishWithin(held.child, 10);
    EXPECT_TRUE(held.blocked) << "never held where it should be";
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(piped.compare(0, held.filler.size() + job.shown.size(),
                            held.filler + job.shown),
              0);
    EXPECT_TRUE(Snapshot(s.dir) == done) << "not what a whole run leaves";
  }
}

// ------------------------------------------------ found by the fuzzer

// A library merged with itself: the second copy of its code starts at an
// offset that differs from where it goes by less than a page. A copy that
// lost its place there never ended.
TEST(FuzzFoundTest, AMergeWhoseCodeMovesWithinAPageEnds) {
  Scratch s;
  std::string lib = MakeMacroFile(Specs({"A.MAC=1", "B.MAC=2", "A.MAC=3"}), 5);
  WriteFile(s.Path("lib.mcc"), lib);
  Started child =
      StartChild(s.dir, {"/O", "out.mcc", "lib.mcc", "lib.mcc"}, Entry());
  RunResult r = FinishWithin(child, 10);
  EXPECT_EQ(r.code, 0) << r.out;
  std::string out = ReadFile(s.Path("OUT.MCC"));
  ASSERT_EQ(out.size(), 2 + 6 * 41 + 2 * size_t{6});
  EXPECT_EQ(out.substr(out.size() - 12), lib.substr(lib.size() - 6) +
                                             lib.substr(lib.size() - 6));
  EXPECT_EQ(ReadFile(s.Path("lib.mcc")), lib);
}

// A macro without code whose offset points far past the end of the
// library: its file, if it is written at all, holds that macro with its
// offset at 0 and no code; otherwise the split stops as for code the
// library does not hold.
TEST(FuzzFoundTest, EmptyCodeBeyondTheEndIsNoReadPastIt) {
  Scratch s;
  std::string lib = MakeMacroFile(Specs({"A.MAC=0", "B.MAC=4"}), 6);
  Library parts = Parse(lib);
  SetOffset(parts.headers[0], 5313050);  // A.MAC's offset
  lib = Build(parts);
  WriteFile(s.Path("LIB.MCC"), lib);
  Started child = StartChild(s.dir, {"/split", "LIB.MCC"}, Entry());
  RunResult r = FinishWithin(child, 10);
  EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), lib);
  if (r.code == 0) {
    EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", "Writing A.MAC",
                            "Writing B.MAC"}));
    std::string a = ReadFile(s.Path("A.MAC"));
    std::string expected =
        std::string("\1\0", 2) + lib.substr(kCountBytes, kHead);
    expected.replace(kCountBytes + kOffsetAt, 4, std::string(4, '\0'));
    EXPECT_EQ(a, expected);
  } else {
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC"}) +
                         ErrorLine(kUnableToReadInput));
    EXPECT_FALSE(Exists(s.Path("A.MAC")));
  }
  EXPECT_FALSE(HasTemp(s.dir));
}

// A count that promises far more headers than the file holds: a run the
// directory holds whole may still be made, with the code that the file
// holds for it, which can only be none; no run's code is taken from past
// the end.
TEST(FuzzFoundTest, ADirectoryCutShortGivesOnlyWholeFiles) {
  Scratch s;
  std::string lib = MakeMacroFile(Specs({"A.MAC=0", "B.MAC=5,5"}), 7);
  lib[0] = '\xf4';  // 500 headers, of which 3 are there
  lib[1] = '\x01';
  WriteFile(s.Path("LIB.MCC"), lib);
  Started child = StartChild(s.dir, {"/split", "LIB.MCC"}, Entry());
  RunResult r = FinishWithin(child, 10);
  EXPECT_EQ(r.code, 1);
  const std::string end = ErrorLine(kUnableToReadInput);
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
  EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), lib);
  EXPECT_FALSE(Exists(s.Path("B.MAC")));
  if (Exists(s.Path("A.MAC"))) {
    std::string expected =
        std::string("\1\0", 2) + lib.substr(kCountBytes, kHead);
    expected.replace(kCountBytes + kOffsetAt, 4, std::string(4, '\0'));
    EXPECT_EQ(ReadFile(s.Path("A.MAC")), expected);
  }
  EXPECT_FALSE(HasTemp(s.dir));
}

}  // namespace
