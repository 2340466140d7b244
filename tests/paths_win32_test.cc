// Whole names in the forms that Windows programs hand each other, through
// the built torvax.exe: "\\?\" before a drive, and names longer than the
// 260 characters of old, relative and absolute. A device's "\\.\" path is
// never passed on to the system.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "layout.h"
#include "main/cmdline.h"
#include "support/messages.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The scratch folder's whole name with "\" alone, as "\\?\" wants it.
std::string Backslashed(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// The test's own way to a file however long its name: "\\?\" before it.
std::string Long(const std::string& whole) { return "\\\\?\\" + Backslashed(whole); }

// The names in a folder of a long name, sorted, by the system's own
// listing: std::filesystem lists another folder for a "\\?\" name.
Names ListLong(const std::string& dir) {
  Names names;
  WIN32_FIND_DATAW found;
  std::wstring pattern = FsPath(Long(dir) + "\\*").wstring();
  HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = fs::path(found.cFileName).string();
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

struct Sources {
  std::string a = MacroFile("A.MAC=30,40", 21);
  std::string b = MacroFile("B.MAC=5,6", 22);
};

std::string MergeLines(const std::string& a, const std::string& b) {
  return Lines({MergingHeadersOf(a), MergingHeadersOf(b), MergingBulkOf(a),
                MergingBulkOf(b), ""});
}

// Every job takes "\\?\C:\..." for "C:\...": merge inputs and output, a
// library to split and the folder it goes into, libraries to list and
// check. The lines name them as typed.
TEST(WindowsPathsTest, NamesWithTheLongFormPrefixAreTaken) {
  Sources m;
  Scratch s;
  const std::string dir = Long(s.dir) + "\\";
  WriteFile(s.Path("A.MAC"), m.a);
  WriteFile(s.Path("B.MAC"), m.b);
  MakeDir(s.Path("out"));
  RunResult r = RunBinary(s.dir, {"/O", dir + "lib.mcc", dir + "a", dir + "B.MAC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, MergeLines(InputName(dir + "a"), InputName(dir + "B.MAC")));
  EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), Merged({m.a, m.b}));

  r = RunBinary(s.dir, {"/CHECK", dir + "LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({SoundLine(dir + "LIB.MCC", Summary(2, 4, 81))}));
  r = RunBinary(s.dir, {"/LIST", dir + "LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            Lines({ListHeading(dir + "LIB.MCC", Summary(2, 4, 81))}));

  r = RunBinary(s.dir, {"/SPLIT", dir + "LIB.MCC", "/O", dir + "out"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({Splitting(dir + "LIB.MCC"), Writing("A.MAC"),
                          Writing("B.MAC")}));
  EXPECT_EQ(ReadFile(s.Path("out/A.MAC")), m.a);
  EXPECT_EQ(ReadFile(s.Path("out/B.MAC")), m.b);
}

// A device's path is never opened, made or looked into, whatever stands
// behind it: "\\.\C:\...", in either separator, and "\\?\" before
// anything but a drive or UNC.
TEST(WindowsPathsTest, DevicePathsAreNeverPassedOn) {
  Sources m;
  Scratch s;
  WriteFile(s.Path("A.MAC"), m.a);
  WriteFile(s.Path("B.MAC"), m.b);
  WriteFile(s.Path("LIB.MCC"), Merged({m.a, m.b}));
  MakeDir(s.Path("out"));
  const std::string whole = Backslashed(s.dir);
  for (const std::string& dir :
       {"\\\\.\\" + whole + "\\", "//./" + whole + "\\",
        "\\\\?\\GLOBALROOT\\??\\" + whole + "\\", "\\??\\" + whole + "\\"}) {
    SCOPED_TRACE(dir);
    Files before = Snapshot(s.dir);
    RunResult r = RunBinary(s.dir, {dir + "A.MAC", "b"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, ErrorLine(InputNotFound(InputName(dir + "A.MAC"))));
    r = RunBinary(s.dir, {"/O", dir + "NEW.MCC", "a", "b"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, ErrorLine(kUnableToOpenOutput));
    r = RunBinary(s.dir, {"/LIST", dir + "LIB.MCC"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, ErrorLine(InputNotFound(dir + "LIB.MCC")));
    r = RunBinary(s.dir, {"/SPLIT", "LIB.MCC", "/O", dir + "out"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC"}) +
                         ErrorLine(FolderNotFound(dir + "out")));
    EXPECT_EQ(Snapshot(s.dir), before);
    EXPECT_EQ(ListDir(s.Path("out")), Names{});
  }
}

// Names longer than the 260 characters of old, and folders whose files
// have such names: relative to the current folder, and whole.
TEST(WindowsPathsTest, NamesOverTwoHundredAndSixtyCharacters) {
  Sources m;
  Scratch s;
  const std::string part(100, 'd');
  const std::string rel = part + "\\" + part + "\\" + part;
  const std::string whole = Backslashed(s.dir) + "\\" + rel;
  ASSERT_TRUE(fs::create_directories(FsPath(Long(whole) + "\\out")));
  ASSERT_GT((rel + "\\A.MAC").size(), 300u);
  ASSERT_GT((whole + "\\A.MAC").size(), 320u);
  WriteFile(Long(whole) + "\\A.MAC", m.a);
  WriteFile(Long(whole) + "\\B.MAC", m.b);
  auto in_long = [&](const std::string& name) {
    return ReadFile(Long(whole) + "\\" + name);
  };

  // A merge by relative names, its library written beside them.
  RunResult r = RunBinary(s.dir, {"/O", rel + "\\lib.mcc", rel + "\\a", rel + "\\b"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, MergeLines(InputName(rel + "\\a"), InputName(rel + "\\b")));
  EXPECT_EQ(in_long("LIB.MCC"), Merged({m.a, m.b}));

  // A split by the whole name, into the folder beside the library and
  // into a folder of a long name.
  fs::remove(FsPath(Long(whole) + "\\B.MAC"));
  r = RunBinary(s.dir, {"/SPLIT", whole + "\\LIB.MCC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({Splitting(whole + "\\LIB.MCC"), Writing("B.MAC")}));
  EXPECT_EQ(in_long("B.MAC"), m.b);
  r = RunBinary(s.dir, {"/SPLIT", rel + "\\LIB.MCC", "/O", whole + "\\out"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({Splitting(rel + "\\LIB.MCC"), Writing("A.MAC"),
                          Writing("B.MAC")}));
  EXPECT_EQ(in_long("out\\A.MAC"), m.a);
  EXPECT_EQ(in_long("out\\B.MAC"), m.b);

  // A merge in place by the whole name, and a check of what it made.
  r = RunBinary(s.dir, {whole + "\\out\\a", whole + "\\out\\b"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(in_long("out\\A.MAC"), Merged({m.a, m.b}));
  r = RunBinary(s.dir, {"/CHECK", rel + "\\out\\A.MAC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({SoundLine(rel + "\\out\\A.MAC", Summary(2, 4, 81))}));

  // Nothing else was left in either folder.
  EXPECT_EQ(ListLong(whole), (Names{"A.MAC", "B.MAC", "LIB.MCC", "out"}));
  EXPECT_EQ(ListLong(whole + "\\out"), (Names{"A.MAC", "B.MAC"}));
  std::error_code ec;
  fs::remove_all(FsPath(Long(s.dir + "\\" + part)), ec);
}

}  // namespace
