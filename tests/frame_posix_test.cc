// The built binary, run as a user runs it: the usage screen, the stops
// while the command line is read, names found whatever their case, and a
// console that cannot be written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "macrogen.h"

namespace {

// The screen's first ten lines, which stay as they always were, and
// then the forms that they do not show.
const std::string kUsage = Lines({
    "Quorvin Macro Merge Utility, V1.0 (C) 2026 the torvax project",
    "USAGE:",
    "",
    "  To merge:  TORVAX [/D] [/O output_file] input_file [input_file...]",
    "       If no output_file is specified, then input_file #1 will be used.",
    "       /D will cause the input_files to be deleted",
    "",
    "  To split:  TORVAX /SPLIT input_file",
    "       When splitting a macro library, macro files that already",
    "       exist will NOT be overwritten.",
}) + Lines({
    "",
    "  More forms:",
    "    TORVAX /SPLIT library [/O folder] [name...]",
    "       writes only the named macro files, into the /O folder if given;",
    "    TORVAX /LIST library [library...]",
    "       shows what each library holds and what a split would write;",
    "    TORVAX /CHECK library [library...]",
    "       reports every fault of each library, exit status 1 if any;",
    "    TORVAX /UPDATE [/D] library input_file [input_file...]",
    "       puts each input_file's macro files in place of those of the",
    "       same names in the library and adds the others; /D deletes them;",
    "    TORVAX /DELETE library name [name...]",
    "       removes the named macro files from the library.",
});

std::string Macros(const std::string& run, uint32_t seed) {
  std::vector<MacroSpec> macros;
  EXPECT_TRUE(ParseRun(run, &macros)) << run;
  return MakeMacroFile(macros, seed);
}


TEST(FrameTest, TooFewParametersShowTheUsageScreen) {
  Scratch s;
  WriteFile(s.Path("A.MAC"), Macros("A.MAC=10", 1));
  auto before = Snapshot(s.dir);
  const std::vector<std::string> calls[] = {
      {}, {"A.MAC"}, {"/SPLIT"}, {"/D"}, {"/D", "/D"}, {"-d", "/O", "A.MAC"},
  };
  for (const auto& args : calls) {
    std::string call = "torvax";
    for (const std::string& a : args) call += " " + a;
    SCOPED_TRACE(call);
    RunResult r = RunBinary(s.dir, args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Snapshot(s.dir), before);
  }
}

TEST(FrameTest, InputsThatCannotBeUsedStopBeforeAnythingIsWritten) {
  Scratch s;
  WriteFile(s.Path("A.MAC"), Macros("A.MAC=10", 1));
  WriteFile(s.Path("SHORT.MAC"), "\x01");
  WriteFile(s.Path("EMPTY.MAC"), "");
  WriteFile(s.Path("RO.MAC"), Macros("RO.MAC=5", 2));
  chmod(s.Path("RO.MAC").c_str(), 0444);
  mkdir(s.Path("DIR.MAC").c_str(), 0755);
  WriteFile(s.Path("x.mac"), "x");
  WriteFile(s.Path("X.Mac"), "X");
  auto before = Snapshot(s.dir);
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"/O", "out.mcc", "missing"}, "Input file MISSING.MAC not found"},
      {{"a", "b"}, "Input file B.MAC not found"},
      {{"a", "short", "missing"}, "Unable to read from SHORT.MAC"},
      {{"empty", "a"}, "Unable to read from EMPTY.MAC"},
      {{"ro", "a"}, "Input file RO.MAC not found"},
      {{"a", "dir.mac"}, "Input file DIR.MAC not found"},
      {{"a", "x"}, "Input file X.MAC not found"},
      {{"a", "sub\\a"}, "Input file SUB\\A.MAC not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = RunBinary(s.dir, c.args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, ErrorLine(c.message));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Snapshot(s.dir), before);
  }
  struct stat st;
  ASSERT_EQ(stat(s.Path("RO.MAC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// The first ten are opened and read before the eleventh is refused, so a
// missing one among them is reported first.
TEST(FrameTest, AnEleventhInputIsRefusedWithoutAnErrorLine) {
  Scratch s;
  std::vector<std::string> args = {"/O", "lib.mcc"};
  for (int k = 1; k <= 11; k++) {
    std::string name = "M" + std::to_string(k) + ".MAC";
    WriteFile(s.Path(name), Macros(name + "=3", k));
    args.push_back(name);
  }
  args.push_back("/D");
  auto before = Snapshot(s.dir);
  RunResult r = RunBinary(s.dir, args);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Too many input files.\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Snapshot(s.dir), before);

  // The eleventh is refused by its place, not opened.
  args[12] = "GONE.MAC";
  r = RunBinary(s.dir, args);
  EXPECT_EQ(r.out, "Too many input files.\r\n");
  EXPECT_EQ(r.code, 1);

  args[7] = "GONE.MAC";
  r = RunBinary(s.dir, args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, ErrorLine("Input file GONE.MAC not found"));
  EXPECT_EQ(Snapshot(s.dir), before);
}

// Names typed in any case find the files, and the tool still speaks of
// them as it holds them: a merge in a folder of lower-case names gives
// what the same merge gives in a folder of upper-case ones.
TEST(FrameTest, LowerCaseFilesAreFoundByTheirUpperCaseNames) {
  std::string a = Macros("A.MAC=100,7", 3);
  std::string b = Macros("B.MAC=1,2,3", 4);
  Scratch lower, upper;
  WriteFile(lower.Path("a.mac"), a);
  WriteFile(lower.Path("b.mac"), b);
  WriteFile(upper.Path("A.MAC"), a);
  WriteFile(upper.Path("B.MAC"), b);
  RunResult from_lower = RunBinary(lower.dir, {"a", "B.mac"});
  RunResult from_upper = RunBinary(upper.dir, {"A", "B"});
  EXPECT_EQ(from_lower.code, 0);
  EXPECT_EQ(from_lower.out,
            Lines({"Merging headers of A.MAC", "Merging headers of B.MAC",
                   "Merging bulk of A.MAC", "Merging bulk of B.MAC", ""}));
  EXPECT_EQ(from_lower.out, from_upper.out);
  EXPECT_EQ(from_lower.err, "");
  // The library took the place of the first input, under its own name.
  EXPECT_EQ(ListDir(lower.dir), (std::vector<std::string>{"a.mac", "b.mac"}));
  EXPECT_EQ(ReadFile(lower.Path("a.mac")), ReadFile(upper.Path("A.MAC")));
  EXPECT_EQ(ReadFile(lower.Path("a.mac")).size(), a.size() + b.size() - 2);
  EXPECT_EQ(ReadFile(lower.Path("b.mac")), b);
}

// Runs the binary with SIGPIPE at its default, so that only the tool
// itself can keep a broken pipe from killing it, and with an alarm as a
// guard against a run that would never end. Standard output goes to
// `out_fd`, or is caught like standard error (kCaught), or is not open
// at all (kClosed).
constexpr int kCaught = -1, kClosed = -2;
RunResult RunGuarded(const std::string& dir,
                     const std::vector<std::string>& args,
                     int out_fd = kCaught) {
  Child how;
  if (out_fd >= 0) how.out_fd = out_fd;
  how.setup = [out_fd] {
    signal(SIGPIPE, SIG_DFL);
    alarm(60);
    if (out_fd == kClosed) close(1);
  };
  return RunChild(dir, args, how);
}

// Something that opens like a file but is none is refused when it is
// read, and never leaves the tool waiting for bytes that cannot come.
TEST(FrameTest, InputsThatAreNoFilesStopTheRun) {
  Scratch s;
  WriteFile(s.Path("A.MAC"), Macros("A.MAC=10", 1));
  ASSERT_EQ(mkfifo(s.Path("P.MAC").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", s.Path("Z.MAC").c_str()), 0);
  for (const char* name : {"P.MAC", "Z.MAC"}) {
    SCOPED_TRACE(name);
    RunResult r = RunGuarded(s.dir, {"A", name});
    ASSERT_TRUE(r.exited) << "signal " << r.code;
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, ErrorLine(std::string("Unable to read from ") + name));
    EXPECT_EQ(ListDir(s.dir),
              (std::vector<std::string>{"A.MAC", "P.MAC", "Z.MAC"}));
  }
}

// A console that takes nothing is a failed write: it silences the rest
// and surfaces at the next check, never as a death by signal. A stop
// leaves the inputs as they were and no half-made library behind.
TEST(FrameTest, AConsoleThatCannotBeWrittenDoesNotKillTheTool) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // no reader, ever: every write breaks the pipe
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  std::string a = Macros("A.MAC=20", 5);
  std::string b = Macros("B.MAC=30", 6);
  for (int out_fd : {pipe_fds[1], full}) {
    SCOPED_TRACE(out_fd == full ? "/dev/full" : "closed pipe");
    Scratch s;
    WriteFile(s.Path("A.MAC"), a);
    WriteFile(s.Path("B.MAC"), b);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"A", "missing"}, {"A", "B"}}) {
      RunResult r = RunGuarded(s.dir, args, out_fd);
      ASSERT_TRUE(r.exited) << "signal " << r.code;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ListDir(s.dir), (std::vector<std::string>{"A.MAC", "B.MAC"}));
      if (args.empty()) {
        EXPECT_EQ(r.code, 0);
      } else if (r.code != 0) {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(ReadFile(s.Path("A.MAC")), a);
      }
      EXPECT_EQ(ReadFile(s.Path("B.MAC")), b);
    }
  }
  close(pipe_fds[1]);
  close(full);
}

// With standard output closed, the next file opened would take its
// number, and every console line would be written into that file.
TEST(FrameTest, AClosedStandardOutputNeverWritesIntoAFile) {
  std::string a = Macros("A.MAC=20,1", 7);
  std::string b = Macros("B.MAC=30", 8);
  Scratch shown, closed;
  for (const Scratch* s : {&shown, &closed}) {
    WriteFile(s->Path("A.MAC"), a);
    WriteFile(s->Path("B.MAC"), b);
  }
  RunResult r = RunGuarded(shown.dir, {"/O", "LIB.MCC", "A", "B"});
  ASSERT_EQ(r.code, 0);
  std::string library = ReadFile(shown.Path("LIB.MCC"));
  r = RunGuarded(closed.dir, {"/O", "LIB.MCC", "A", "B"}, kClosed);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(closed.Path("A.MAC")), a);
  EXPECT_EQ(ReadFile(closed.Path("B.MAC")), b);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFile(closed.Path("LIB.MCC")), library);

  // A split reads its library and writes beside it: neither may take in
  // a console line.
  unlink(closed.Path("B.MAC").c_str());
  r = RunGuarded(closed.dir, {"/SPLIT", "LIB.MCC"}, kClosed);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(ReadFile(closed.Path("LIB.MCC")), library);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFile(closed.Path("B.MAC")), b);
}

}  // namespace
