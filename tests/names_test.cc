#include "support/names.h"

#include <gtest/gtest.h>

#include <cctype>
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
    // A name or an extension is cut where a character of UTF-8 begins,
    // never inside one: half a letter is none, and Windows refuses the
    // whole name for it. Eight bytes that end a letter are kept whole.
    {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.MAC", "",
     "\xe6\x97\xa5\xe6\x9c\xac", ".MAC", "MAC", "\xe6\x97\xa5\xe6\x9c\xac"},
    {"A\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.MAC", "", "A\xc3\xa9\xc3\xa9\xc3\xa9",
     ".MAC", "MAC", "A\xc3\xa9\xc3\xa9\xc3\xa9"},
    {"ABCDEF\xc3\xa9.MAC", "", "ABCDEF\xc3\xa9", ".MAC", "MAC",
     "ABCDEF\xc3\xa9"},
    {"ABCDE\xf0\x9f\x98\x80Z", "", "ABCDE", "", "", "ABCDE"},
    {"EDIT.\xc3\xa9\xe2\x82\xac", "", "EDIT", ".\xc3\xa9", "\xc3\xa9",
     "EDIT"},
    // Bytes that make no character of UTF-8 are characters of their own,
    // cut where they stand: letters of a code page, or a lead byte whose
    // character is cut short already.
    {"\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9.MAC", "",
     "\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9", ".MAC", "MAC",
     "\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9"},
    {"ABCDEFG\x80\x80", "", "ABCDEFG\x80", "", "", "ABCDEFG\x80"},
    {"ABCDEFG\xe2\x82", "", "ABCDEFG\xe2", "", "", "ABCDEFG\xe2"},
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

// A folder named for a split's files starts the names in it: a "\\" is
// added unless it ends in a separator, or, where the host has drives, is
// a bare drive, which names that drive's current folder.
TEST(NamesTest, AFolderStartsTheNamesInIt) {
  EXPECT_EQ(FolderPart(""), "");
  EXPECT_EQ(FolderPart("out"), "out\\");
  EXPECT_EQ(FolderPart("out\\"), "out\\");
  EXPECT_EQ(FolderPart("out/"), "out/");
  EXPECT_EQ(FolderPart("Y:"), kHostDriveLetters ? "Y:" : "Y:\\");
  EXPECT_EQ(FolderPart("Y:\\"), "Y:\\");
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

// The tail is what the clean-up of a run's leftovers and the tests look
// for, and a name taken by another process is tried again under the next
// one: two names in a row must differ.
TEST(NamesTest, TempNamesEndInSixHexDigitsAndATilde) {
  const std::string first = TempName("out/", "LIB.MLB");
  const std::string second = TempName("out/", "LIB.MLB");
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second, TempName("", "X")}) {
    ASSERT_GT(name.size(), 8u) << name;
    const std::string head = name.substr(0, name.size() - 8);
    EXPECT_TRUE(head == "out/.LIB.MLB" || head == ".X") << name;
    EXPECT_EQ(name[name.size() - 8], '.') << name;
    for (size_t i = name.size() - 7; i < name.size() - 1; i++)
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(name[i])) &&
                  !std::isupper(static_cast<unsigned char>(name[i])))
          << name;
    EXPECT_EQ(name.back(), '~') << name;
  }
}

// "*" is any bytes, none too, "?" one byte, and the whole name must match.
TEST(NamesTest, PatternsMatchWholeNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"K*", "KEYS.MAC", true},      {"K*", "EDIT.MAC", false},
      {"*", "", true},               {"?", "", false},
      {"K?LL.MAC", "KILL.MAC", true}, {"K?LL.MAC", "KLL.MAC", false},
      {"A*B*C", "AXXBYYC", true},    {"A*B", "ABXB", true},
      {"A*B", "ABX", false},         {"**.MAC", "X.MAC", true},
      {"*.MAC", "X.MAC.TXT", false}, {"*A*A*A*B", "AAAAAAAAAAAAAAAAAAAA", false},
      {"EDIT.MAC", "EDIT.MAC", true}, {"EDIT.MAC", "EDIT.MA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.name);
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches);
  }
  EXPECT_TRUE(IsPattern("OLD*"));
  EXPECT_TRUE(IsPattern("K?Y"));
  EXPECT_FALSE(IsPattern("KEYS.MAC"));
}

// The longest name a file system takes still has a temporary name of no
// more than the same length beside it, its stem cut short but never inside
// a character of several bytes.
TEST(NamesTest, ALongStemIsCutShortToFit) {
  const std::string plain(254, 'L');
  std::string accented;
  while (accented.size() < 250) accented += "\xc3\xa9";  // é
  for (const std::string& stem : {plain, accented}) {
    const std::string name = TempName("out/", stem);
    const std::string own = name.substr(4);
    EXPECT_LE(own.size(), kTempNameMax);
    EXPECT_GE(own.size(), kTempNameMax - 1);
    const std::string kept = own.substr(1, own.size() - 9);
    EXPECT_EQ(stem.compare(0, kept.size(), kept), 0) << "not a cut of the stem";
    EXPECT_NE(static_cast<unsigned char>(stem[kept.size()]) & 0xC0, 0x80u)
        << "cut inside a character";
  }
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

// A C1 control in UTF-8 (0xC2, then 0x80 to 0x9F) steers a terminal that
// reads UTF-8 as ESC does; where a header's bytes are the file's name, a
// name that holds one is no plain file name. Other pairs from 0xC2 on,
// and either byte alone, are letters. On Windows the bytes are read in
// the OEM code page, where 0xC2 and 0x9B are two letters.
TEST(NamesTest, PlainFileNamesHoldNoC1ControlWhereHeaderBytesAreNames) {
  for (const char* name : {"\xc2\x9b" "2J", "\xc2\x9b" "A\xc2\x9b" "2K",
                           "A\xc2\x80.MAC", "Z.\xc2\x9f", "\xc2\x85",
                           "\xc2\xc2\x9b"})
    EXPECT_EQ(IsPlainFileName(name), !kHostHeaderNamesAsBytes) << name;
  for (const char* name : {"\xc2", "X\xc2", "\xc2\xa0X.MAC", "\xc2\x7e",
                           "\xc3\x9b", "\x9b" "2J", "\xc3\xa9.MAC",
                           "\xe9" "DIT.MAC"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
}

// Every name the tool shows goes through one of two forms. The safe form
// leaves every byte as it was but those that steer a terminal; the exact
// form, for names from headers in a listing or a check, shows every byte
// but printable ASCII, so that no two names look alike.
TEST(NamesTest, ShowsNamesWithoutWhatWouldSteerATerminal) {
  struct Case {
    std::string name;
    const char* safe;
    const char* exact;
  };
  const Case cases[] = {
      {"EDIT.MAC", "EDIT.MAC", "EDIT.MAC"},
      {"sub\\Lib.Mcc", "sub\\Lib.Mcc", "sub\\\\Lib.Mcc"},
      {"my \"lib\".mcc", "my \"lib\".mcc", "my\\x20\\x22lib\\x22.mcc"},
      {"", "", "\"\""},
      {"x\x1b[2J\x1b]0;pwn\a.mcc", "x\\x1b[2J\\x1b]0;pwn\\x07.mcc",
       "x\\x1b[2J\\x1b]0;pwn\\x07.mcc"},
      {"A.MAC\r\nERROR:  X", "A.MAC\\x0d\\x0aERROR:  X",
       "A.MAC\\x0d\\x0aERROR:\\x20\\x20X"},
      {"\x7f\x1f", "\\x7f\\x1f", "\\x7f\\x1f"},
      {std::string("A\0B", 3), "A\\x00B", "A\\x00B"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J", "\\xc2\\x9b2J"},
      {"\xc2\x9b" "A\xc2\x9b" "2K", "\\xc2\\x9bA\\xc2\\x9b2K",
       "\\xc2\\x9bA\\xc2\\x9b2K"},
      {"\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f", "\\xc2\\x80\\xc2\\x9f"},
      // A C1 pair that starts at the second of two 0xC2 bytes.
      {"\xc2\xc2\x9b", "\xc2\\xc2\\x9b", "\\xc2\\xc2\\x9b"},
      // Letters: a code page's, UTF-8's, a lone 0xC2 or 0x9B, and 0xC2
      // before a byte that makes no C1 control.
      {"\xe9" "DIT.MAC", "\xe9" "DIT.MAC", "\\xe9DIT.MAC"},
      {"\xc3\xa9.MAC", "\xc3\xa9.MAC", "\\xc3\\xa9.MAC"},
      {"X\xc2", "X\xc2", "X\\xc2"},
      {"\x9b" "2J", "\x9b" "2J", "\\x9b2J"},
      {"\xc2\xa0\xc2\x7e", "\xc2\xa0\xc2\x7e", "\\xc2\\xa0\\xc2~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.safe);
    EXPECT_EQ(ShownName(c.name, NameForm::kSafe), c.safe);
    EXPECT_EQ(ShownName(c.name, NameForm::kExact), c.exact);
  }
}

}  // namespace
