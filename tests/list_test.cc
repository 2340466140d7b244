// Listing a library: its heading, a line for each file in directory
// order, and what a split beside the library would do with each file,
// while nothing is written and a read-only library lists as well as any.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "layout.h"

namespace {

using Names = std::vector<std::string>;

// The files of a listing: each one's name as shown and what a split does
// with it; a line of another shape fails the test.
using Fates = std::vector<std::pair<std::string, std::string>>;

Fates FatesOf(const std::string& out) {
  static const std::regex kLine(
      "  (\\S+) +\\d+ macros? +\\d+ bytes? +(\\S.*)\r");
  Fates fates;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    if (line.rfind("  ", 0) != 0) continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    if (m.size() == 3) fates.push_back({m[1], m[2]});
  }
  return fates;
}

const std::string kWrite = "would be written";
const std::string kExists = "passed over: a file of that name exists";
const std::string kEarlier = "passed over: an earlier file has that name";
const std::string kNotPlain = "passed over: not a plain file name";
const std::string kDamaged = "passed over: the name is damaged";
const std::string kTaken =
    "cannot be split: the name is taken by something it may not write over";
const std::string kOutside = "cannot be split: its code lies outside the bulk";

// A library of macro files with the header names given, in order.
std::string Named(const std::vector<std::pair<std::string, std::string>>& runs,
                  uint32_t seed) {
  std::vector<std::string> files;
  for (const auto& [name, sizes] : runs) {
    Library part = Parse(MacroFile("X=" + sizes, seed++));
    for (std::string& h : part.headers)
      SetName(h, static_cast<int>(name.size()), name);
    files.push_back(Build(part));
  }
  return Merged(files);
}

TEST(ListTest, ListsASoundLibraryAndWritesNothing) {
  std::string lib = Merged({MacroFile("EDIT.MAC=100,50,7", 1),
                            MacroFile("KEYS.MAC=10,20,30", 2),
                            MacroFile("ONE.MAC=1", 3)});
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), lib);
  Files before = Snapshot(s.dir);
  RunResult r = RunBinary(s.dir, {"/list", "lib.mcc"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            Lines({"lib.mcc: 3 files, 7 macros, 218 bytes of code",
                   "  EDIT.MAC         3 macros        157 bytes  would be written",
                   "  KEYS.MAC         3 macros         60 bytes  would be written",
                   "  ONE.MAC          1 macro           1 byte   would be written"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Snapshot(s.dir), before);

  // A file beside the library, in any case, is passed over as the split's
  // probe passes it over; a macro file lists as a library of one file.
  WriteFile(s.Path("keys.mac"), "older keys");
  WriteFile(s.Path("ONE.MAC"), MacroFile("ONE.MAC=1", 3));
  r = RunBinary(s.dir, {"/LIST", "LIB.MCC", "one.mac"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(FatesOf(r.out), (Fates{{"EDIT.MAC", kWrite},
                                   {"KEYS.MAC", kExists},
                                   {"ONE.MAC", kExists},
                                   {"ONE.MAC", kExists}}));
  EXPECT_NE(r.out.find("\r\none.mac: 1 file, 1 macro, 1 byte of code\r\n"),
            std::string::npos)
      << r.out;

  // A library in another folder is listed against the files beside it.
  MakeDir(s.Path("sub"));
  WriteFile(s.Path("sub/LIB.MCC"), lib);
  WriteFile(s.Path("sub/Edit.Mac"), "older edit");
  r = RunBinary(s.dir, {"/LIST", "SUB\\lib.mcc"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(FatesOf(r.out), (Fates{{"EDIT.MAC", kExists},
                                   {"KEYS.MAC", kWrite},
                                   {"ONE.MAC", kWrite}}));
}

// The two ways a library comes to lose macros in a split without a word:
// a member updated by merging it again, and names that differ in case.
TEST(ListTest, ShowsWhatASplitWouldPassOver) {
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Losing().updated);
  WriteFile(s.Path("CASES.MCC"), Losing().cases);
  RunResult r = RunBinary(s.dir, {"/LIST", "LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            Lines({"LIB.MCC: 3 files, 4 macros, 230 bytes of code"}));
  EXPECT_EQ(FatesOf(r.out), (Fates{{"EDIT.MAC", kWrite},
                                   {"KEYS.MAC", kWrite},
                                   {"EDIT.MAC", kEarlier}}));
  r = RunBinary(s.dir, {"/LIST", "CASES.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(FatesOf(r.out), (Fates{{"EDIT.MAC", kWrite},
                                   {"edit.mac", kEarlier},
                                   {"KEYS.MAC", kWrite},
                                   {"EDIT.MAC", kEarlier}}));
}

// Names are shown escaped, never raw, so that no byte of a name can reach
// the terminal but a printable one; a plain name with a blank or a byte
// of another code page is written under that name all the same.
TEST(ListTest, ShowsEveryNameEscaped) {
  std::string hostile = "\x1b[2J\r\n..\\\"x";
  std::string lib = Named({{"A.MAC", "3"},
                           {hostile, "4"},
                           {"", "5"},
                           {"a/b", "6"},
                           {"MY FILE.\xe4", "7"},
                           {"\x1b]0;X\x07", "9"},
                           {"TAB\tX.MAC", "10"},
                           {"DAMAGED", "8"}},
                          5);
  Library parts = Parse(lib);
  SetName(parts.headers.back(), 13, "ABCDEFGH.MAC");
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Build(parts));
  RunResult r = RunBinary(s.dir, {"/LIST", "LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(FatesOf(r.out),
            (Fates{{"A.MAC", kWrite},
                   {"\\x1b[2J\\x0d\\x0a..\\\\\\x22x", kNotPlain},
                   {"\"\"", kNotPlain},
                   {"a/b", kNotPlain},
                   {"MY\\x20FILE.\\xe4", kWrite},
                   {"\\x1b]0;X\\x07", kNotPlain},
                   {"TAB\\x09X.MAC", kNotPlain},
                   {"ABCDEFGH.MAC", kDamaged}}));
  for (char c : r.out) {
    unsigned char b = static_cast<unsigned char>(c);
    EXPECT_TRUE((b >= 0x20 && b < 0x7f) || c == '\r' || c == '\n')
        << "raw byte " << static_cast<int>(b);
  }
}

// A read-only library that holds a member of its own name lists that
// member as the split takes it: passed over, for the library exists.
TEST(ListTest, ListsAnEmptyAndAReadOnlyLibrary) {
  Scratch s;
  WriteFile(s.Path("EMPTY.MCC"), std::string(2, '\0'));
  WriteFile(s.Path("RO.MCC"),
            Merged({MacroFile("A.MAC=4", 6), MacroFile("RO.MCC=3", 9)}));
  MakeReadOnly(s.Path("RO.MCC"));
  Files before = Snapshot(s.dir);
  RunResult r = RunBinary(s.dir, {"/LIST", "EMPTY.MCC", "ro.mcc"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"EMPTY.MCC: 0 files, 0 macros, 0 bytes of code",
                          "ro.mcc: 2 files, 2 macros, 7 bytes of code",
                          "  A.MAC            1 macro           4 bytes  "
                          "would be written",
                          "  RO.MCC           1 macro           3 bytes  "
                          "passed over: a file of that name exists"}));
  EXPECT_EQ(Snapshot(s.dir), before);
  RunResult split = RunBinary(s.dir, {"/SPLIT", "ro.mcc"});
  EXPECT_EQ(split.code, 0);
  EXPECT_EQ(split.out, Lines({"Splitting ro.mcc", "Writing A.MAC"}));
  struct stat st;
  ASSERT_EQ(stat(s.Path("RO.MCC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// Each file named gets its say: one that cannot be read whole is an error
// line naming it, the others are listed, and the status tells.
TEST(ListTest, ListsSeveralLibrariesAndNamesTheOnesItCannotRead) {
  std::string lib = Merged({MacroFile("A.MAC=4", 7), MacroFile("B.MAC=5", 8)});
  Scratch s;
  WriteFile(s.Path("GOOD.MCC"), lib);
  WriteFile(s.Path("ONE.MCC"), std::string(1, '\0'));
  WriteFile(s.Path("CUT.MCC"), lib.substr(0, 2 + kHead + 20));
  MakeDir(s.Path("DIR.MCC"));
  // A named pipe is refused at once, never waited on; where there are
  // none, a file named so is missing like any other.
  bool fifo = MakeFifo(s.Path("PIPE.MCC"));
  std::string good = Lines({"GOOD.MCC: 2 files, 2 macros, 9 bytes of code",
                            "  A.MAC            1 macro           4 bytes  "
                            "would be written",
                            "  B.MAC            1 macro           5 bytes  "
                            "would be written"});
  RunResult r = RunBinary(
      s.dir, {"/LIST", "GOOD.MCC", "missing", "ONE.MCC", "good.mcc",
              "CUT.MCC", "DIR.MCC", "PIPE.MCC"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, good + ErrorLine("Input file missing not found") +
                       ErrorLine("Unable to read from ONE.MCC") +
                       Lines({"good.mcc: 2 files, 2 macros, 9 bytes of code"}) +
                       good.substr(good.find('\n') + 1) +
                       ErrorLine("Unable to read from CUT.MCC") +
                       ErrorLine("Unable to read from DIR.MCC") +
                       ErrorLine(fifo ? "Unable to read from PIPE.MCC"
                                      : "Input file PIPE.MCC not found"));
  r = RunBinary(s.dir, {"/LIST", "GOOD.MCC", "GOOD.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, good + good);

}

// A library that the system fails to open, read or close is named in its
// error line, and the libraries after it are still looked at, also after
// a failed read of the directory.
TEST(ListTest, NamesTheLibraryTheSystemFailsOn) {
  Scratch s;
  WriteFile(s.Path("A.MCC"), Merged({MacroFile("A.MAC=4", 7)}));
  WriteFile(s.Path("B.MCC"), Merged({MacroFile("B.MAC=5", 8)}));
  struct Job {
    const char* form;
    std::string a, b;  // what it prints for each when nothing fails
  };
  const Job jobs[] = {
      {"/LIST",
       Lines({"A.MCC: 1 file, 1 macro, 4 bytes of code",
              "  A.MAC            1 macro           4 bytes  would be written"}),
       Lines({"B.MCC: 1 file, 1 macro, 5 bytes of code",
              "  B.MAC            1 macro           5 bytes  would be written"})},
      {"/CHECK", Lines({"A.MCC: sound, 1 file, 1 macro, 4 bytes of code"}),
       Lines({"B.MCC: sound, 1 file, 1 macro, 5 bytes of code"})},
  };
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.form);
    struct Case {
      HostOp op;
      std::string out;
    };
    const std::string read_error = ErrorLine("Unable to read from A.MCC");
    const Case cases[] = {
        {HostOp::kOpen, ErrorLine("Input file A.MCC not found") + job.b},
        {HostOp::kRead, read_error + job.b},
        {HostOp::kSeek, read_error + job.b},
        {HostOp::kClose, job.a + read_error + job.b},
    };
    for (const Case& c : cases) {
      HostFault fault;
      fault.op = c.op;
      fault.path_part = "A.MCC";
      fault.error = EIO;
      Files before = Snapshot(s.dir);
      RunResult r = RunInProcess(s.dir, {job.form, "A.MCC", "B.MCC"}, {fault});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, c.out) << static_cast<int>(c.op);
      EXPECT_EQ(Snapshot(s.dir), before);
    }
  }
}

}  // namespace
