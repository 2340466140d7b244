// A split's files made a batch at a time: what stands after a stop at
// each place in a batch, held against the lines shown; a break while a
// batch waits for its flush; a name or a folder that changes meanwhile;
// the files' permissions; and a tight limit on open files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

#include "harness.h"
#include "main/entry.h"
#include "host/host.h"
#include "support/messages.h"
#include "split/newfiles.h"

namespace {

// Ten runs F0.MAC to F9.MAC, split in batches of four.
constexpr int kRuns = 10;
constexpr int kBatch = 4;

std::string RunName(int i) { return "F" + std::to_string(i) + ".MAC"; }

std::string TenRuns() {
  static const std::string lib = [] {
    std::vector<MacroSpec> macros;
    for (int i = 0; i < kRuns; i++)
      macros.push_back({RunName(i), static_cast<uint32_t>(10 + i)});
    return MakeMacroFile(macros, 77);
  }();
  return lib;
}

// The lines of a split of TenRuns that shows the first `shown` files.
std::string Shown(int shown) {
  std::string out = Lines({"Splitting LIB.MCC"});
  for (int i = 0; i < shown; i++) out += Lines({Writing(RunName(i))});
  return out;
}

// The names that stand: the library and the first `standing` files.
std::vector<std::string> Standing(int standing) {
  std::vector<std::string> names = {"LIB.MCC"};
  for (int i = 0; i < standing; i++) names.push_back(RunName(i));
  std::sort(names.begin(), names.end());
  return names;
}

struct Mode {
  const char* label;
  bool named;
};
const Mode kModes[] = {{"unnamed", false}, {"named", true}};

// The test's own settings, inherited by the forked runs.
struct Settings {
  Settings(int batch, bool named, bool aside = true) {
    g_new_file_settings.files = batch;
    g_new_file_settings.milliseconds = 600000;
    g_new_file_settings.unnamed = !named;
    g_new_file_settings.aside = aside;
    g_new_file_settings.ramp = 0;
  }
  ~Settings() { g_new_file_settings = NewFileSettings(); }
};

// Runs the tool's entry in a child with `faults` armed; `setup` runs in
// the child first, and `on_stop` in the test whenever the child stops
// itself at a fault that says so (error -1), before it goes on.
RunResult RunStopping(const std::string& dir,
                      const std::vector<std::string>& args,
                      const std::vector<HostFault>& faults,
                      const std::function<void()>& setup,
                      const std::function<void(const Started&)>& on_stop) {
  Child how;
  how.program = kEntry;
  how.faults = faults;
  how.setup = [&setup] {
    // Whoever started the tests may have left these ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    if (setup) setup();
  };
  Started run = StartChild(dir, args, how);
  return FinishChild(run, on_stop);
}

// A failure in the first, a middle and the last file of the second batch
// (files 5, 6 and 8): the files before it stand with their lines, its own
// line is the last one before the error line unless its creation failed,
// and nothing else is left.
TEST(NewFilesTest, AFailureAnywhereInABatchLeavesWhatItsLinesSay) {
  struct Case {
    HostOp op;
    const char* label;
    bool line_shown;  // the failing file's own line comes out
    std::string (*message)(const std::string& name);
  };
  const Case cases[] = {
      {HostOp::kCreate, "create", false,
       [](const std::string& n) { return UnableToOpen(n); }},
      {HostOp::kWrite, "write", true,
       [](const std::string&) { return std::string(kUnableToWriteOutput); }},
      {HostOp::kFlush, "flush", true,
       [](const std::string&) { return std::string(kUnableToWriteOutput); }},
      {HostOp::kLink, "placing", true,
       [](const std::string& n) { return UnableToOpen(n); }},
  };
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    Settings settings(kBatch, mode.named);
    for (const Case& c : cases) {
      for (int nth : {kBatch + 1, kBatch + 2, 2 * kBatch}) {
        SCOPED_TRACE(std::string(c.label) + " of file " + std::to_string(nth));
        Scratch s;
        WriteFile(s.Path("LIB.MCC"), TenRuns());
        std::string name = RunName(nth - 1);
        // The folder's flushes come between the files' own, and files
        // made aside are made in any order: a file's calls are found by
        // its name.
        HostFault fault = FaultAt(c.op, nth, EIO);
        fault.path_part = name;
        RunResult r =
            RunStopping(s.dir, {"/split", "LIB.MCC"}, {fault}, {}, {});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, Shown(c.line_shown ? nth : nth - 1) +
                             ErrorLine(c.message(name)));
        EXPECT_EQ(ListDir(s.dir), Standing(nth - 1));
      }
    }
  }
}

// A batch's names are reported only once the folder that holds them is
// flushed: when that flush fails, its files stand, whole, but no line
// says so, and the run stops. The folder is flushed after the first
// batch's four files are, and after the second's four.
TEST(NewFilesTest, NamesWhoseFolderFlushFailsAreNotReported) {
  struct Case {
    int nth;     // the nth flush of the folder fails
    int shown;   // files whose lines come out
    int standing;
  };
  const Case cases[] = {{1, 0, kBatch}, {2, kBatch, 2 * kBatch}};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    Settings settings(kBatch, mode.named);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.nth);
      Scratch s;
      WriteFile(s.Path("LIB.MCC"), TenRuns());
      HostFault fault = FaultAt(HostOp::kFlush, c.nth, EIO);
      fault.on_folder = true;
      RunResult r = RunStopping(s.dir, {"/split", "LIB.MCC"}, {fault}, {}, {});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, Shown(c.shown) + ErrorLine(kUnableToWriteOutput));
      EXPECT_EQ(ListDir(s.dir), Standing(c.standing));
    }
  }
}

// Files that took their names without one (linked by their descriptors)
// have their link counts on the disk only after a flush of the whole file
// system, and a split ends well only after the last such flush. Here the
// last batch, F0 and F1, takes its names before the split ends, since a
// file named after them is passed over (its line must follow theirs);
// the split's last flush then comes once every line is out, and when it
// fails, the run does not end well.
TEST(NewFilesTest, TheLastNamesAreFlushedBeforeTheSplitEndsWell) {
  Settings settings(kBatch, false);
  Scratch s;
  // Only file systems that a split flushes as a whole link files so.
  struct statfs fs;
  const bool whole = statfs(s.dir.c_str(), &fs) == 0 &&
                     (fs.f_type == 0xEF53 || fs.f_type == 0x58465342 ||
                      fs.f_type == 0x9123683E || fs.f_type == 0x01021994 ||
                      fs.f_type == static_cast<decltype(fs.f_type)>(0xF2F52010));
  if (!whole) GTEST_SKIP() << "the scratch folder's file system is flushed file by file";
  WriteFile(s.Path("LIB.MCC"), TenRuns());
  WriteFile(s.Path(RunName(2)), "stands already");
  const std::vector<std::string> args = {"/split", "LIB.MCC", RunName(0),
                                         RunName(1), RunName(2)};
  const std::string lines =
      Shown(2) + Lines({PassedOver(RunName(2), kPassedOverExists)});
  RunResult clean = RunStopping(s.dir, args, {}, {}, {});
  ASSERT_EQ(clean.code, 0);
  ASSERT_EQ(clean.out, lines);
  for (const std::string& name : {RunName(0), RunName(1)})
    unlink(s.Path(name).c_str());
  // The folder's first flush writes the batch's names; its second is the
  // split's last.
  HostFault last = FaultAt(HostOp::kFlush, 2, EIO);
  last.on_folder = true;
  RunResult r = RunStopping(s.dir, args, {last}, {}, {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, lines + ErrorLine(kUnableToWriteOutput));
}

// A break while the second batch waits for its flush, as the first one
// takes its names: the first batch stands with its lines, or, had the
// break come before it took any, nothing does; nothing of the second is
// seen or left.
TEST(NewFilesTest, ABreakWhileABatchWaitsForItsFlush) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    Settings settings(kBatch, mode.named);
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(strsignal(sig));
      Scratch s;
      WriteFile(s.Path("LIB.MCC"), TenRuns());
      bool temp_seen = false;
      HostFault held = FaultAt(HostOp::kFlush, 1, -1);
      held.path_part = RunName(kBatch);
      RunResult r = RunStopping(
          s.dir, {"/split", "LIB.MCC"}, {held}, {}, [&](const Started& run) {
            temp_seen = HasTemp(s.dir);
            // Of the first batch, those that took their names so far.
            std::vector<std::string> names = ListDir(s.dir);
            size_t taken = static_cast<size_t>(std::count_if(
                names.begin(), names.end(),
                [](const std::string& name) { return !IsTempName(name); }));
            EXPECT_GE(taken, 1u);
            EXPECT_LE(taken, 1u + kBatch);
            kill(run.pid, sig);
          });
      EXPECT_EQ(temp_seen, mode.named);
      if (sig == SIGINT) {
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 255);
      } else {
        EXPECT_FALSE(r.exited);
        EXPECT_EQ(r.code, sig);
      }
      int placed = r.out == Shown(0) ? 0 : kBatch;
      EXPECT_EQ(r.out, Shown(placed));
      EXPECT_EQ(ListDir(s.dir), Standing(placed));
      for (int i = 0; i < placed; i++)
        EXPECT_EQ(ReadFile(s.Path(RunName(i))).size(), 2u + 41u + 10u + i);
    }
  }
}

// Files too big to share a batch: each takes its name, and its line comes
// out, as soon as its flush lands, before the next one's flush.
TEST(NewFilesTest, BigFilesTakeTheirNamesAsSoonAsTheyAreFlushed) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    Settings settings(kBatch, mode.named);
    g_new_file_settings.bytes = 1;  // every file is big
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), TenRuns());
    HostFault held = FaultAt(HostOp::kFlush, 1, -1);
    held.path_part = RunName(2);
    std::string out_at_stop;
    RunResult r = RunStopping(s.dir, {"/split", "LIB.MCC"}, {held}, {},
                              [&](const Started& run) {
                                out_at_stop = ReadFile(run.out_path);
                              });
    EXPECT_EQ(out_at_stop, Shown(2));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Shown(kRuns));
    EXPECT_EQ(ListDir(s.dir), Standing(kRuns));
  }
}

// A file of a run's name appears after the batch found the name free and
// before the file is placed: it is never replaced, the files before it in
// the batch stand, and the ones after are never seen.
TEST(NewFilesTest, ANameTakenBetweenProbeAndPlacingIsNeverReplaced) {
  const std::string theirs = "theirs";
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    Settings settings(kBatch, mode.named);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), TenRuns());
    RunResult r = RunStopping(s.dir, {"/split", "LIB.MCC"},
                              {FaultAt(HostOp::kFlush, 1, -1)}, {},
                              [&](const Started&) {
                                WriteFile(s.Path(RunName(2)), theirs);
                              });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Shown(3) + ErrorLine(UnableToOpen(RunName(2))));
    EXPECT_EQ(ReadFile(s.Path(RunName(2))), theirs);
    EXPECT_EQ(ListDir(s.dir), Standing(3));
  }
}

// The library is reached through a link, which is pointed at another
// folder while the split works: every file still goes where the link
// pointed when the split began. The library's name then leads to no
// library, so the run does not end well.
TEST(NewFilesTest, AFolderSwappedInMeanwhileGetsNothing) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    Settings settings(kBatch, mode.named);
    Scratch s;
    ASSERT_EQ(mkdir(s.Path("A").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(s.Path("B").c_str(), 0755), 0);
    WriteFile(s.Path("A/LIB.MCC"), TenRuns());
    ASSERT_EQ(symlink("A", s.Path("link").c_str()), 0);
    RunResult r = RunStopping(
        s.dir, {"/split", "link/LIB.MCC"},
        {FaultAt(HostOp::kFlush, 1, -1)}, {}, [&](const Started&) {
          ASSERT_EQ(symlink("B", s.Path("new").c_str()), 0);
          ASSERT_EQ(rename(s.Path("new").c_str(), s.Path("link").c_str()), 0);
        });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Splitting link/" + Shown(kRuns).substr(10) +
                         ErrorLine(kUnableToReadInput));
    EXPECT_EQ(ListDir(s.Path("A")), Standing(kRuns));
    EXPECT_EQ(ListDir(s.Path("B")), std::vector<std::string>{});
  }
}

// A split's files get the library's permission bits less the umask, for
// small files gathered in one write and big ones written straight through.
TEST(NewFilesTest, FilesGetTheLibrarysBitsLessTheUmask) {
  struct Case {
    mode_t library;
    mode_t umask;
    mode_t want;
  };
  const Case cases[] = {
      {0600, 022, 0600}, {0600, 077, 0600}, {0644, 022, 0644},
      {0644, 077, 0600}, {0664, 002, 0664}, {0666, 022, 0644},
      {0640, 027, 0640},
  };
  const std::string lib = Made({"S.MAC=10", "BIG.MAC=60000x6"}, 78);
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    Settings settings(kNewFileSlots, mode.named);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.library) + " umask " +
                   std::to_string(c.umask));
      Scratch s;
      WriteFile(s.Path("LIB.MCC"), lib);
      ASSERT_EQ(chmod(s.Path("LIB.MCC").c_str(), c.library), 0);
      mode_t mask = c.umask;
      RunResult r = RunStopping(s.dir, {"/split", "LIB.MCC"}, {},
                                [mask] { umask(mask); }, {});
      EXPECT_EQ(r.code, 0) << r.out;
      for (const char* name : {"S.MAC", "BIG.MAC"}) {
        struct stat st;
        ASSERT_EQ(stat(s.Path(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, c.want) << name;
      }
    }
  }
}

// With few descriptors to spare, batches shrink to fit, and every file is
// still written whole: a batch as big as a soft limit of 1,024 allows,
// and one so tight that each file is a batch of its own, also where the
// tool was started with many descriptors open.
TEST(NewFilesTest, WorksWithinASmallLimitOnOpenFiles) {
  struct Case {
    rlim_t limit;
    int runs;
    int inherited;  // descriptors left open by whoever started the tool
  };
  for (const Case& c : {Case{1024, 1500, 0}, Case{40, 60, 0},
                        Case{1024, 2500, 60}, Case{1024, 2500, 600},
                        Case{64, 90, 40}}) {
    SCOPED_TRACE(std::to_string(c.limit) + " with " +
                 std::to_string(c.inherited) + " open");
    std::vector<MacroSpec> macros;
    for (int i = 0; i < c.runs; i++)
      macros.push_back({"M" + std::to_string(i), 5});
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), MakeMacroFile(macros, 79));
    rlim_t limit = c.limit;
    int inherited = c.inherited;
    RunResult r = RunStopping(
        s.dir, {"/split", "LIB.MCC"}, {},
        [limit, inherited] {
          struct rlimit l = {limit, limit};
          setrlimit(RLIMIT_NOFILE, &l);
          for (int i = 0; i < inherited; i++) open("/dev/null", O_RDONLY);
        },
        {});
    EXPECT_EQ(r.code, 0) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 200));
    EXPECT_EQ(ListDir(s.dir).size(), static_cast<size_t>(c.runs) + 1);
    EXPECT_EQ(ReadFile(s.Path("M" + std::to_string(c.runs - 1))).size(),
              2u + 41u + 5u);
  }
}

// Threads that make files cannot wait for earlier files to free their
// descriptors, as the main thread does when it runs out; nor can the
// descriptors of their places be used for files. So under a limit on
// open files, a split with threads (sharing the folder, or each in a
// place of its own where the file system gives places) writes every file
// wherever the same split without threads does.
TEST(NewFilesTest, ThreadsNeedNoMoreDescriptorsThanASplitWithout) {
  MemoryScratch shm;
  if (shm.dir.empty())
    GTEST_SKIP() << "no /dev/shm, where threads get places of their own";
  std::vector<MacroSpec> macros;
  for (int i = 0; i < 150; i++) macros.push_back({"L" + std::to_string(i), 9});
  const std::string lib = MakeMacroFile(macros, 83);
  struct Way {
    const char* label;
    int makers;
    bool own_places;
  };
  const Way ways[] = {{"two threads in the folder", 2, false},
                      {"four threads in places of their own", 4, true}};
  Scratch scratch;
  int run = 0;
  for (const std::string& base : {scratch.dir, shm.dir}) {
    for (rlim_t limit : {5, 6, 7, 8, 9, 11, 14, 20, 23, 26, 30}) {
      SCOPED_TRACE(base + ", at most " + std::to_string(limit) + " open");
      auto split = [&](int makers, bool own_places) {
        Settings settings(kSetSlots, false);
        g_new_file_settings.makers = makers;
        g_new_file_settings.own_places = own_places;
        std::string dir = base + "/" + std::to_string(run++);
        EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
        WriteFile(dir + "/LIB.MCC", lib);
        RunResult r = RunStopping(
            dir, {"/split", "LIB.MCC"}, {},
            [limit] {
              struct rlimit l = {limit, limit};
              setrlimit(RLIMIT_NOFILE, &l);
            },
            {});
        return std::make_pair(r, ListDir(dir).size());
      };
      auto [alone, alone_files] = split(0, false);
      for (const Way& way : ways) {
        SCOPED_TRACE(way.label);
        auto [with, with_files] = split(way.makers, way.own_places);
        if (alone.code != 0) continue;
        EXPECT_EQ(with.code, 0) << with.out.substr(
            with.out.size() - std::min<size_t>(with.out.size(), 100));
        EXPECT_EQ(with_files, alone_files);
      }
    }
  }
}

// A write in the second batch fails (a full disk) while the first
// batch's flush fails too: no file of either batch stands, and the line
// before the error line names the first file that does not, F0, whose
// flush failed, as a split of one file at a time would have stopped
// there. Files made at once here; those made aside on threads are walked
// with the other ways of making files.
TEST(NewFilesTest, AFailureNamesTheFileWhoseStepFailed) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    Settings settings(kBatch, mode.named, false);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), TenRuns());
    // Each small file is written in one piece: the sixth write is F5's.
    RunResult r = RunStopping(
        s.dir, {"/split", "LIB.MCC"},
        {FaultAt(HostOp::kFlush, 1, EIO), FaultAt(HostOp::kWrite, 6, ENOSPC)},
        {}, {});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", Writing(RunName(0))}) +
                         ErrorLine(kUnableToWriteOutput));
    EXPECT_EQ(ListDir(s.dir), Standing(0));
  }
}

// Rewrites `path` while the tool is stopped: where it holds a lease on the
// file, the open waits until the tool, let go on, gives the lease up,
// so the rewrite goes on by itself until `Join`.
struct Rewrite {
  std::thread writer;
  void Start(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      close(fd);
      RewriteKeepingTime(path, bytes);
      return;
    }
    ASSERT_EQ(errno, EWOULDBLOCK);
    writer = std::thread([path, bytes] { RewriteKeepingTime(path, bytes); });
  }
  void Join() {
    if (writer.joinable()) writer.join();
  }
};

// The library is rewritten in place, at the same length and with its
// time of change set back, while the split waits before a batch's flush:
// that batch never takes its names, and the run stops as a failed read.
// The files of batches placed before the change stand: they were read
// before it.
TEST(NewFilesTest, ALibraryRewrittenMeanwhileGivesNoFileOfIt) {
  const std::string other = [] {
    std::vector<MacroSpec> macros;
    for (int i = 0; i < kRuns; i++)
      macros.push_back({RunName(i), static_cast<uint32_t>(10 + i)});
    return MakeMacroFile(macros, 78);  // the same layout, other code
  }();
  ASSERT_EQ(other.size(), TenRuns().size());
  Files whole;
  {
    Scratch clean;
    WriteFile(clean.Path("LIB.MCC"), TenRuns());
    ASSERT_EQ(RunStopping(clean.dir, {"/split", "LIB.MCC"}, {}, {}, {}).code, 0);
    whole = Snapshot(clean.dir);
  }
  for (const Mode& mode : kModes) {
    for (int batch : {1, 2, 3}) {
      SCOPED_TRACE(std::string(mode.label) + ", before batch " +
                   std::to_string(batch) + " is flushed");
      Settings settings(kBatch, mode.named);
      Scratch s;
      WriteFile(s.Path("LIB.MCC"), TenRuns());
      const std::string lib = s.Path("LIB.MCC");
      Rewrite rewrite;
      // Held at the flush of the batch's first file.
      HostFault held = FaultAt(HostOp::kFlush, 1, -1);
      held.path_part = RunName((batch - 1) * kBatch);
      RunResult r =
          RunStopping(s.dir, {"/split", "LIB.MCC"}, {held}, {},
                      [&](const Started&) { rewrite.Start(lib, other); });
      rewrite.Join();
      EXPECT_EQ(ReadFile(lib), other);
      // The batch before takes its names as this one is flushed: before
      // the library changed, or not at all.
      int placed = (batch - 1) * kBatch;
      if (batch > 1 && r.out.size() < Shown(placed).size())
        placed -= kBatch;
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, Shown(placed) + ErrorLine(kUnableToReadInput));
      EXPECT_EQ(ListDir(s.dir), Standing(placed));
      for (int i = 0; i < placed; i++)
        EXPECT_EQ(ReadFile(s.Path(RunName(i))), whole.at(RunName(i)));
    }
  }
}

// Every way of making a split's files gives the same split: the same
// files, with the same lines in the same order, many batches of them,
// big files among them. Files made aside on threads, made at once without
// a name, and made under temporary names; made on threads in places of
// their own, where the host gives them (tmpfs does; ext4 refuses, and the
// files are then made on the main thread), nothing of the places left,
// and the files made there, in a folder already removed, as a fault aimed
// at such files shows by stopping the run at its first; and by the built
// tool, with threads and where the system gives it no more of them, when
// it makes and flushes its files on its own thread and ends well rather
// than at the refusal. That is run as an ordinary user, whose limit on
// processes holds (root's does not): as nobody when run as root.
TEST(NewFilesTest, EveryWayOfMakingFilesGivesTheSameSplit) {
  enum class By { kEntry, kTool, kToolWithoutThreads };
  struct Way {
    const char* label;
    By by;
    bool named = false, aside = true;
    int makers = 0;       // threads that make files in places of their own
    bool on_shm = false;  // in a folder on /dev/shm, which gives places
  };
  // The first is the split the others are held to.
  const Way ways[] = {
      {"aside", By::kEntry},
      {"at once", By::kEntry, false, false},
      {"named", By::kEntry, true, false},
      {"in places of their own on /dev/shm", By::kEntry, false, true, 3, true},
      {"in places of their own where the host may give none", By::kEntry,
       false, true, 3, false},
      {"by the built tool", By::kTool},
      {"by the built tool without threads", By::kToolWithoutThreads},
  };
  std::vector<MacroSpec> macros;
  for (int i = 0; i < 3000; i++)
    macros.push_back({"R" + std::to_string(i) + ".MAC",
                      static_cast<uint32_t>(i % 7 == 0 ? 70000 : i % 300)});
  const std::string lib = MakeMacroFile(macros, 91);
  MemoryScratch shm;
  const bool have_shm = !shm.dir.empty();
  Scratch scratch;
  RunResult first;
  Files first_files;
  std::vector<std::string> not_here;
  int n = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.label);
    if (way.on_shm && !have_shm) {
      not_here.push_back(std::string(way.label) + " (no /dev/shm)");
      continue;
    }
    // Where files are made in places of their own, a fault aimed at them
    // too.
    for (bool faulted : {false, true}) {
      if (faulted && way.makers == 0) continue;
      SCOPED_TRACE(faulted ? "a fault aimed at files made in places" : "clean");
      const std::string dir =
          (way.on_shm ? shm.dir : scratch.dir) + "/" + std::to_string(n++);
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      WriteFile(dir + "/LIB.MCC", lib);
      const std::vector<std::string> args = {"/split", "LIB.MCC"};
      RunResult r;
      if (way.by == By::kEntry) {
        Settings settings(200, way.named, way.aside);
        g_new_file_settings.makers = way.makers;
        g_new_file_settings.own_places = way.makers > 0;
        std::vector<HostFault> faults;
        if (faulted) {
          HostFault f;
          f.op = HostOp::kCreate;
          f.path_part = ".TORVAX.";
          f.error = ENOSPC;
          faults.push_back(f);
        }
        r = RunStopping(dir, args, faults, {}, {});
      } else if (way.by == By::kTool) {
        r = RunBinary(dir, args);
      } else {
        // Nobody may write here, and run a copy of the tool that nobody
        // can reach, wherever the build is (a checkout in root's home is
        // root's alone).
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir + "/LIB.MCC").c_str(), 0644), 0);
        Scratch tool;
        const std::string binary = tool.Path("torvax");
        WriteFile(binary, ReadFile(TORVAX_BINARY));
        ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
        ASSERT_EQ(chmod(tool.dir.c_str(), 0755), 0);
        Child how;
        how.program = binary.c_str();
        how.setup = [] {
          if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(120);
          struct rlimit none = {0, 0};
          if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(121);
          // The limit must bite, or the run proves nothing.
          std::thread probe;
          try {
            probe = std::thread([] {});
            probe.join();
            _exit(122);
          } catch (const std::system_error&) {
          }
        };
        r = RunChild(dir, args, how);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.code;
        if (r.code == 122) {
          not_here.push_back(std::string(way.label) + " (no limit on threads)");
          continue;
        }
      }
      const Files files = Snapshot(dir);
      if (&way == &ways[0]) {
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(files.size(), 3001u);
        first = r;
        first_files = files;
        continue;
      }
      // On /dev/shm the places are given, and the aimed fault stops the
      // run at its first file; elsewhere the host may refuse them, and the
      // fault is then never met.
      if (faulted && (way.on_shm || r.code != 0)) {
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC"}) +
                             ErrorLine(UnableToOpen("R0.MAC")));
        EXPECT_EQ(ListDir(dir), std::vector<std::string>{"LIB.MCC"});
        continue;
      }
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.code, 0) << r.out.substr(
          r.out.size() - std::min<size_t>(r.out.size(), 100));
      EXPECT_EQ(r.out, first.out);
      EXPECT_EQ(files.size(), 3001u);
      EXPECT_TRUE(files == first_files) << "the files differ";
    }
  }
  if (!not_here.empty()) {
    std::string missed;
    for (const std::string& way : not_here) missed += "; " + way;
    GTEST_SKIP() << "every other way gives the same split, but not tried here"
                 << missed;
  }
}

// Set where a file is made off the main thread, in memory the child
// that runs the tool shares with the test.
int* g_made_off_main = nullptr;
void NoteTheThread() {
  if (gettid() != getpid()) *g_made_off_main = 1;
}

// Threads make files only for a library of enough headers for them to
// pay, counted over the whole directory, and where they pay (tmpfs here):
// for a few files they would cost more than they save.
TEST(NewFilesTest, ThreadsMakeFilesOnlyForALibraryOfManyHeaders) {
  if (std::thread::hardware_concurrency() < 2)
    GTEST_SKIP() << "one core: no threads pay";
  MemoryScratch shm;
  if (shm.dir.empty()) GTEST_SKIP() << "no /dev/shm, where threads pay";
  g_made_off_main = MakeSharedCounts(1);
  for (int runs : {100, 300}) {
    SCOPED_TRACE(std::to_string(runs) + " headers");
    std::vector<MacroSpec> macros;
    for (int i = 0; i < runs; i++)
      macros.push_back({RunName(i), static_cast<uint32_t>(10 + i % 50)});
    const std::string dir = shm.Path(std::to_string(runs));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    WriteFile(dir + "/LIB.MCC", MakeMacroFile(macros, 94));
    *g_made_off_main = 0;
    HostFault watch;
    watch.op = HostOp::kCreate;
    watch.path_part = ".MAC";
    watch.error = 0;
    watch.meanwhile = NoteTheThread;
    RunResult r = RunInProcess(dir, {"/split", "LIB.MCC"}, {watch});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Exists(dir + "/" + RunName(runs - 1)));
    EXPECT_EQ(*g_made_off_main != 0, runs >= 256);
  }
  FreeSharedCounts(g_made_off_main, 1);
}

// The tool's places in the working folder: the folders of its own name.
std::vector<std::string> PlacesHere() {
  std::vector<std::string> places;
  for (const std::string& name : ListDir("."))
    if (name.rfind(".TORVAX.", 0) == 0) places.push_back(name);
  return places;
}

// Another program keeps the place under a name of its own and puts an
// empty folder under the place's name.
void KeepThePlace() {
  for (const std::string& place : PlacesHere())
    if (rename(place.c_str(), ("kept" + place).c_str()) != 0 ||
        mkdir(place.c_str(), 0700) != 0)
      _exit(123);
}

// Another user's folder stands in the place's stead.
void PutAnotherUsersFolder() {
  for (const std::string& place : PlacesHere())
    if (rmdir(place.c_str()) != 0 || mkdir(place.c_str(), 0700) != 0 ||
        chown(place.c_str(), 65534, 65534) != 0)
      _exit(124);
}

// A thread's place is a folder that the tool makes, opens and removes at
// once. One that is not the tool's own by then, another user's or still
// linked where someone can reach it, is given up, and no file is made in
// it: here every file made in a place fails, and the split must not.
TEST(NewFilesTest, APlaceThatIsNotTheToolsOwnIsGivenUp) {
  // Each acts as the place is made, opened and removed.
  struct Case {
    const char* label;
    void (*meanwhile)();
    bool root;
  };
  const Case cases[] = {
      {"the tool's own, which it takes", nullptr, false},
      {"kept under another name", KeepThePlace, false},
      {"another user's", PutAnotherUsersFolder, true},
  };
  MemoryScratch shm;
  if (shm.dir.empty())
    GTEST_SKIP() << "no /dev/shm, whose file system gives places";
  std::vector<MacroSpec> macros;
  for (int i = 0; i < 40; i++)
    macros.push_back({RunName(i), static_cast<uint32_t>(20 + i)});
  const std::string lib = MakeMacroFile(macros, 93);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.root && geteuid() != 0) continue;  // said below
    Settings settings(8, false);
    g_new_file_settings.makers = 2;
    g_new_file_settings.own_places = true;
    const std::string dir = shm.Path(std::to_string(n++));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    WriteFile(dir + "/LIB.MCC", lib);
    HostFault act;
    act.op = HostOp::kFolder;
    act.path_part = ".TORVAX.";
    act.error = 0;
    act.meanwhile = c.meanwhile;
    HostFault in_place = act;
    in_place.op = HostOp::kCreate;
    in_place.error = ENOSPC;
    in_place.meanwhile = nullptr;
    RunResult r = RunStopping(dir, {"/split", "LIB.MCC"},
                              {act, in_place}, {}, {});
    ASSERT_TRUE(r.exited);
    if (c.meanwhile == nullptr) {
      // The fault is met, or the test would prove nothing.
      EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC"}) +
                           ErrorLine(UnableToOpen(RunName(0))));
      continue;
    }
    EXPECT_EQ(r.code, 0) << r.out;
    for (int i = 0; i < 40; i++)
      EXPECT_TRUE(Exists(dir + "/" + RunName(i))) << RunName(i);
  }
  if (geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
}

}  // namespace
