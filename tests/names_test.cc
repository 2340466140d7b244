#include "support/names.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "host/host.h"

namespace {

struct NameCase {
  const char* path;
  const char* dir;
  const char* name;
  const char* ext;
  const char* ext_of;
  const char* stripped;
};

const NameCase kNameCases[] = {
    {"C:\\MACROS\\EDIT.MAC", "C:\\MACROS\\", "EDIT", ".MAC", "MAC", "C:\\MACROS\\EDIT"},
    {"..\\EDIT.MAC", "..\\", "EDIT", ".MAC", "MAC", "..\\EDIT"},
    {"EDIT.", "", "EDIT", ".", "", "EDIT"},
    {"LONGFILENAME.MAC", "", "LONGFILE", ".MAC", "MAC", "LONGFILE"},
    {"EDIT.ABCDE", "", "EDIT", ".ABC", "ABC", "EDIT"},
    {"A.B.C", "", "A", ".B.C", "B.C", "A"},
    {".MAC", "", "", ".MAC", "MAC", ""},
    // The host's separator ends the directory part too.
    {"macros/lib.mcc", "macros/", "lib", ".mcc", "mcc", "macros/lib"},
    {"dir.d/file", "dir.d/", "file", "", "", "dir.d/file"},
    // A directory part is never cut, however long.
    {"a-very-long-directory-name/and-another-long-one/and-a-third-one-too/"
     "deep/EDIT.MAC",
     "a-very-long-directory-name/and-another-long-one/and-a-third-one-too/"
     "deep/",
     "EDIT", ".MAC", "MAC",
     "a-very-long-directory-name/and-another-long-one/and-a-third-one-too/"
     "deep/EDIT"},
};

// A ":" ends the folder part only on a host with drive letters; on this
// one "sub/v1:LIB.MCC" is the file "v1:LIB.MCC" in "sub".
const NameCase kColonCases[] = {
    kHostDriveLetters
        ? NameCase{"A:EDIT", "A:", "EDIT", "", "", "A:EDIT"}
        : NameCase{"A:EDIT", "", "A:EDIT", "", "", "A:EDIT"},
    kHostDriveLetters
        ? NameCase{"sub/v1:LIB.MCC", "sub/v1:", "LIB", ".MCC", "MCC",
                   "sub/v1:LIB"}
        : NameCase{"sub/v1:LIB.MCC", "sub/", "v1:LIB", ".MCC", "MCC",
                   "sub/v1:LIB"},
    {"C:\\MACROS:OLD\\EDIT.MAC", "C:\\MACROS:OLD\\", "EDIT", ".MAC", "MAC",
     "C:\\MACROS:OLD\\EDIT"},
};

TEST(NamesTest, SplitsPathsIntoTheirParts) {
  std::vector<NameCase> cases(std::begin(kNameCases), std::end(kNameCases));
  cases.insert(cases.end(), std::begin(kColonCases), std::end(kColonCases));
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.ext, c.ext);
    EXPECT_EQ(DirOf(c.path), c.dir);
    EXPECT_EQ(ExtOf(c.path), c.ext_of);
    EXPECT_EQ(StripExt(c.path), c.stripped);
  }
}

TEST(NamesTest, UpcasesOnlyAsciiLetters) {
  std::string text = "edit-1.mac";
  UpcaseStr(text);
  EXPECT_EQ(text, "EDIT-1.MAC");
  std::string national = "\xe4z\xc3\xa9{|}~`@[";
  UpcaseStr(national);
  EXPECT_EQ(national, "\xe4Z\xc3\xa9{|}~`@[");
  std::string empty;
  UpcaseStr(empty);
  EXPECT_EQ(empty, "");
}

// A name from a library is plain only if it names a file in the folder
// and could be shown on a line without steering the terminal: a ":" is
// refused on every host, and so is every control byte, while code-page
// letters from 0x80 up are names like any other.
TEST(NamesTest, PlainFileNamesHaveNoDirectoryDriveOrControlByte) {
  for (const char* name : {"A.MAC", "x", "a b", "\x80", "\x9b.MAC",
                           "\xe4RGER.MAC", "\xff"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
#ifndef _WIN32
  // Windows would drop the dots; its own rules are in names_win32_test.
  EXPECT_TRUE(IsPlainFileName("..."));
#endif
  for (const char* name : {"", ".", "..", "..\\X.MAC", "C:X.MAC", "a/b", "X:",
                           "\x1b]0;X\x07\x1b[2J", "A.MAC\r\nERROR:  X",
                           "\x01", "TAB\tX", "A\x1f", "DEL\x7f", "\x7f"})
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  EXPECT_FALSE(IsPlainFileName(std::string("A\0B", 3)));
}

}  // namespace
