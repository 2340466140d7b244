// The name rules of Windows, through the built torvax.exe: drive letters,
// the names Windows keeps for devices or alters, names in other scripts
// on the command line, and old header names in the OEM code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "macrogen.h"
#include "support/messages.h"
#include "support/names.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::string File(std::initializer_list<const char*> runs, uint32_t seed) {
  return MakeMacroFile(Specs(runs), seed);
}

// The library that merging `files` gives, worked out here: every header
// with its code offset moved past the bulks before it, then every bulk.
std::string Merged(const std::vector<std::string>& files) {
  std::string headers, bulks;
  uint32_t count = 0;
  for (const std::string& file : files) {
    auto byte = [&](size_t at) { return static_cast<uint32_t>(
                                     static_cast<unsigned char>(file[at])); };
    uint32_t n = byte(0) | byte(1) << 8;
    for (uint32_t i = 0; i < n; i++) {
      std::string header = file.substr(2 + 41 * i, 41);
      uint32_t offset = 0;
      for (int k = 3; k >= 0; k--)
        offset = offset << 8 | static_cast<unsigned char>(header[30 + k]);
      offset += static_cast<uint32_t>(bulks.size());
      for (int k = 0; k < 4; k++)
        header[30 + k] = static_cast<char>(offset >> (8 * k));
      headers += header;
    }
    bulks += file.substr(2 + 41 * n);
    count += n;
  }
  return std::string{static_cast<char>(count), static_cast<char>(count >> 8)} +
         headers + bulks;
}

// A library whose runs name `names`, one macro each, and each run's file.
std::string LibraryOf(const std::vector<std::string>& names,
                      std::vector<std::string>* files) {
  for (size_t i = 0; i < names.size(); i++)
    files->push_back(MakeMacroFile(
        {{names[i], static_cast<uint32_t>(10 + i)}}, static_cast<uint32_t>(i + 1)));
  return Merged(*files);
}

// Files by their wide names, where the harness's narrow ones would pass
// through the ANSI code page.
std::string ReadWide(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Which names in a header are a plain file's name here.
TEST(WindowsNamesTest, PlainFileNames) {
  for (const char* name : {"A.MAC", "a b", "COM10", "COM0", "LPT0.MAC", "NULL",
                           "CONX.MAC", "X.CON", "AUXI", ".MAC", "A..B"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  for (const char* name :
       {"...", "A.", "A.MAC.", "A ", "A.MAC ", "NUL", "nul", "Nul.txt",
        "CON.X.Y", "PRN", "AUX .MAC", "COM1", "com9.mac", "LPT1", "LPT9.MCC",
        "CONIN$", "CONOUT$", "COM\xc2\xb9", "LPT\xc2\xb3.MAC", "A:B", "C:"})
    EXPECT_FALSE(IsPlainFileName(name)) << name;
}

// Names that Windows would take for a device, or would change, given as
// inputs: each is refused as not found, and nothing is opened or made,
// even where a file of the altered name exists.
TEST(WindowsNamesTest, ReservedInputNamesAreNeverOpened) {
  struct Case {
    const char* arg;
    const char* shown;
  };
  const Case cases[] = {
      {"nul", "NUL.MAC"},       {"NUL.MAC", "NUL.MAC"},
      {"con", "CON.MAC"},       {"prn.mcc", "PRN.MCC"},
      {"aux .mac", "AUX .MAC"}, {"com1", "COM1.MAC"},
      {"lpt9.txt", "LPT9.TXT"}, {"sub\\com3.mac", "SUB\\COM3.MAC"},
      {"a.mac.", "A.MAC."},     {"a.mac ", "A.MAC "},
      {"a.mac:x", "A.MAC:X.MAC"}, {"nul\\a.mac", "NUL\\A.MAC"},
  };
  std::string a = File({"A.MAC=30,40"}, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Scratch s;
    WriteFile(s.Path("A.MAC"), a);
    MakeDir(s.Path("sub"));
    Files before = Snapshot(s.dir);
    RunResult r = RunBinary(s.dir, {c.arg, "a"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, ErrorLine(InputNotFound(c.shown)));
    EXPECT_EQ(Snapshot(s.dir), before);
  }
}

TEST(WindowsNamesTest, ReservedOutputNamesAreRefused) {
  std::string a = File({"A.MAC=30,40"}, 2);
  std::string b = File({"B.MAC=5"}, 3);
  for (const char* output : {"nul", "NUL.MAC", "con.mcc", "com9", "Lpt1.lib",
                             "out.mcc.", "out.mcc ", "out.mcc:stream"}) {
    for (bool deleting : {false, true}) {
      SCOPED_TRACE(std::string(output) + (deleting ? ", /D" : ""));
      Scratch s;
      WriteFile(s.Path("A.MAC"), a);
      WriteFile(s.Path("B.MAC"), b);
      WriteFile(s.Path("OUT.MCC"), "keep me");
      Files before = Snapshot(s.dir);
      std::vector<std::string> args = {"/O", output, "a", "b"};
      if (deleting) args.insert(args.begin(), "/D");
      RunResult r = RunBinary(s.dir, args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, ErrorLine(kUnableToOpenOutput));
      EXPECT_EQ(Snapshot(s.dir), before);
    }
  }
}

// A run whose name Windows would take for a device or alter is passed
// over without a word, as one holding ":" is; the plain runs around it
// are written.
TEST(WindowsNamesTest, ASplitPassesOverReservedRunNames) {
  std::vector<std::string> files;
  std::string lib = LibraryOf({"FIRST.MAC", "NUL.MAC", "CON", "aux.mac",
                               "COM1.TXT", "lpt4", "A.MAC.", "B.MAC ",
                               "C.MAC:S", "NUL .MAC", "LAST.MAC"},
                              &files);
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), lib);
  RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", "Writing FIRST.MAC",
                          "Writing LAST.MAC"}));
  EXPECT_EQ(ListDir(s.dir), (Names{"FIRST.MAC", "LAST.MAC", "LIB.MCC"}));
  EXPECT_EQ(ReadFile(s.Path("FIRST.MAC")), files.front());
  EXPECT_EQ(ReadFile(s.Path("LAST.MAC")), files.back());
}

// "C:NAME" is NAME in the current folder of drive C:, as on DOS, and the
// folder part of such a name ends at its ":". The scratch folder is on
// the drive of the system's temporary folder.
TEST(WindowsNamesTest, DriveLettersMeanWhatTheyMeantOnDos) {
  std::string a = File({"A.MAC=30,40"}, 4);
  std::string b = File({"B.MAC=5,6"}, 5);
  Scratch s;
  std::string drive = s.dir.substr(0, 2);
  ASSERT_EQ(drive[1], ':') << s.dir;
  WriteFile(s.Path("A.MAC"), a);
  WriteFile(s.Path("B.MAC"), b);
  RunResult merged = RunBinary(s.dir, {"/O", drive + "lib.mcc", drive + "a",
                                       drive + "b"});
  std::string d = drive;
  for (char& c : d) c = static_cast<char>(toupper(c));
  EXPECT_EQ(merged.code, 0);
  EXPECT_EQ(merged.out,
            Lines({MergingHeadersOf(d + "A.MAC"), MergingHeadersOf(d + "B.MAC"),
                   MergingBulkOf(d + "A.MAC"), MergingBulkOf(d + "B.MAC"), ""}));
  ASSERT_TRUE(Exists(s.Path("LIB.MCC")));

  // Split through the drive and through the whole name: the files go
  // beside the library either way.
  for (const std::string& lib : {drive + "LIB.MCC", s.dir + "\\LIB.MCC"}) {
    SCOPED_TRACE(lib);
    fs::remove(s.Path("A.MAC"));
    fs::remove(s.Path("B.MAC"));
    RunResult split = RunBinary(s.dir, {"/SPLIT", lib});
    EXPECT_EQ(split.code, 0);
    EXPECT_EQ(split.out,
              Lines({Splitting(lib), Writing("A.MAC"), Writing("B.MAC")}));
    EXPECT_EQ(ReadFile(s.Path("A.MAC")), a);
    EXPECT_EQ(ReadFile(s.Path("B.MAC")), b);
    EXPECT_EQ(ListDir(s.dir), (Names{"A.MAC", "B.MAC", "LIB.MCC"}));
  }
}

// Names typed in any script reach the file system as typed; only a to z
// are put in capitals. The lines show them in the output's code page.
TEST(WindowsNamesTest, CommandLineNamesKeepEveryLetter) {
  std::string a = File({"A.MAC=30,40"}, 6);
  std::string b = File({"B.MAC=5"}, 7);
  Scratch s;
  fs::path dir(s.dir);
  std::ofstream(dir / fs::path(u8"\u00e4pfel.mac"), std::ios::binary) << a;
  std::ofstream(dir / fs::path(u8"\u0431\u0443\u043a.mac"), std::ios::binary) << b;
  RunResult r = RunBinary(s.dir, {"/O", "s\xc3\xbc\xc3\x9f.mcc", "\xc3\xa4pfel",
                                  "\xd0\xb1\xd1\x83\xd0\xba"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            InOutputCodePage(Lines(
                {MergingHeadersOf("\xc3\xa4PFEL.MAC"),
                 MergingHeadersOf("\xd0\xb1\xd1\x83\xd0\xba.MAC"),
                 MergingBulkOf("\xc3\xa4PFEL.MAC"),
                 MergingBulkOf("\xd0\xb1\xd1\x83\xd0\xba.MAC"), ""})));
  fs::path lib = dir / fs::path(u8"S\u00fc\u00df.MCC");
  ASSERT_TRUE(fs::exists(lib));
  EXPECT_EQ(ReadWide(lib), Merged({a, b}));
}

// A header's name bytes are letters of the OEM code page, as on DOS: the
// file gets those letters, and the line shows the file's name.
TEST(WindowsNamesTest, HeaderNamesAreReadInTheOemCodePage) {
  UINT oem = GetOEMCP();
  if (oem != 437 && oem != 850)
    GTEST_SKIP() << "OEM code page " << oem << ", not 437 or 850";
  struct Case {
    std::string bytes;
    const char8_t* name;
  };
  const Case cases[] = {
      {"\x82" "DIT.MAC", u8"\u00e9DIT.MAC"},
      {"M\x81" "LLER.MAC", u8"M\u00fcLLER.MAC"},
      {"\x8a" "T\x82.MAC", u8"\u00e8T\u00e9.MAC"},
      {"\x9a" "BER.MAC", u8"\u00dcBER.MAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<std::string> files;
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), LibraryOf({c.bytes}, &files));
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
    EXPECT_EQ(r.code, 0);
    std::string name(c.name, c.name + std::char_traits<char8_t>::length(c.name));
    EXPECT_EQ(r.out,
              InOutputCodePage(Lines({"Splitting LIB.MCC", Writing(name)})));
    fs::path made = fs::path(s.dir) / fs::path(c.name);
    ASSERT_TRUE(fs::exists(made));
    EXPECT_EQ(ReadWide(made), files[0]);
    // A second split finds the file under its OEM name and passes it over.
    RunResult again = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
    EXPECT_EQ(again.out, Lines({"Splitting LIB.MCC"}));
  }
}

// The read-only attribute makes a file read-only: as an input it cannot
// be opened for reading and writing, so the merge stops before it begins.
TEST(WindowsNamesTest, TheReadOnlyAttributeIsRespected) {
  std::string a = File({"A.MAC=30,40"}, 8);
  std::string b = File({"B.MAC=5"}, 9);
  Scratch s;
  WriteFile(s.Path("A.MAC"), a);
  WriteFile(s.Path("B.MAC"), b);
  MakeReadOnly(s.Path("A.MAC"));
  ASSERT_NE(GetFileAttributesA(s.Path("A.MAC").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  RunResult r = RunBinary(s.dir, {"a", "b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, ErrorLine(InputNotFound("A.MAC")));
  EXPECT_EQ(ReadFile(s.Path("A.MAC")), a);
  EXPECT_EQ(ListDir(s.dir), (Names{"A.MAC", "B.MAC"}));
}

}  // namespace
