// Splitting a library back into macro files: the files it writes, byte for
// byte, the files it passes over, and its lines and exit status. The
// libraries are put together here from macro files made by macrogen, and
// what each split must give is worked out here from the library's bytes,
// not by the tool's own routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "layout.h"
#include "macrogen.h"
#include "support/messages.h"
#include "split/newfiles.h"

namespace {

namespace fs = std::filesystem;

// Whether `file` is a well-formed macro file holding exactly the macros
// of `lib`'s headers [first, first + count): each header's bytes the same
// but for the offset, and each one's code inside the bulk and the same
// bytes as in the library.
::testing::AssertionResult HoldsTheRun(const std::string& file,
                                       const Library& lib, size_t first,
                                       size_t count) {
  if (file.size() < 2 || Get(file, 0, 2) != count ||
      file.size() < 2 + kHead * count)
    return ::testing::AssertionFailure() << "count or directory wrong";
  Library got = Parse(file);
  for (size_t i = 0; i < count; i++) {
    std::string h = got.headers[i];
    const std::string& want = lib.headers[first + i];
    int64_t at = OffsetOf(h), size = SizeOf(h);
    if (at < 0 || at + size > static_cast<int64_t>(got.bulk.size()))
      return ::testing::AssertionFailure() << "header " << i << " off bulk";
    if (got.bulk.substr(at, size) !=
        lib.bulk.substr(OffsetOf(want), SizeOf(want)))
      return ::testing::AssertionFailure() << "header " << i << " code differs";
    SetOffset(h, OffsetOf(want));
    if (h != want)
      return ::testing::AssertionFailure() << "header " << i << " bytes differ";
  }
  return ::testing::AssertionSuccess();
}


using Names = std::vector<std::string>;

// The main example: A.MAC with 2 macros and B.MAC with 3.
struct TwoFiles {
  std::string a = MacroFile("A.MAC=100,50", 1);
  std::string b = MacroFile("B.MAC=10,0,300", 2);
  std::string lib = Merged({a, b});
};

TEST(SplitTest, WritesEachRunIntoAnEmptyFolder) {
  TwoFiles f;
  // B's offsets are really moved back: in the library they start at 150.
  ASSERT_EQ(OffsetOf(Parse(f.lib).headers[2]), 150);
  // The name as typed, found regardless of case, and named as typed.
  for (const char* typed : {"LIB.MCC", "lib.mcc"}) {
    SCOPED_TRACE(typed);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), f.lib);
    RunResult r = RunBinary(s.dir, {"/SPLIT", typed});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Lines({std::string("Splitting ") + typed, "Writing A.MAC",
                            "Writing B.MAC"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(s.Path("A.MAC")), f.a);
    EXPECT_EQ(ReadFile(s.Path("B.MAC")), f.b);
    EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), f.lib);
    EXPECT_EQ(ListDir(s.dir), (Names{"A.MAC", "B.MAC", "LIB.MCC"}));
  }
}

// A run whose file answers to its name, in any case, is passed over
// without a word and its file left as it is; the library itself is one.
TEST(SplitTest, PassesOverFilesThatExist) {
  TwoFiles f;
  const std::string other = "not a macro file at all";
  struct Case {
    const char* label;
    const char* existing;  // a file there before the split
    const char* lib_name;  // the library's own name
    const char* written;   // the one run the split writes
  };
  const Case cases[] = {
      {"A.MAC with other bytes", "A.MAC", "LIB.MCC", "B.MAC"},
      {"lower-case b.mac", "b.mac", "LIB.MCC", "A.MAC"},
      {"the library is A.MAC", nullptr, "A.MAC", "B.MAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    WriteFile(s.Path(c.lib_name), f.lib);
    Names want = {c.lib_name, c.written};
    if (c.existing != nullptr) {
      WriteFile(s.Path(c.existing), other);
      want.push_back(c.existing);
    }
    std::sort(want.begin(), want.end());
    RunResult r = RunBinary(s.dir, {"/split", c.lib_name});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Lines({std::string("Splitting ") + c.lib_name,
                            std::string("Writing ") + c.written}));
    EXPECT_EQ(ListDir(s.dir), want);
    if (c.existing != nullptr) {
      EXPECT_EQ(ReadFile(s.Path(c.existing)), other);
    }
    EXPECT_EQ(ReadFile(s.Path(c.lib_name)), f.lib);
    EXPECT_EQ(ReadFile(s.Path(c.written)),
              std::string(c.written) == "A.MAC" ? f.a : f.b);
  }
}

TEST(SplitTest, WritesBesideALibraryInAnotherFolder) {
  TwoFiles f;
  for (const char* typed : {"sub/LIB.MCC", "sub\\LIB.MCC", "SUB\\lib.mcc"}) {
    SCOPED_TRACE(typed);
    Scratch s;
    MakeDir(s.Path("sub"));
    WriteFile(s.Path("sub/LIB.MCC"), f.lib);
    RunResult r = RunBinary(s.dir, {"/SPLIT", typed});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Lines({std::string("Splitting ") + typed, "Writing A.MAC",
                            "Writing B.MAC"}));
    EXPECT_EQ(ListDir(s.dir), Names{"sub"});
    EXPECT_EQ(ListDir(s.Path("sub")), (Names{"A.MAC", "B.MAC", "LIB.MCC"}));
    EXPECT_EQ(ReadFile(s.Path("sub/A.MAC")), f.a);
    EXPECT_EQ(ReadFile(s.Path("sub/B.MAC")), f.b);
  }
}

// A, B, A: three runs; the second run of A finds the file that the first
// one wrote.
TEST(SplitTest, ALaterRunOfANameIsPassedOver) {
  std::string a1 = MacroFile("A.MAC=7,8", 3);
  std::string b = MacroFile("B.MAC=9", 4);
  std::string a2 = MacroFile("A.MAC=20,21,22", 5);
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Merged({a1, b, a2}));
  RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            Lines({"Splitting LIB.MCC", "Writing A.MAC", "Writing B.MAC"}));
  EXPECT_EQ(ReadFile(s.Path("A.MAC")), a1);
  EXPECT_EQ(ReadFile(s.Path("B.MAC")), b);
  EXPECT_EQ(ListDir(s.dir), (Names{"A.MAC", "B.MAC", "LIB.MCC"}));
}

// Names are compared exactly, so B.MAC and b.mac are two runs; but the
// file of the first answers to the second's name, and only one is made,
// however many files the split has made in that folder before.
TEST(SplitTest, ARunAnsweringToAFileJustWrittenIsPassedOver) {
  std::vector<std::string> files;
  for (int i = 0; i < 40; i++)
    files.push_back(MacroFile("F" + std::to_string(i) + ".MAC=3", 30 + i));
  std::string upper = MacroFile("B.MAC=9", 4);
  files.push_back(upper);
  files.push_back(MacroFile("b.mac=5,6", 5));
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Merged(files));
  RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("Writing b.mac"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(s.Path("B.MAC")), upper);
  Names listed = ListDir(s.dir);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "b.mac"), 0);
  EXPECT_EQ(listed.size(), 42u);
}

// Shapes that every split must carry whole: no code at all, stretches of
// code around and beyond the size a copy takes at once, runs that start
// and end in different thousands of headers, and the most headers a
// library holds.
TEST(SplitTest, CarriesRunsOfEveryShape) {
  const std::vector<std::vector<std::string>> shapes = {
      {"A.MAC=1x1000", "B.MAC=2x100", "C.MAC=0x1900,7", "D.MAC=3x1100"},
      {"A.MAC=1x65535"},
      {"A.MAC=0", "B.MAC=0,0,0"},
      {"A.MAC=0,0", "B.MAC=5"},
      {"A.MAC=32769"},
      {"A.MAC=32768", "B.MAC=32768,32768"},
      {"A.MAC=65535,65535,1", "B.MAC=32767,1"},
      {"A.MAC=3", "B.MAC=65535x3"},
  };
  uint32_t seed = 10;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape[0]);
    std::vector<std::string> files;
    for (const std::string& run : shape)
      files.push_back(MacroFile(run, seed++));
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), Merged(files));
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
    EXPECT_EQ(r.code, 0);
    std::string lines = Lines({"Splitting LIB.MCC"});
    for (const std::string& run : shape)
      lines += Lines({"Writing " + run.substr(0, run.find('='))});
    EXPECT_EQ(r.out, lines);
    for (size_t k = 0; k < shape.size(); k++)
      EXPECT_EQ(ReadFile(s.Path(shape[k].substr(0, 5))), files[k]) << k;
  }
}

// A library that cannot be opened for reading and writing, or is too
// short for its count: the error line, exit status 1, nothing written.
TEST(SplitTest, StopsWhenTheLibraryCannotBeRead) {
  enum class What { kNothing, kFile, kReadOnlyFile, kFolder };
  struct Case {
    const char* label;
    What what;          // under the library's name
    std::string bytes;  // of the file
    std::string out;
  };
  const std::string open_error = ErrorLine("Unable to open input file");
  const std::string read_error = Lines({"Splitting LIB.MCC"}) +
                                 ErrorLine("Unable to read from input file");
  const Case cases[] = {
      {"no such library", What::kNothing, "", open_error},
      {"read-only library, cut short", What::kReadOnlyFile,
       std::string("\1\0", 2), read_error},
      {"a folder of that name", What::kFolder, "", open_error},
      {"empty library", What::kFile, "", read_error},
      {"library of one byte", What::kFile, std::string(1, '\0'), read_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    if (c.what == What::kFolder) {
      MakeDir(s.Path("LIB.MCC"));
    } else if (c.what != What::kNothing) {
      WriteFile(s.Path("LIB.MCC"), c.bytes);
    }
    if (c.what == What::kReadOnlyFile) {
      MakeReadOnly(s.Path("LIB.MCC"));
    }
    Names before = ListDir(s.dir);
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(ListDir(s.dir), before);
    if (c.what == What::kFolder) {
      EXPECT_EQ(ListDir(s.Path("LIB.MCC")), Names{});
    } else if (c.what != What::kNothing) {
      EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), c.bytes);
    }
  }
}

// Something under a run's name that cannot be opened for reading and
// writing is not passed over, nor replaced: the run stops with the error
// line, what was there stays as it was, and the earlier runs' files are
// complete. A name taken by one entry is found taken only when the whole
// file is put in place, after its "Writing" line; two entries that differ
// in case are seen before anything is written.
TEST(SplitTest, StopsAtANameThatCannotBeWritten) {
  TwoFiles f;
  const std::string old_bytes = "an older B that is read-only";
  // Each maker says whether this system has such a thing at all.
  struct Case {
    const char* label;
    bool (*make)(const Scratch& s, const std::string& bytes);
    bool writable = false;  // what stands there is left so
  };
  const Case cases[] = {
      {"read-only file",
       [](const Scratch& s, const std::string& bytes) {
         WriteFile(s.Path("B.MAC"), bytes);
         MakeReadOnly(s.Path("B.MAC"));
         return true;
       }},
      {"directory",
       [](const Scratch& s, const std::string&) {
         MakeDir(s.Path("b.mac"));
         return true;
       }},
      // A link to nothing: creating through it would write outside the folder.
      {"dangling link",
       [](const Scratch& s, const std::string&) {
         return MakeSymlink(s.dir + "-elsewhere", s.Path("B.MAC"));
       }},
      // Two names that B.MAC could mean: neither may be taken. Only where
      // names that differ in case are two files.
      {"two case variants",
       [](const Scratch& s, const std::string& bytes) {
         WriteFile(s.Path("B.mac"), bytes);
         WriteFile(s.Path("b.MAC"), bytes);
         if (ListDir(s.dir).size() != 3) return false;
         MakeReadOnly(s.Path("B.mac"));
         MakeReadOnly(s.Path("b.MAC"));
         return true;
       }},
      // Either could be opened, but which one is meant cannot be told.
      {"two writable case variants",
       [](const Scratch& s, const std::string& bytes) {
         WriteFile(s.Path("B.mac"), bytes);
         WriteFile(s.Path("b.MAC"), bytes);
         return ListDir(s.dir).size() == 3;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), f.lib);
    if (!c.make(s, old_bytes)) continue;
    Names before = ListDir(s.dir);
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
    EXPECT_EQ(r.code, 1);
    // Refused before anything of B.MAC is written.
    EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", "Writing A.MAC"}) +
                         ErrorLine("Unable to open B.MAC"));
    EXPECT_EQ(ReadFile(s.Path("A.MAC")), f.a);
    before.push_back("A.MAC");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(ListDir(s.dir), before);
    for (const std::string& name : ListDir(s.dir)) {
      fs::file_status st = fs::symlink_status(s.Path(name));
      if (name != "A.MAC" && name != "LIB.MCC" && fs::is_regular_file(st)) {
        EXPECT_EQ(ReadFile(s.Path(name)), old_bytes) << name;
        if (!c.writable) {
          EXPECT_EQ(st.permissions() & fs::perms::all,
                    fs::perms::owner_read | fs::perms::group_read |
                        fs::perms::others_read)
              << name;
        }
      }
      if (fs::is_directory(st)) {
        EXPECT_EQ(ListDir(s.Path(name)), Names{});
      }
    }
    EXPECT_FALSE(Exists(s.dir + "-elsewhere"));
  }
}

// The file of a run's name appears after the split found the name free
// and made its file, just before the file takes its name: it is still not
// replaced, and nothing of the run is left behind. The files before it
// in the batch stand, each with its line.
TEST(SplitTest, NeverReplacesAFileThatAppearsMeanwhile) {
  std::string a = MacroFile("A.MAC=5", 7);
  std::string b = MacroFile("B.MAC=40000,3", 6);
  std::string c = MacroFile("C.MAC=9", 8);
  static const char kTheirs[] = "written by someone else meanwhile";
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), Merged({a, b, c}));
    HostFault meanwhile = FaultAt(HostOp::kLink, 1, 0);
    meanwhile.path_part = "B.MAC";
    meanwhile.meanwhile = [] { WriteFile("B.MAC", kTheirs); };
    g_new_file_settings.unnamed = !named;
    RunResult r = RunInProcess(s.dir, {"/SPLIT", "LIB.MCC"}, {meanwhile});
    g_new_file_settings.unnamed = true;
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", "Writing A.MAC",
                            "Writing B.MAC"}) +
                         ErrorLine("Unable to open B.MAC"));
    EXPECT_EQ(ReadFile(s.Path("A.MAC")), a);
    EXPECT_EQ(ReadFile(s.Path("B.MAC")), kTheirs);
    EXPECT_EQ(ListDir(s.dir), (Names{"A.MAC", "B.MAC", "LIB.MCC"}));
  }
}

// A library of no macros, with or without bytes after its count.
TEST(SplitTest, ALibraryOfNoMacrosWritesNothing) {
  for (const std::string& bytes :
       {std::string(2, '\0'), std::string("\0\0junk", 6)}) {
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), bytes);
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC"}));
    EXPECT_EQ(ListDir(s.dir), Names{"LIB.MCC"});
  }
}

// Names that are not plain file names in the library's folder: their
// runs are passed over without a word, the runs after them are written,
// and nothing appears outside the folder.
// Nor are names that hold a control byte: shown in a "Writing" line, one
// would retitle and clear the terminal, or forge a line of its own.
TEST(SplitTest, PassesOverNamesThatAreNotPlainFileNames) {
  const std::vector<std::string> bad = {
      "..\\X.MAC", "../X.MAC", "C:X.MAC", "a/b", "a\\b", "..", ".",
      "\\X.MAC", "/X.MAC", "V1:X.MAC",
      "\x1b]0;X\x07\x1b[2J", "\r\nERROR:  X", "A.MAC\n", "TAB\tX.MAC",
      "\x7f.MAC", "X\x1f.MAC", "\x9b\x1b[2J"};
  std::vector<std::string> files;
  uint32_t seed = 20;
  for (const std::string& name : bad) {
    std::string file = MacroFile("N=4,5", seed++);
    Library part = Parse(file);
    for (std::string& h : part.headers)
      SetName(h, static_cast<int>(name.size()), name);
    files.push_back(Build(part));
  }
  std::string good = MacroFile("GOOD.MAC=6", seed++);
  files.push_back(good);
  // Code-page letters (0x8E is an "A" with dots in one) are letters.
  std::string national = MacroFile("\x8eRGER.MAC=9,3", seed);
  files.push_back(national);
  Scratch s;
  MakeDir(s.Path("sub"));
  MakeDir(s.Path("sub/a"));
  WriteFile(s.Path("sub/LIB.MCC"), Merged(files));
  RunResult r = RunBinary(s.dir, {"/SPLIT", "sub\\LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"Splitting sub\\LIB.MCC", "Writing GOOD.MAC",
                          "Writing \x8eRGER.MAC"}));
  EXPECT_EQ(ReadFile(s.Path("sub/GOOD.MAC")), good);
  EXPECT_EQ(ReadFile(s.Path("sub/" + DiskName("\x8eRGER.MAC"))), national);
  EXPECT_EQ(ListDir(s.dir), Names{"sub"});
  EXPECT_EQ(ListDir(s.Path("sub")),
            (Names{"GOOD.MAC", "LIB.MCC", "a", DiskName("\x8eRGER.MAC")}));
  EXPECT_EQ(ListDir(s.Path("sub/a")), Names{});
}

// This host has no drives: a ":" in the library's path as typed is a
// character of a name, and the files go beside the library, not into a
// folder that the text before the ":" seems to name.
TEST(SplitTest, AColonInTheTypedPathIsPartOfAName) {
  if (kHostDriveLetters)
    GTEST_SKIP() << "here a \":\" ends the folder part (names_win32_test)";
  TwoFiles f;
  struct ColonCase {
    const char* typed;
    const char* folder;   // the library's folder, from the test's
    const char* library;  // its name there
  };
  const ColonCase cases[] = {{"sub/v1:LIB.MCC", "sub", "v1:LIB.MCC"},
                             {"v1:LIB.MCC", "", "v1:LIB.MCC"},
                             {"sub\\x:y:LIB.MCC", "sub", "x:y:LIB.MCC"}};
  for (const ColonCase& c : cases) {
    SCOPED_TRACE(c.typed);
    Scratch s;
    std::string folder = *c.folder ? s.Path(c.folder) : s.dir;
    if (*c.folder) {
      MakeDir(folder);
    }
    WriteFile(folder + "/" + c.library, f.lib);
    RunResult r = RunBinary(s.dir, {"/SPLIT", c.typed});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Lines({std::string("Splitting ") + c.typed,
                            "Writing A.MAC", "Writing B.MAC"}));
    Names want = {"A.MAC", "B.MAC", c.library};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ListDir(folder), want);
    EXPECT_EQ(ReadFile(folder + "/A.MAC"), f.a);
    EXPECT_EQ(ReadFile(folder + "/B.MAC"), f.b);
    if (*c.folder) {
      EXPECT_EQ(ListDir(s.dir), Names{c.folder});
    }
  }
}

// A name field that names nothing, or whose length byte claims more than
// the field holds, is passed over without a word; the length byte is
// never followed past the field, so such a header never joins the run of
// the name its twelve characters spell.
TEST(SplitTest, PassesOverEmptyAndOverlongNameFields) {
  Library lib = Parse(MacroFile("X=1,2,3,4,5,6", 7));
  // Header 1's offset starts with "X" in the byte after the field.
  struct Field {
    int length;
    const char* text;
  };
  const Field fields[] = {{12, "ABCDEFGH.MAC"}, {13, "ABCDEFGH.MAC"},
                          {0, "ABCDEFGH.MAC"},  {255, "ABCDEFGH.MAC"},
                          {12, "ABCDEFGH.MAC"}, {4, "Z.MA"}};
  for (size_t i = 0; i < lib.headers.size(); i++)
    SetName(lib.headers[i], fields[i].length, fields[i].text);
  // A 13th character would be the low byte of header 1's offset.
  lib.bulk += std::string(0x58 - lib.bulk.size(), 'p');
  SetOffset(lib.headers[1], 0x58);
  SetSize(lib.headers[1], 0);
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Build(lib));
  RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", "Writing ABCDEFGH.MAC",
                          "Writing Z.MA"}));
  EXPECT_EQ(ListDir(s.dir), (Names{"ABCDEFGH.MAC", "LIB.MCC", "Z.MA"}));
  // The first run only: the later one of that name is passed over.
  std::string first = ReadFile(s.Path("ABCDEFGH.MAC"));
  EXPECT_EQ(first, RunFile(lib, 0, 1));
  EXPECT_TRUE(HoldsTheRun(first, lib, 0, 1));
  EXPECT_EQ(ReadFile(s.Path("Z.MA")), RunFile(lib, 5, 1));
}

// A run whose code the library does not hold stops the split with the
// read error; the earlier runs' files are complete, and nothing of the
// run in hand or of later ones is left.
TEST(SplitTest, StopsAtCodeTheLibraryDoesNotHold) {
  std::string a = MacroFile("A.MAC=10,20", 8);
  std::string b = MacroFile("B.MAC=30,40000", 9);
  std::string c = MacroFile("C.MAC=5", 10);
  std::string whole = Merged({a, b, c});
  size_t bulk_start = 2 + 5 * kHead;
  struct Case {
    const char* label;
    std::string bytes;
    std::string out;
  };
  auto moved = [&](size_t header, int64_t offset) {
    Library lib = Parse(whole);
    SetOffset(lib.headers[header], offset);
    return Build(lib);
  };
  const std::string stop_in_b =
      Lines({"Splitting LIB.MCC", "Writing A.MAC", "Writing B.MAC"}) +
      ErrorLine("Unable to read from input file");
  const Case cases[] = {
      {"ends inside B's code", whole.substr(0, bulk_start + 30 + 100),
       stop_in_b},
      {"ends where B's code begins", whole.substr(0, bulk_start + 30),
       stop_in_b},
      {"ends one byte short", whole.substr(0, bulk_start + 40060 + 4),
       Lines({"Splitting LIB.MCC", "Writing A.MAC", "Writing B.MAC",
              "Writing C.MAC"}) +
           ErrorLine("Unable to read from input file")},
      {"offset before the bulk", moved(2, -1), stop_in_b},
      {"offset far before the bulk", moved(3, INT32_MIN), stop_in_b},
      {"offset far past the end", moved(3, INT32_MAX), stop_in_b},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), k.bytes);
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(ReadFile(s.Path("A.MAC")), a);
    bool b_done = k.out.find("Writing C.MAC") != std::string::npos;
    Names want = {"A.MAC", "LIB.MCC"};
    if (b_done) {
      EXPECT_EQ(ReadFile(s.Path("B.MAC")), b);
      want = {"A.MAC", "B.MAC", "LIB.MCC"};
    }
    EXPECT_EQ(ListDir(s.dir), want);
  }
  // A directory cut short holds no code at all: the first run whose
  // headers are whole is begun, and stops at its code.
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), whole.substr(0, 2 + 3 * kHead + 7));
  RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", "Writing A.MAC"}) +
                       ErrorLine("Unable to read from input file"));
  EXPECT_EQ(ListDir(s.dir), Names{"LIB.MCC"});

  // A run of empty code before the cut is whole, and is written.
  std::string empty = MacroFile("E.MAC=0", 21);
  std::string cut = Merged({empty, MacroFile("F.MAC=5,5", 22)});
  cut.resize(2 + 2 * kHead + 7);
  Scratch t;
  WriteFile(t.Path("LIB.MCC"), cut);
  r = RunBinary(t.dir, {"/SPLIT", "LIB.MCC"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", "Writing E.MAC"}) +
                       ErrorLine("Unable to read from input file"));
  EXPECT_EQ(ReadFile(t.Path("E.MAC")), empty);
  EXPECT_EQ(ListDir(t.dir), (Names{"E.MAC", "LIB.MCC"}));
}

// Libraries that no merge of well-formed files makes still split into
// well-formed files, each holding its run's code from the run's lowest
// offset to its highest code end.
TEST(SplitTest, IllFormedLibrariesGiveWellFormedFiles) {
  struct Macro {
    const char* name;
    int64_t offset;
    uint32_t size;
  };
  struct Case {
    const char* label;
    std::vector<Macro> macros;
    size_t bulk_size;
  };
  const std::vector<Case> cases = {
      {"a gap between runs",
       {{"A.MAC", 0, 100}, {"A.MAC", 100, 20}, {"B.MAC", 170, 30}},
       200},
      {"a gap before the first run", {{"A.MAC", 40, 10}, {"B.MAC", 50, 5}}, 55},
      {"a gap within a run",
       {{"A.MAC", 0, 10}, {"A.MAC", 500, 10}, {"B.MAC", 510, 1}},
       511},
      {"offsets out of order in a run",
       {{"A.MAC", 60, 30},
        {"A.MAC", 0, 30},
        {"A.MAC", 30, 30},
        {"B.MAC", 90, 9}},
       99},
      {"the last macro not the furthest",
       {{"A.MAC", 0, 300}, {"A.MAC", 10, 5}},
       300},
      {"code shared by two runs",
       {{"A.MAC", 0, 50}, {"B.MAC", 0, 50}, {"C.MAC", 20, 10}},
       50},
      {"runs in reverse order", {{"A.MAC", 40, 10}, {"B.MAC", 0, 40}}, 50},
      {"empty macros far out",
       {{"A.MAC", 0, 4}, {"A.MAC", 30, 0}, {"B.MAC", 12, 0}},
       40},
      {"one macro past 32 kilobytes in",
       {{"A.MAC", 70000, 65535}, {"B.MAC", 1, 2}},
       70000 + 65535},
  };
  uint32_t seed = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<MacroSpec> specs;
    for (const Macro& m : c.macros) specs.push_back({m.name, m.size});
    Library lib = Parse(MakeMacroFile(specs, seed++));
    for (size_t i = 0; i < c.macros.size(); i++)
      SetOffset(lib.headers[i], c.macros[i].offset);
    lib.bulk = Code(c.bulk_size, seed++);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), Build(lib));
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC"});
    EXPECT_EQ(r.code, 0);
    std::string lines = Lines({"Splitting LIB.MCC"});
    Names want = {"LIB.MCC"};
    for (size_t first = 0; first < lib.headers.size();) {
      size_t count = 1;
      while (first + count < lib.headers.size() &&
             NameKey(lib.headers[first + count]) == NameKey(lib.headers[first]))
        count++;
      std::string name = c.macros[first].name;
      lines += Lines({"Writing " + name});
      want.push_back(name);
      std::string file = ReadFile(s.Path(name));
      EXPECT_TRUE(HoldsTheRun(file, lib, first, count)) << name;
      EXPECT_EQ(file, RunFile(lib, first, count)) << name;
      first += count;
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(ListDir(s.dir), want);
  }
}

}  // namespace

namespace {

// Only the files asked for are written; a name is taken as a merge takes
// an input's name and found in any case, and a name that two runs share
// gives the first of them, as a split of every file would.
TEST(SplitTest, WritesOnlyTheFilesAskedFor) {
  std::vector<std::string> files;
  uint32_t seed = 60;
  for (const char* run : {"EDIT.MAC=5,6", "KEYS.MAC=7", "edit.mac=8",
                          "MISC.TXT=9", "EDIT.MAC=10"})
    files.push_back(MacroFile(run, seed++));
  std::string lib = Merged(files);
  struct Case {
    const char* label;
    Names args;          // after the library's name
    Names lines;         // after "Splitting LIB.MCC"
    Names written;       // the files that stand after the split
  };
  const Case cases[] = {
      {"one name", {"keys"}, {"Writing KEYS.MAC"}, {"KEYS.MAC"}},
      {"a name in another case, with its extension", {"Misc.Txt"},
       {"Writing MISC.TXT"}, {"MISC.TXT"}},
      // The later runs of a name are passed over, and a split of chosen
      // names says so.
      {"a name that three runs answer to", {"edit"},
       {"Writing EDIT.MAC", "edit.mac " + std::string(kPassedOverEarlier),
        "EDIT.MAC " + std::string(kPassedOverEarlier)},
       {"EDIT.MAC"}},
      {"names in any order, one twice", {"misc.txt", "Edit", "edit.mac"},
       {"Writing EDIT.MAC", "edit.mac " + std::string(kPassedOverEarlier),
        "Writing MISC.TXT", "EDIT.MAC " + std::string(kPassedOverEarlier)},
       {"EDIT.MAC", "MISC.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    Names args = {"/SPLIT", "LIB.MCC"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunBinary(s.dir, args);
    EXPECT_EQ(r.code, 0);
    Names lines = {"Splitting LIB.MCC"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    std::string want;
    for (const std::string& line : lines) want += Lines({line});
    EXPECT_EQ(r.out, want);
    Names stand = c.written;
    stand.push_back("LIB.MCC");
    std::sort(stand.begin(), stand.end());
    EXPECT_EQ(ListDir(s.dir), stand);
    for (const std::string& name : c.written) {
      size_t k = name == "EDIT.MAC" ? 0 : name == "KEYS.MAC" ? 1 : 3;
      EXPECT_EQ(ReadFile(s.Path(name)), files[k]) << name;
    }
  }
}

// A member name may be a pattern: "*" for any letters, "?" for one,
// matched regardless of case, with ".MAC" where it has no extension, as
// any member name. A pattern that matches no run is a name no run has.
TEST(SplitTest, PatternsChooseMembers) {
  std::string lib = Merged({MacroFile("KEYS.MAC=10", 71), MacroFile("KILL.MAC=20", 72),
                            MacroFile("EDIT.MAC=30", 73), MacroFile("OLD1.MAC=5", 74),
                            MacroFile("OLD2.TXT=6", 75)});
  struct Case {
    Names args;
    int code;
    Names lines;
    Names left;  // what a split of every file writes afterwards
  };
  const Case cases[] = {
      {{"/SPLIT", "LIB.MCC", "K*"}, 0,
       {"Splitting LIB.MCC", "Writing KEYS.MAC", "Writing KILL.MAC"}, {}},
      {{"/SPLIT", "LIB.MCC", "k?ll"}, 0, {"Splitting LIB.MCC", "Writing KILL.MAC"},
       {}},
      {{"/SPLIT", "LIB.MCC", "*.txt", "edit"}, 0,
       {"Splitting LIB.MCC", "Writing EDIT.MAC", "Writing OLD2.TXT"}, {}},
      {{"/SPLIT", "LIB.MCC", "edit", "Z*"}, 1, {"Splitting LIB.MCC"}, {}},
      {{"/DELETE", "LIB.MCC", "old*", "k*"}, 0,
       {"Updating LIB.MCC", "Deleting OLD1.MAC", "Deleting KEYS.MAC",
        "Deleting KILL.MAC", ""},
       {"EDIT.MAC", "OLD2.TXT"}},
      {{"/DELETE", "LIB.MCC", "*.T?T"}, 0,
       {"Updating LIB.MCC", "Deleting OLD2.TXT", ""},
       {"KEYS.MAC", "KILL.MAC", "EDIT.MAC", "OLD1.MAC"}},
      {{"/DELETE", "LIB.MCC", "x*"}, 1, {"Updating LIB.MCC"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    RunResult r = RunBinary(s.dir, c.args);
    EXPECT_EQ(r.code, c.code);
    std::string want;
    for (const std::string& line : c.lines) want += Lines({line});
    if (c.code != 0)
      want += ErrorLine("Macro file " + std::string(c.args[0] == "/SPLIT" ? "Z*.MAC" : "X*.MAC") +
                        " not found in library");
    EXPECT_EQ(r.out, want);
    if (c.left.empty()) continue;
    Scratch after;
    WriteFile(after.Path("LIB.MCC"), ReadFile(s.Path("LIB.MCC")));
    RunResult split = RunBinary(after.dir, {"/SPLIT", "LIB.MCC"});
    Names wrote = {"Splitting LIB.MCC"};
    for (const std::string& name : c.left) wrote.push_back("Writing " + name);
    std::string text;
    for (const std::string& line : wrote) text += Lines({line});
    EXPECT_EQ(split.out, text);
  }
}

// A name that no run has, or a folder that cannot be made, stops the
// split before anything is written or made.
TEST(SplitTest, StopsBeforeWritingAtANameOrFolderItCannotFind) {
  std::string lib = Merged({MacroFile("A.MAC=5", 1), MacroFile("B.MAC=6", 2)});
  Library damaged = Parse(lib);
  SetName(damaged.headers[1], 13, "B.MAC");
  struct Case {
    const char* label;
    std::string bytes;
    Names args;
    std::string error;
  };
  const Case cases[] = {
      {"a name no run has", lib, {"a", "c"},
       "Macro file C.MAC not found in library"},
      {"the first of two missing", lib, {"x.y", "z"},
       "Macro file X.Y not found in library"},
      {"the first missing in the order typed, among found ones",
       lib, {"a", "z", "b", "y", "z"}, "Macro file Z.MAC not found in library"},
      {"a name only a damaged field spells", Build(damaged), {"B.MAC"},
       "Macro file B.MAC not found in library"},
      {"a name in a folder", lib, {"sub\\a"},
       "Macro file SUB\\A.MAC not found in library"},
      {"a folder in a folder that is not there", lib,
       {"/O", "nowhere/deeper", "a"}, "Output folder nowhere/deeper not found"},
      {"a folder to make, and a name no run has", lib, {"/O", "made", "c"},
       "Macro file C.MAC not found in library"},
      {"a folder that is a file", lib, {"/o", "LIB.MCC"},
       "Output folder LIB.MCC not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), c.bytes);
    Names args = {"/split", "LIB.MCC"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunBinary(s.dir, args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC"}) + ErrorLine(c.error));
    EXPECT_EQ(ListDir(s.dir), Names{"LIB.MCC"});
  }
  // An empty folder name names no folder, as a missing one does; the
  // command line is refused before the library is opened.
  for (const Names& args : {Names{"/O", ""}, Names{"a", "/O", ""},
                            Names{"/O", "", "/O", "", "a"}}) {
    SCOPED_TRACE(args.size());
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    Names line = {"/SPLIT", "LIB.MCC"};
    line.insert(line.end(), args.begin(), args.end());
    RunResult r = RunBinary(s.dir, line);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, ErrorLine("Output folder  not found"));
    EXPECT_EQ(ListDir(s.dir), Names{"LIB.MCC"});
  }
}

// Chosen names are looked up, not compared with every run: ten thousand
// of them cost a few walks of the runs (each name is read, kept and found
// once), not ten thousand. The runs' names hold a ":", so that neither
// split writes a file and the times are those of the walk and the choice
// alone. The bound leaves room for a busy machine, and lies far below
// the thousand times that comparing every run with every name costs.
// Each time is the best of three runs.
TEST(SplitTest, ManyChosenNamesCostAboutASplitOfEveryFile) {
#ifdef _WIN32
  // A Windows command line holds at most 32,767 characters.
  const int runs = 12000, chosen = 3000;
#else
  const int runs = 30000, chosen = 10000;
#endif
  Library one = Parse(MacroFile("X=0", 90));
  Library lib;
  Names args = {"/SPLIT", "LIB.MCC"};
  for (int i = 0; i < runs; i++) {
    std::string name = "N:" + std::to_string(i) + ".MAC";
    lib.headers.push_back(one.headers[0]);
    SetName(lib.headers.back(), static_cast<int>(name.size()), name);
    if (i % (runs / chosen) == 0 && args.size() < 2u + chosen)
      args.push_back("n:" + std::to_string(i));
  }
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Build(lib));
  // Each chosen name is said to be passed over; the split of every file
  // passes them over without a word.
  std::string chosen_out = Lines({"Splitting LIB.MCC"});
  for (size_t k = 2; k < args.size(); k++) {
    std::string name = args[k];
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    chosen_out += Lines({name + ".MAC " + kPassedOverNotPlain});
  }
  auto best_of_three = [&](const Names& line) {
    double best = 0;
    for (int i = 0; i < 3; i++) {
      auto start = std::chrono::steady_clock::now();
      RunResult r = RunBinary(s.dir, line);
      std::chrono::duration<double> took =
          std::chrono::steady_clock::now() - start;
      EXPECT_EQ(r.code, 0);
      EXPECT_TRUE(r.out == (line.size() > 2 ? chosen_out
                                            : Lines({"Splitting LIB.MCC"})))
          << r.out.substr(0, 200);
      if (i == 0 || took.count() < best) best = took.count();
    }
    return best;
  };
  double every = best_of_three({"/SPLIT", "LIB.MCC"});
  double some = best_of_three(args);
  EXPECT_LT(some, 25 * every) << "every file: " << every << " s, "
                             << args.size() - 2 << " chosen: " << some << " s";
  EXPECT_EQ(ListDir(s.dir), Names{"LIB.MCC"});
}

// A folder that is not there is made, as unzip -d does, but not its
// parents; nothing else is said or changes.
TEST(SplitTest, MakesAMissingFolder) {
  TwoFiles f;
  for (const char* folder : {"out", "out/", "sub\\new"}) {
    SCOPED_TRACE(folder);
    Scratch s;
    MakeDir(s.Path("sub"));
    WriteFile(s.Path("LIB.MCC"), f.lib);
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC", "/O", folder});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out,
              Lines({"Splitting LIB.MCC", "Writing A.MAC", "Writing B.MAC"}));
    std::string into = std::string(folder).rfind("sub", 0) == 0 ? "sub/new"
                                                                 : "out";
    EXPECT_EQ(ListDir(s.Path(into)), (Names{"A.MAC", "B.MAC"}));
    EXPECT_EQ(ReadFile(s.Path(into + "/B.MAC")), f.b);
  }
}

// With a folder, the files go into it and nowhere else; the folder is
// found in any case, and a file that stands in it is passed over.
TEST(SplitTest, WritesIntoTheFolderAskedFor) {
  TwoFiles f;
  for (const char* folder : {"out", "OUT", "Out/", "out\\", "sub\\Deep"}) {
    SCOPED_TRACE(folder);
    Scratch s;
    MakeDir(s.Path("out"));
    MakeDir(s.Path("sub"));
    MakeDir(s.Path("sub/deep"));
    WriteFile(s.Path("LIB.MCC"), f.lib);
    WriteFile(s.Path("B.MAC"), "beside the library, not in the folder");
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC", "/O", folder});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              Lines({"Splitting LIB.MCC", "Writing A.MAC", "Writing B.MAC"}));
    std::string into = std::string(folder).rfind("sub", 0) == 0 ? "sub/deep"
                                                                 : "out";
    EXPECT_EQ(ListDir(s.Path(into)), (Names{"A.MAC", "B.MAC"}));
    EXPECT_EQ(ReadFile(s.Path(into + "/A.MAC")), f.a);
    EXPECT_EQ(ReadFile(s.Path(into + "/B.MAC")), f.b);
    EXPECT_EQ(ReadFile(s.Path("B.MAC")), "beside the library, not in the folder");
  }
  // A later /O replaces an earlier one, and /O with nothing after it
  // leaves the files beside the library, as in a merge.
  Scratch s;
  MakeDir(s.Path("out"));
  WriteFile(s.Path("LIB.MCC"), f.lib);
  WriteFile(s.Path("out/a.mac"), "older");
  RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC", "/O", "gone", "/O",
                                  "out", "b", "a"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC",
                          std::string("A.MAC ") + kPassedOverExists,
                          "Writing B.MAC"}));
  EXPECT_EQ(ReadFile(s.Path("out/a.mac")), "older");
  r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC", "a", "/O"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", "Writing A.MAC"}));
  EXPECT_EQ(ReadFile(s.Path("A.MAC")), f.a);
}

// A library merged in place of its first input holds that file's first
// run under the library's own name, which a split beside it passes over;
// a split into another folder gives it back.
TEST(SplitTest, ALibraryMadeInPlaceGivesBackItsFirstMember) {
  std::string edit = MacroFile("EDIT.MAC=100,50", 1);
  std::string keys = MacroFile("KEYS.MAC=10,20", 2);
  Scratch s;
  WriteFile(s.Path("edit.mac"), edit);
  WriteFile(s.Path("keys.mac"), keys);
  ASSERT_EQ(RunBinary(s.dir, {"/D", "edit", "keys"}).code, 0);
  ASSERT_EQ(ListDir(s.dir), Names{"edit.mac"});
  RunResult r = RunBinary(s.dir, {"/SPLIT", "edit.mac", "edit"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"Splitting edit.mac",
                          std::string("EDIT.MAC ") + kPassedOverExists}));
  MakeDir(s.Path("back"));
  r = RunBinary(s.dir, {"/SPLIT", "edit.mac", "/O", "back", "edit"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"Splitting edit.mac", "Writing EDIT.MAC"}));
  EXPECT_EQ(ListDir(s.Path("back")), Names{"EDIT.MAC"});
  EXPECT_EQ(ReadFile(s.Path("back/EDIT.MAC")), edit);
  r = RunBinary(s.dir, {"/SPLIT", "edit.mac", "/O", "back"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"Splitting edit.mac", "Writing KEYS.MAC"}));
  EXPECT_EQ(ReadFile(s.Path("back/KEYS.MAC")), keys);
}

// Macro files merged into a library in one folder and split into another
// come back byte for byte.
TEST(SplitTest, ARoundTripThroughAnotherFolderGivesBackEveryFile) {
  const std::vector<std::vector<const char*>> shapes = {
      {"A.MAC=1,2,3", "B.MAC=0", "C.MAC=65535,40000"},
      {"ONE.MAC=7"},
      {"LONGNAME.MAC=5x1100", "X.Y=0,0", "Z.M=32768"},
  };
  uint32_t seed = 70;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape[0]);
    Scratch s;
    MakeDir(s.Path("in"));
    MakeDir(s.Path("back"));
    Names args = {"/O", "lib.mcc"};
    std::vector<std::string> inputs;
    for (const char* run : shape) {
      std::string name(run, static_cast<const char*>(std::strchr(run, '=')));
      inputs.push_back(MacroFile(run, seed++));
      WriteFile(s.Path("in/" + name), inputs.back());
      args.push_back("in\\" + name);
    }
    ASSERT_EQ(RunBinary(s.dir, args).code, 0);
    RunResult r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC", "/O", "back"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ListDir(s.Path("back")).size(), shape.size());
    for (size_t k = 0; k < shape.size(); k++) {
      std::string name(shape[k], static_cast<const char*>(std::strchr(shape[k], '=')));
      EXPECT_EQ(ReadFile(s.Path("back/" + name)), inputs[k]) << name;
    }
  }
}

}  // namespace
