// The name rules of Windows, through the built torvax.exe: drive letters,
// the names Windows keeps for devices or alters or forbids, names in
// other scripts on the command line, old header names in the OEM code
// page, and case folded beyond a to z.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "layout.h"
#include "macrogen.h"
#include "main/cmdline.h"
#include "support/messages.h"
#include "support/names.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::string File(std::initializer_list<const char*> runs, uint32_t seed) {
  return MakeMacroFile(Specs(runs), seed);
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
// Neither cmd nor PowerShell expands "*" and "?": the tool expands them
// in the libraries of /LIST and /CHECK and in a merge's inputs, as a
// POSIX shell would, by long names regardless of case, in order; a
// pattern that matches nothing is a name like any other, and not found.
TEST(WindowsNamesTest, PatternsInFileNamesAreExpanded) {
  Scratch s;
  const std::string keys = File({"KEYS.MAC=10"}, 41);
  const std::string kill = File({"KILL.MAC=20"}, 42);
  WriteFile(s.Path("keys.mac"), keys);
  WriteFile(s.Path("Kill.mac"), kill);
  WriteFile(s.Path("edit.txt"), File({"EDIT.MAC=5"}, 43));
  RunResult r = RunBinary(s.dir, {"/check", "K*.MAC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"keys.mac: sound, 1 file, 1 macro, 10 bytes of code",
                          "Kill.mac: sound, 1 file, 1 macro, 20 bytes of code"}));
  r = RunBinary(s.dir, {"/O", "lib.mcc", "k*"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, Lines({"Merging headers of KEYS.MAC", "Merging headers of KILL.MAC",
                          "Merging bulk of KEYS.MAC", "Merging bulk of KILL.MAC", ""}));
  EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), Merged({keys, kill}));
  r = RunBinary(s.dir, {"/O", "none.mcc", "z*"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, ErrorLine(InputNotFound("Z*.MAC")));
}

TEST(WindowsNamesTest, PlainFileNames) {
  for (const char* name : {"A.MAC", "a b", "COM10", "COM0", "LPT0.MAC", "NULL",
                           "CONX.MAC", "X.CON", "AUXI", ".MAC", "A..B"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  for (const char* name :
       {"...", "A.", "A.MAC.", "A ", "A.MAC ", "NUL", "nul", "Nul.txt",
        "CON.X.Y", "PRN", "AUX .MAC", "COM1", "com9.mac", "LPT1", "LPT9.MCC",
        "CONIN$", "CONOUT$", "COM\xc2\xb9", "LPT\xc2\xb3.MAC", "A:B", "C:",
        "E?IT.MAC", "*.MAC", "E<.MAC", "E>IT.MAC", "EDIT\"MAC", "E|IT.MAC"})
    EXPECT_FALSE(IsPlainFileName(name)) << name;
}

// Whether this OEM code page reads 0x82 as a small acute e and 0x90 as a
// capital one, as 437 and 850 do.
bool OemHasAcuteE() {
  UINT oem = GetOEMCP();
  return oem == 437 || oem == 850;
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
      // A name that the system would take for a pattern matching A.MAC,
      // though by its long name it matches nothing (a "*" that matches
      // files is expanded, as the next test shows), and the other
      // characters Windows forbids.
      {"?", "?.MAC"},           {"*.X", "*.X"},
      {"<", "<.MAC"},           {"a>", "A>.MAC"},
      {"a\"mac", "A\"MAC.MAC"}, {"a|", "A|.MAC"},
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
                             "out.mcc.", "out.mcc ", "out.mcc:stream",
                             "out?mcc", "o*.mcc", "out<", "out|.mcc"}) {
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

// A merge in place writes under a temporary name made from the first
// input's, cut to eight bytes: cut inside a letter of UTF-8, it is no
// name Windows takes, and the merge would stop, unable to open its
// output. Cut where a letter begins, it merges as on Linux.
TEST(WindowsNamesTest, AMergeInPlaceOfANameInAnotherScript) {
  struct Case {
    const char* typed;
    const char* on_disk;
    const char* shown;
  };
  const Case cases[] = {
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.mac",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.MAC"},
      {"a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.mac",
       "A\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.MAC"},
      {"abcdefg\xc3\xa9", "ABCDEFG\xc3\xa9.MAC", "ABCDEFG\xc3\xa9.MAC"},
  };
  std::string a = File({"A.MAC=30,40"}, 10);
  std::string b = File({"B.MAC=5"}, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Scratch s;
    WriteFile(s.Path(c.on_disk), a);
    WriteFile(s.Path("B.MAC"), b);
    RunResult r = RunBinary(s.dir, {c.typed, "b"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, InOutputCodePage(Lines(
                         {MergingHeadersOf(c.shown), MergingHeadersOf("B.MAC"),
                          MergingBulkOf(c.shown), MergingBulkOf("B.MAC"), ""})));
    EXPECT_EQ(ReadFile(s.Path(c.on_disk)), Merged({a, b}));
    Names stand = {"B.MAC", c.on_disk};
    std::sort(stand.begin(), stand.end());
    EXPECT_EQ(ListDir(s.dir), stand);
  }
}

// "/O Y:" is the current folder of drive Y:, as "Y:LIB2.MCC" names a file
// in it: the split writes there, never into the root of the drive.
TEST(WindowsNamesTest, ABareDriveAsTheFolderIsItsCurrentFolder) {
  std::vector<std::string> files;
  std::string lib = LibraryOf({"TVXDRV1.MAC", "TVXDRV2.MAC"}, &files);
  Scratch s;
  std::string drive = s.dir.substr(0, 2);
  ASSERT_EQ(drive[1], ':') << s.dir;
  MakeDir(s.Path("lib"));
  MakeDir(s.Path("here"));
  WriteFile(s.Path("lib/LIB.MCC"), lib);
  RunResult r =
      RunBinary(s.Path("here"), {"/SPLIT", "..\\lib\\LIB.MCC", "/O", drive});
  // Whatever went astray into the root is taken away again.
  for (const char* name : {"TVXDRV1.MAC", "TVXDRV2.MAC"}) {
    std::string astray = drive + "\\" + name;
    EXPECT_FALSE(Exists(astray)) << astray;
    fs::remove(astray);
  }
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({Splitting("..\\lib\\LIB.MCC"), Writing("TVXDRV1.MAC"),
                          Writing("TVXDRV2.MAC")}));
  EXPECT_EQ(ListDir(s.Path("here")), (Names{"TVXDRV1.MAC", "TVXDRV2.MAC"}));
  EXPECT_EQ(ReadFile(s.Path("here/TVXDRV1.MAC")), files[0]);
  EXPECT_EQ(ReadFile(s.Path("here/TVXDRV2.MAC")), files[1]);
}

// Windows' file systems fold case in every script: EDIT.MAC with a small
// and with a capital acute E in front (0x82 and 0x90 in code page 437)
// are one file. The listing and the check fold names so too, as they
// fold a to z, and say what the split does: it writes the first and
// passes over the later one.
TEST(WindowsNamesTest, CaseIsFoldedInEveryScript) {
  if (!OemHasAcuteE()) GTEST_SKIP() << "OEM code page " << GetOEMCP();
  const std::string small = "\x82" "DIT.MAC", capital = "\x90" "DIT.MAC";
  std::vector<std::string> files;
  std::string lib = LibraryOf({small, "KEYS.MAC", capital}, &files);
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), lib);

  RunResult r = RunBinary(s.dir, {"/LIST", "LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            Lines({ListHeading("LIB.MCC", Summary(3, 3, 33)),
                   ListedFile(small, 1, 10, kWouldBeWritten),
                   ListedFile("KEYS.MAC", 1, 11, kWouldBeWritten),
                   ListedFile(capital, 1, 12, kPassedOverEarlier)}));

  r = RunBinary(s.dir, {"/CHECK", "LIB.MCC"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, Lines({HeaderFault("LIB.MCC", "3", capital,
                                      SameButForCase("1", small))}));

  r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  const std::string made = DiskName(small);
  EXPECT_EQ(r.out, InOutputCodePage(Lines(
                       {"Splitting LIB.MCC", Writing(made), Writing("KEYS.MAC")})));
  EXPECT_EQ(ListDir(s.dir), (Names{"KEYS.MAC", "LIB.MCC", made}));
  EXPECT_EQ(ReadFile(s.Path(made)), files[0]);

  // Now the file stands: the listing finds it under either name.
  r = RunBinary(s.dir, {"/LIST", "LIB.MCC"});
  EXPECT_EQ(r.out,
            Lines({ListHeading("LIB.MCC", Summary(3, 3, 33)),
                   ListedFile(small, 1, 10, kPassedOverExists),
                   ListedFile("KEYS.MAC", 1, 11, kPassedOverExists),
                   ListedFile(capital, 1, 12, kPassedOverExists)}));
}

// The characters Windows keeps out of names (* ? < > | ") make no plain
// file name; most of them the system would take for a pattern, which
// matches other files. The listing and the check say so; the split
// passes such a run over without a word, as one holding ":", both into
// an empty folder and into one whose EDIT.MAC the pattern matches, and
// writes the runs after it.
TEST(WindowsNamesTest, NamesThatWindowsForbidsArePassedOver) {
  std::string edit = File({"EDIT.MAC=3"}, 12);
  for (const char* name :
       {"E?IT.MAC", "*.MAC", "E<.MAC", "E>IT.MAC", "EDIT\"MAC", "E|IT.MAC"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> files;
    std::string lib = LibraryOf({"KEYS.MAC", name, "Z.MAC"}, &files);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    MakeDir(s.Path("empty"));
    MakeDir(s.Path("full"));
    WriteFile(s.Path("full/EDIT.MAC"), edit);

    RunResult r = RunBinary(s.dir, {"/LIST", "LIB.MCC"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Lines({ListHeading("LIB.MCC", Summary(3, 3, 33)),
                            ListedFile("KEYS.MAC", 1, 10, kWouldBeWritten),
                            ListedFile(name, 1, 11, kPassedOverNotPlain),
                            ListedFile("Z.MAC", 1, 12, kWouldBeWritten)}));
    r = RunBinary(s.dir, {"/CHECK", "LIB.MCC"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Lines({HeaderFault("LIB.MCC", "2", name, kNameNotPlain)}));

    for (const char* folder : {"empty", "full"}) {
      SCOPED_TRACE(folder);
      r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC", "/O", folder});
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", Writing("KEYS.MAC"),
                              Writing("Z.MAC")}));
      EXPECT_EQ(ReadFile(s.Path(std::string(folder) + "/KEYS.MAC")), files[0]);
      EXPECT_EQ(ReadFile(s.Path(std::string(folder) + "/Z.MAC")), files[2]);
    }
    EXPECT_EQ(ListDir(s.Path("empty")), (Names{"KEYS.MAC", "Z.MAC"}));
    EXPECT_EQ(ListDir(s.Path("full")), (Names{"EDIT.MAC", "KEYS.MAC", "Z.MAC"}));
    EXPECT_EQ(ReadFile(s.Path("full/EDIT.MAC")), edit);
  }
}

// A name typed to choose a file arrives in Unicode, and is compared with
// the headers' names as the split reads them, in any case: "edit" with a
// small or a capital acute E chooses the run whose header holds 0x82
// "DIT.MAC", for /SPLIT and /DELETE; and for /UPDATE, a file's 0x90
// "DIT.MAC" replaces the library's 0x82 "DIT.MAC", as the split would
// find one file of both.
TEST(WindowsNamesTest, ANameTypedInAnotherScriptChoosesItsFile) {
  if (!OemHasAcuteE()) GTEST_SKIP() << "OEM code page " << GetOEMCP();
  std::vector<std::string> files;
  std::string lib = LibraryOf({"KEYS.MAC", "\x82" "DIT.MAC"}, &files);
  const std::string made = DiskName("\x82" "DIT.MAC");
  for (const char* typed : {"\xc3\xa9" "dit", "\xc3\x89" "DIT"}) {
    SCOPED_TRACE(typed);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC", typed});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              InOutputCodePage(Lines({"Splitting LIB.MCC", Writing(made)})));
    EXPECT_EQ(ListDir(s.dir), (Names{"LIB.MCC", made}));
    EXPECT_EQ(ReadFile(s.Path(made)), files[1]);

    r = RunBinary(s.dir, {"/DELETE", "LIB.MCC", typed});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, InOutputCodePage(Lines(
                         {Updating("LIB.MCC"), Deleting(InputName(typed)), ""})));
    EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), files[0]);
  }
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), lib);
  std::string newer = MakeMacroFile({{"\x90" "DIT.MAC", 7}}, 13);
  WriteFile(s.Path("\xc3\xa9" "dit.mac"), newer);
  RunResult r = RunBinary(s.dir, {"/UPDATE", "LIB.MCC", "\xc3\xa9" "dit"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, InOutputCodePage(Lines({Updating("LIB.MCC"),
                                           Replacing(DiskName("\x90" "DIT.MAC")),
                                           ""})));
  EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), Merged({files[0], newer}));
}

}  // namespace
