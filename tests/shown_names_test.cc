// Names that would steer the terminal, from a library's headers or from
// the command line: a split passes over the runs whose names hold such
// bytes, the listing and the check say why, and no line the tool prints
// holds a byte that a terminal obeys, whatever the names it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "layout.h"

namespace {

using Names = std::vector<std::string>;

#ifdef _WIN32
// Windows keeps the bytes below 0x20 out of file names.
constexpr bool kControlsInFileNames = false;
#else
constexpr bool kControlsInFileNames = true;
#endif

// Whether a terminal would find nothing to obey in `output`: every byte
// is printable ASCII, a letter from 0x80 up, or the CR LF that ends a
// line, and no 0xC2 comes before a byte from 0x80 to 0x9F (a C1 control
// in UTF-8, such as CSI). On Windows the output is read in its code page
// first, as a console there reads it.
::testing::AssertionResult SteersNothing(const std::string& output) {
  const std::string out = FromOutputCodePage(output);
  for (size_t i = 0; i < out.size(); i++) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    bool line_end = (b == '\r' && i + 1 < out.size() && out[i + 1] == '\n') ||
                    (b == '\n' && i > 0 && out[i - 1] == '\r');
    if ((b < 0x20 && !line_end) || b == 0x7f)
      return ::testing::AssertionFailure()
             << "raw byte " << int{b} << " at " << i << " in " << out;
    if (b == 0xc2 && i + 1 < out.size() &&
        (static_cast<unsigned char>(out[i + 1]) & 0xe0) == 0x80)
      return ::testing::AssertionFailure()
             << "a C1 control at " << i << " in " << out;
  }
  return ::testing::AssertionSuccess();
}

// A.MAC with a macro of 4 bytes, then a run of one macro of 5 bytes
// under `name`.
Library TwoRuns(const std::string& name) {
  Library lib = Parse(Merged({MacroFile("A.MAC=4", 81), MacroFile("X=5", 82)}));
  SetName(lib.headers[1], static_cast<int>(name.size()), name);
  return lib;
}

// The listing's line for the second run: the name as shown, and the fate.
std::string ListedSecond(const std::string& out, std::string* fate) {
  static const std::regex kLine("  (\\S+) +1 macro +5 bytes  (\\S.*)\r");
  size_t at = out.rfind("\r\n", out.size() - 3);
  std::string line = out.substr(at + 2, out.size() - at - 3);
  std::smatch m;
  EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
  *fate = m.size() == 3 ? std::string(m[2]) : "";
  return m.size() == 3 ? std::string(m[1]) : "";
}

// A header name with a control, a C1 control in UTF-8 among them, is no
// plain file name: its run is never written, and a listing and a check
// say so, showing the name escaped. Letters from 0x80 up, of a code page
// or of UTF-8, are written and shown as before. On Windows a header's
// bytes are read in the OEM code page, where a C1 pair is two letters,
// and the "Writing" line shows the file's name as it stands.
TEST(ShownNamesTest, HeaderNamesThatWouldSteerTheTerminal) {
  const bool c1_plain = !kHostHeaderNamesAsBytes;
  struct Case {
    const char* label;
    std::string name;
    bool plain;          // a split writes the run, a check finds it sound
    std::string shown;   // in its "Writing" line, when it is written
    std::string listed;  // in the listing and the check
  };
  const Case cases[] = {
      {"CSI that clears the screen", "\xc2\x9b" "2J", c1_plain,
       "\\xc2\\x9b2J", "\\xc2\\x9b2J"},
      {"CSI that moves up, then one that erases the line",
       "\xc2\x9b" "A\xc2\x9b" "2K", c1_plain, "\\xc2\\x9bA\\xc2\\x9b2K",
       "\\xc2\\x9bA\\xc2\\x9b2K"},
      {"the first and the last C1 control", "A\xc2\x80Z\xc2\x9f.MAC",
       c1_plain, "A\\xc2\\x80Z\\xc2\\x9f.MAC",
       "A\\xc2\\x80Z\\xc2\\x9f.MAC"},
      {"ESC, then a C1 control", "\x1b[2J\xc2\x9b" "2J", false, "",
       "\\x1b[2J\\xc2\\x9b2J"},
      {"a title set by OSC and BEL", "\x1b]0;X\x07", false, "",
       "\\x1b]0;X\\x07"},
      {"a line break", "A\r\nERROR:", false, "", "A\\x0d\\x0aERROR:"},
      {"DEL", "\x7f.MAC", false, "", "\\x7f.MAC"},
      {"a code-page letter", "\xe9" "DIT.MAC", true, "\xe9" "DIT.MAC",
       "\\xe9DIT.MAC"},
      {"a letter in UTF-8", "\xc3\xa9.MAC", true, "\xc3\xa9.MAC",
       "\\xc3\\xa9.MAC"},
      {"0xC2 before a byte that makes no C1 control", "\xc2\xa0" "A.MAC",
       true, "\xc2\xa0" "A.MAC", "\\xc2\\xa0A.MAC"},
      {"0x9B alone", "\x9b" "2J.MAC", true, "\x9b" "2J.MAC", "\\x9b2J.MAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Library lib = TwoRuns(c.name);
    std::string bytes = Build(lib);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), bytes);

    RunResult r = RunBinary(s.dir, {"/LIST", "LIB.MCC"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              Lines({"LIB.MCC: 2 files, 2 macros, 9 bytes of code"}));
    std::string fate;
    EXPECT_EQ(ListedSecond(r.out, &fate), c.listed);
    EXPECT_EQ(fate, c.plain ? "would be written"
                            : "passed over: not a plain file name");
    EXPECT_TRUE(SteersNothing(r.out));

    r = RunBinary(s.dir, {"/CHECK", "LIB.MCC"});
    EXPECT_EQ(r.code, c.plain ? 0 : 1);
    EXPECT_EQ(r.out,
              c.plain ? Lines({"LIB.MCC: sound, 2 files, 2 macros, 9 bytes "
                               "of code"})
                      : Lines({"LIB.MCC: header 2 (" + c.listed +
                               "): its name is not a plain file name"}));
    EXPECT_TRUE(SteersNothing(r.out));

    r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
    EXPECT_EQ(r.code, 0);
    Names lines = {"Splitting LIB.MCC", "Writing A.MAC"};
    Names stand = {"A.MAC", "LIB.MCC"};
    if (c.plain) {
      lines.push_back("Writing " +
                      (kHostHeaderNamesAsBytes ? c.shown : DiskName(c.name)));
      stand.push_back(DiskName(c.name));
      std::sort(stand.begin(), stand.end());
    }
    std::string want;
    for (const std::string& line : lines) want += Lines({line});
    EXPECT_EQ(r.out, InOutputCodePage(want));
    EXPECT_TRUE(SteersNothing(r.out));
    EXPECT_EQ(ListDir(s.dir), stand);
    if (c.plain) {
      EXPECT_EQ(ReadFile(s.Path(DiskName(c.name))).size(), 2 + kHead + 5);
    }
  }
}

// Names from the command line reach every heading, progress line and
// error line escaped as names from headers do, and names without such
// bytes exactly as they were typed.
TEST(ShownNamesTest, TypedNamesThatWouldSteerTheTerminal) {
  const std::string hostile = "x\x1b[2J\x1b]0;pwn\x07.mcc";
  const std::string hostile_shown = "x\\x1b[2J\\x1b]0;pwn\\x07.mcc";
  const std::string a_line =
      "  A.MAC            1 macro           3 bytes  would be written";
  struct Case {
    const char* label;
    Names args;
    std::string file;   // made beside LIB.MCC first, unless empty
    std::string bytes;  // what it holds
    int code;
    std::string out;
  };
  const std::string lib = MacroFile("A.MAC=3", 83);
  const Case cases[] = {
      {"a listing's heading", {"/LIST", hostile}, hostile, lib, 0,
       Lines({hostile_shown + ": 1 file, 1 macro, 3 bytes of code", a_line})},
      {"a check's sound line", {"/CHECK", hostile}, hostile, lib, 0,
       Lines({hostile_shown + ": sound, 1 file, 1 macro, 3 bytes of code"})},
      {"a check's fault line", {"/CHECK", "\xc2\x9b" "2J.mcc"},
       "\xc2\x9b" "2J.mcc", std::string("\1\0", 2), 1,
       Lines({"\\xc2\\x9b2J.mcc: holds 0 of its 1 header"})},
      {"a file to list that is not there",
       {"/LIST", "\xc2\x9b" "A\xc2\x9b" "2K.mcc"}, "", "", 1,
       ErrorLine("Input file \\xc2\\x9bA\\xc2\\x9b2K.mcc not found")},
      {"a check's line for the whole file", {"/CHECK", "LIB.MCC", "ONE\x1b[2J"},
       "ONE\x1b[2J", "1", 1,
       Lines({"LIB.MCC: sound, 1 file, 1 macro, 3 bytes of code",
              "ONE\\x1b[2J: too short to hold its count of headers"})},
      {"a file to list that cannot be read", {"/LIST", "ONE\x1b[2J"},
       "ONE\x1b[2J", "1", 1, ErrorLine("Unable to read from ONE\\x1b[2J")},
      {"a merge input that is not there", {"LIB.MCC", "\x1b[2J"}, "", "", 1,
       ErrorLine("Input file \\x1b[2J.MAC not found")},
      {"a merge's progress lines", {"/O", "OUT.MCC", "e\x1b[2j"},
       "E\x1b[2J.MAC", lib, 0,
       Lines({"Merging headers of E\\x1b[2J.MAC",
              "Merging bulk of E\\x1b[2J.MAC", ""})},
      {"a library to split", {"/SPLIT", "\xc2\x9b" "2J.mcc"},
       "\xc2\x9b" "2J.mcc", lib, 0,
       Lines({"Splitting \\xc2\\x9b2J.mcc", "Writing A.MAC"})},
      {"a library to split, with ESC", {"/SPLIT", "L\x1b[2J.MCC"}, "L\x1b[2J.MCC", lib,
       0, Lines({"Splitting L\\x1b[2J.MCC", "Writing A.MAC"})},
      {"a folder that cannot be made",
       {"/SPLIT", "LIB.MCC", "/O", "\x1b]0;pwn\x07/in"}, "", "", 1,
       Lines({"Splitting LIB.MCC"}) +
           ErrorLine("Output folder \\x1b]0;pwn\\x07/in not found")},
      {"a name that no run has", {"/SPLIT", "LIB.MCC", "\xc2\x9b" "2J"}, "",
       "", 1,
       Lines({"Splitting LIB.MCC"}) +
           ErrorLine("Macro file \\xc2\\x9b2J.MAC not found in library")},
      // Letters in UTF-8, which every host passes on as they are.
      {"letters from 0x80 up, as typed", {"/LIST", "\xc3\xa9t\xc3\xa9.mcc"},
       "", "", 1, ErrorLine("Input file \xc3\xa9t\xc3\xa9.mcc not found")},
      {"a letter from 0x80 up that no run has",
       {"/SPLIT", "LIB.MCC", "\xc2\xa0\xc3\xa9"}, "", "", 1,
       Lines({"Splitting LIB.MCC"}) +
           ErrorLine("Macro file \xc2\xa0\xc3\xa9.MAC not found in library")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bool controls = std::any_of(c.file.begin(), c.file.end(), [](char ch) {
      return static_cast<unsigned char>(ch) < 0x20;
    });
    if (controls && !kControlsInFileNames) continue;
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    if (!c.file.empty()) WriteFile(s.Path(c.file), c.bytes);
    RunResult r = RunBinary(s.dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, InOutputCodePage(c.out));
    EXPECT_TRUE(SteersNothing(r.out));
  }
}

}  // namespace
