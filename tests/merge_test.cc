// Merging, seen from outside: what the tool prints, how it ends, and what
// the folder holds afterwards, byte for byte. The library each case should
// give is worked out here from the inputs' own bytes, never by the tool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "layout.h"
#include "macrogen.h"
#include "support/messages.h"

namespace {

namespace fs = std::filesystem;

// --- Bytes --------------------------------------------------------------

// Numbers and places in a file, as layout.h reads them.
uint32_t Get16(const std::string& bytes, size_t at) { return Get(bytes, at, 2); }
uint32_t Get32(const std::string& bytes, size_t at) { return Get(bytes, at, 4); }
void Put16(std::string& bytes, size_t at, uint32_t value) {
  Put(bytes, at, 2, value);
}
void Put32(std::string& bytes, size_t at, uint32_t value) {
  Put(bytes, at, 4, value);
}

constexpr size_t kHeader = kHead;

// Where header `i` (from 0) of a file starts.
size_t HeaderAt(uint32_t i) { return 2 + kHeader * i; }

// A macro file made of runs such as "A.MAC=100,50".
std::string Macros(const std::vector<std::string>& runs, uint32_t seed) {
  std::vector<MacroSpec> macros;
  for (const std::string& run : runs) EXPECT_TRUE(ParseRun(run, &macros));
  return MakeMacroFile(macros, seed);
}

// The library of `inputs`, in order: the sum of their counts, every header
// with its code offset moved (modulo 2^32) by the bulks before it, then
// every bulk.
std::string ExpectedLibrary(const std::vector<std::string>& inputs) {
  return Merged(inputs);
}

// "" when the two are equal; otherwise where they part, without printing
// megabytes.
std::string Difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
  return "sizes " + std::to_string(got.size()) + " and " +
         std::to_string(want.size()) + ", first difference at byte " +
         std::to_string(at);
}

// --- Folders ------------------------------------------------------------

// The names and bytes of the regular files in a folder, and "" when they
// are exactly `want`.
std::string FilesDiffer(const std::string& dir, const Files& want) {
  std::string differences;
  std::vector<std::string> names = ListDir(dir);
  for (const std::string& name : names)
    if (want.count(name) == 0) differences += name + " should not be there; ";
  for (const auto& [name, bytes] : want) {
    if (!Exists(dir + "/" + name)) {
      differences += name + " is missing; ";
      continue;
    }
    std::string d = Difference(ReadFile(dir + "/" + name), bytes);
    if (!d.empty()) differences += name + ": " + d + "; ";
  }
  return differences;
}

// --- Running ------------------------------------------------------------

void Lay(const Scratch& s, const Files& files) {
  for (const auto& [name, bytes] : files) WriteFile(s.Path(name), bytes);
}

std::string MergeLines(const std::vector<std::string>& names, bool end_line) {
  std::string text;
  for (const std::string& n : names) text += "Merging headers of " + n + "\r\n";
  for (const std::string& n : names) text += "Merging bulk of " + n + "\r\n";
  if (end_line) text += "\r\n";
  return text;
}

// A run that must be refused: the exact output, exit status 1, and the
// folder just as it was.
void ExpectRefused(const Scratch& s, const std::vector<std::string>& args,
                   const std::string& out) {
  for (Copier copier : kCopiers) {
    SCOPED_TRACE(CopierName(copier));
    Files before = Snapshot(s.dir, Detail::kFacts);
    RunResult r = RunWith(s.dir, args, copier);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Changes(before, Snapshot(s.dir, Detail::kFacts)), "");
  }
}

// --- Layout of the library ----------------------------------------------

// The first case spelled out: the count, the moved offsets and the order
// of the code, checked field by field and not only against the helper.
TEST(MergeLayoutTest, TwoAndThreeHeadersWithBulksOf100And50) {
  std::string a = Macros({"A.MAC=60,40"}, 11);
  std::string b = Macros({"B.MAC=10,15,25"}, 12);
  ASSERT_EQ(a.size(), 2 + 2 * kHeader + 100);
  ASSERT_EQ(b.size(), 2 + 3 * kHeader + 50);
  for (Copier copier : kCopiers) {
    SCOPED_TRACE(CopierName(copier));
    Scratch s;
    Lay(s, {{"A.MAC", a}, {"B.MAC", b}});
    RunResult r = RunWith(s.dir, {"a", "b"}, copier);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "Merging headers of A.MAC\r\n"
              "Merging headers of B.MAC\r\n"
              "Merging bulk of A.MAC\r\n"
              "Merging bulk of B.MAC\r\n"
              "\r\n");
    EXPECT_EQ(ListDir(s.dir), (std::vector<std::string>{"A.MAC", "B.MAC"}));
    EXPECT_EQ(ReadFile(s.Path("B.MAC")), b);
    std::string lib = ReadFile(s.Path("A.MAC"));
    ASSERT_EQ(lib.size(), 2 + 5 * kHeader + 150);
    EXPECT_EQ(Get16(lib, 0), 5u);
    const uint32_t offsets[] = {0, 60, 100, 110, 125};
    for (uint32_t i = 0; i < 5; i++) {
      SCOPED_TRACE(i);
      std::string from = i < 2 ? a : b;
      uint32_t j = i < 2 ? i : i - 2;
      std::string got = lib.substr(HeaderAt(i), kHeader);
      std::string want = from.substr(HeaderAt(j), kHeader);
      EXPECT_EQ(Get32(got, kOffsetAt), offsets[i]);
      // Every other byte of the header is carried unchanged.
      EXPECT_EQ(got.substr(0, kOffsetAt), want.substr(0, kOffsetAt));
      EXPECT_EQ(got.substr(kOffsetAt + 4), want.substr(kOffsetAt + 4));
    }
    EXPECT_EQ(lib.substr(HeaderAt(5)),
              a.substr(HeaderAt(2)) + b.substr(HeaderAt(3)));
    EXPECT_EQ(lib, ExpectedLibrary({a, b}));
  }
}

// A file whose count is 0 holds nothing but code: all that follows its
// first two bytes. Made from a macro file with its count set to 0.
std::string CountZero(uint32_t seed) {
  std::string z = Macros({"Z.MAC=30,47"}, seed);
  Put16(z, 0, 0);
  return z;
}

struct LayoutCase {
  const char* title;
  Files files;  // laid out in the folder first
  std::vector<std::string> args;
  std::vector<std::string> merged;  // file names, in merge order
  std::string library;              // the file that holds the result
  bool deletes = false;             // "/D": only the library is left
};

std::vector<LayoutCase> LayoutCases() {
  std::vector<LayoutCase> cases;
  std::string a = Macros({"A.MAC=60,40"}, 21);
  std::string b = Macros({"B.MAC=10,15,25"}, 22);
  cases.push_back({"an input with count 0 between two others",
                   {{"A.MAC", a}, {"Z.MAC", CountZero(23)}, {"B.MAC", b}},
                   {"a", "z", "b"},
                   {"A.MAC", "Z.MAC", "B.MAC"},
                   "A.MAC"});
  cases.push_back({"only a count of 0, nothing after it",
                   {{"E.MAC", Macros({}, 24)}, {"B.MAC", b}},
                   {"e", "b"},
                   {"E.MAC", "B.MAC"},
                   "E.MAC"});
  // Bulks at the edges of the copy chunks: 32,768 exactly, 128 KiB
  // exactly, and more than 128 KiB.
  cases.push_back({"bulks at the copy chunk edges",
                   {{"X.MAC", Macros({"X.MAC=32768"}, 25)},
                    {"Y.MAC", Macros({"Y.MAC=65535,65535,2"}, 26)},
                    {"W.MAC", Macros({"W.MAC=65535x3,7"}, 27)},
                    {"V.MAC", Macros({"V.MAC=32768x2"}, 28)}},
                   {"x", "y", "w", "v"},
                   {"X.MAC", "Y.MAC", "W.MAC", "V.MAC"},
                   "X.MAC"});
  // Headers are moved in blocks; counts on both sides of a block's end.
  cases.push_back({"many headers",
                   {{"M.MAC", Macros({"M.MAC=1x1024"}, 29)},
                    {"N.MAC", Macros({"N.MAC=3x1025"}, 30)},
                    {"P.MAC", Macros({"P.MAC=2x2049"}, 31)}},
                   {"m", "n", "p"},
                   {"M.MAC", "N.MAC", "P.MAC"},
                   "M.MAC"});
  LayoutCase lib_d = {"/O lib.mcc /D a b",
                      {{"A.MAC", a}, {"B.MAC", b}},
                      {"/O", "lib.mcc", "/D", "a", "b"},
                      {"A.MAC", "B.MAC"},
                      "LIB.MCC"};
  lib_d.deletes = true;
  cases.push_back(lib_d);
  // Inputs that already are libraries of several macro files each.
  cases.push_back(
      {"libraries as inputs",
       {{"L1.MCC", Macros({"A.MAC=5,6", "B.MAC=70", "C.MAC=8,9,10"}, 32)},
        {"L2.MCC", Macros({"D.MAC=11", "E.MAC=0,12", "A.MAC=13"}, 33)},
        {"L3.MCC", Macros({"F.MAC=40000", "G.MAC=30000"}, 34)}},
       {"l1.mcc", "L2.MCC", "l3.Mcc"},
       {"L1.MCC", "L2.MCC", "L3.MCC"},
       "L1.MCC"});
  cases.push_back({"a single input, under another name",
                   {{"A.MAC", a}},
                   {"/O", "copy.mcc", "a"},
                   {"A.MAC"},
                   "COPY.MCC"});
  LayoutCase ten = {"ten inputs", {}, {}, {}, "I0.MAC"};
  for (int k = 0; k < 10; k++) {
    std::string name = "I" + std::to_string(k) + ".MAC";
    std::string run =
        name + "=" + std::to_string(k * 7 + 1) + "," + std::to_string(k + 1);
    ten.files[name] = Macros({run}, 40 + k);
    ten.args.push_back("i" + std::to_string(k));
    ten.merged.push_back(name);
  }
  cases.push_back(ten);
  return cases;
}

TEST(MergeLayoutTest, LibrariesHoldEveryHeaderThenEveryBulkInOrder) {
  for (const LayoutCase& c : LayoutCases()) {
    for (Copier copier : kCopiers) {
      SCOPED_TRACE(std::string(c.title) + ", " + CopierName(copier));
      Scratch s;
      Lay(s, c.files);
      const Files& given = c.files;
      std::vector<std::string> inputs;
      for (const std::string& name : c.merged) inputs.push_back(given.at(name));
      Files want = c.deletes ? Files() : given;
      want[c.library] = ExpectedLibrary(inputs);

      RunResult r = RunWith(s.dir, c.args, copier);
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out, MergeLines(c.merged, !c.deletes));
      EXPECT_EQ(FilesDiffer(s.dir, want), "");
    }
  }
}

// Merging libraries made by merging gives what merging the macro files at
// once gives.
TEST(MergeLayoutTest, MergingLibrariesEqualsMergingTheirInputs) {
  Files parts = {{"A.MAC", Macros({"A.MAC=3,4"}, 51)},
                 {"B.MAC", Macros({"B.MAC=500", "C.MAC=6"}, 52)},
                 {"D.MAC", CountZero(53)},
                 {"E.MAC", Macros({"E.MAC=40000,1"}, 54)}};
  Scratch s;
  Lay(s, parts);
  ASSERT_EQ(RunBinary(s.dir, {"/O", "ab.mcc", "a", "b"}).code, 0);
  ASSERT_EQ(RunBinary(s.dir, {"/O", "de.mcc", "d", "e"}).code, 0);
  ASSERT_EQ(RunBinary(s.dir, {"/O", "all.mcc", "ab.mcc", "de.mcc"}).code, 0);
  ASSERT_EQ(RunBinary(s.dir, {"/O", "once.mcc", "a", "b", "d", "e"}).code, 0);
  std::string once = ReadFile(s.Path("ONCE.MCC"));
  EXPECT_EQ(Difference(ReadFile(s.Path("ALL.MCC")), once), "");
  EXPECT_EQ(
      Difference(once, ExpectedLibrary({parts["A.MAC"], parts["B.MAC"],
                                        parts["D.MAC"], parts["E.MAC"]})),
      "");
}

// Code offsets are moved with 32-bit wrap-around: an input whose offsets
// lie near the top of either the signed or the unsigned range.
TEST(MergeLayoutTest, CodeOffsetsWrapAt32Bits) {
  std::string a = Macros({"A.MAC=60,40"}, 61);
  std::string b = Macros({"B.MAC=1,2,3,4"}, 62);
  const uint32_t given[] = {0x7ffffff0u, 0x7fffffffu, 0xffffffc0u, 0xffffffffu};
  const uint32_t moved[] = {0x80000054u, 0x80000063u, 0x00000024u, 0x00000063u};
  for (uint32_t i = 0; i < 4; i++) Put32(b, HeaderAt(i) + kOffsetAt, given[i]);
  for (Copier copier : kCopiers) {
    SCOPED_TRACE(CopierName(copier));
    Scratch s;
    Lay(s, {{"A.MAC", a}, {"B.MAC", b}});
    RunResult r = RunWith(s.dir, {"a", "b"}, copier);
    EXPECT_EQ(r.code, 0);
    std::string lib = ReadFile(s.Path("A.MAC"));
    ASSERT_EQ(lib, ExpectedLibrary({a, b}));
    for (uint32_t i = 0; i < 4; i++)
      EXPECT_EQ(Get32(lib, HeaderAt(2 + i) + kOffsetAt), moved[i]) << i;
  }
}

// "/O" naming input 1 is the same command as no "/O" at all.
TEST(MergeLayoutTest, OutputNamedAsInputOneIsTheDefault) {
  Files files = {{"a.mac", Macros({"A.MAC=60,40"}, 71)},
                 {"B.MAC", Macros({"B.MAC=10,15,25"}, 72)},
                 {"A.MCC", "an older library\n"}};
  Scratch plain, named, spelled;
  for (const Scratch* s : {&plain, &named, &spelled}) Lay(*s, files);
  RunResult p = RunBinary(plain.dir, {"a", "b"});
  RunResult n = RunBinary(named.dir, {"/O", "a.mac", "a", "b"});
  RunResult m = RunBinary(spelled.dir, {"/o", "A.MAC", "A.mac", "b"});
  EXPECT_EQ(p.code, 0);
  for (const RunResult* r : {&n, &m}) {
    EXPECT_EQ(r->code, p.code);
    EXPECT_EQ(r->out, p.out);
  }
  std::map<std::string, std::string> want = {
      {"a.mac", ExpectedLibrary({files["a.mac"], files["B.MAC"]})},
      {"B.MAC", files["B.MAC"]},
      {"A.MCC", files["A.MCC"]}};
  for (const Scratch* s : {&plain, &named, &spelled})
    EXPECT_EQ(FilesDiffer(s->dir, want), "");
}

// --- Inputs that promise more than they hold -------------------------------

TEST(MergeReadTest, ACountBeyondTheHeadersStopsTheRunAndChangesNothing) {
  std::string a = Macros({"A.MAC=60,40"}, 81);
  std::string b = Macros({"B.MAC=10,15"}, 82);  // 2 headers, 25 bytes of code
  std::string b3 = b;
  Put16(b3, 0, 3);
  std::string one(2, '\0');
  Put16(one, 0, 1);
  // 1,024 headers and a count of 1,025: the last header is missing just
  // past a block of headers.
  std::string n = Macros({"N.MAC=0x1024"}, 83);
  Put16(n, 0, 1025);
  struct ShortCase {
    const char* title;
    Files files;
    std::vector<std::string> args;
    std::string out;
  };
  const ShortCase cases[] = {
      {"input 2 holds 2 of 3",
       {{"A.MAC", a}, {"B.MAC", b3}},
       {"a", "b"},
       Lines({"Merging headers of A.MAC", "Merging headers of B.MAC"}) +
           ErrorLine("Unable to read from B.MAC")},
      {"input 1 holds none of 1",
       {{"A.MAC", one}, {"B.MAC", b}},
       {"a", "b"},
       Lines({"Merging headers of A.MAC"}) +
           ErrorLine("Unable to read from A.MAC")},
      {"to a new name, deleting the inputs",
       {{"A.MAC", a}, {"B.MAC", b3}},
       {"/O", "lib.mcc", "/D", "a", "b"},
       Lines({"Merging headers of A.MAC", "Merging headers of B.MAC"}) +
           ErrorLine("Unable to read from B.MAC")},
      {"over an existing output",
       {{"A.MAC", a}, {"B.MAC", b3}, {"LIB.MCC", a}},
       {"/O", "lib.mcc", "/D", "a", "b"},
       Lines({"Merging headers of A.MAC", "Merging headers of B.MAC"}) +
           ErrorLine("Unable to read from B.MAC")},
      {"input 2 too short for its count",
       {{"A.MAC", a}, {"B.MAC", std::string(1, '\x01')}},
       {"a", "b"},
       ErrorLine("Unable to read from B.MAC")},
      {"one header short past a block",
       {{"A.MAC", a}, {"N.MAC", n}},
       {"/D", "a", "n"},
       Lines({"Merging headers of A.MAC", "Merging headers of N.MAC"}) +
           ErrorLine("Unable to read from N.MAC")},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    Lay(s, c.files);
    ExpectRefused(s, c.args, c.out);
  }
}

// --- The library takes its place in one step --------------------------------

TEST(MergePlaceTest, InputOneKeepsItsOwnNameAndPermissions) {
  Scratch s;
  std::string a = Macros({"A.MAC=60,40"}, 91);
  std::string b = Macros({"B.MAC=10,15,25"}, 92);
  // Files named in small letters, and a library left from before under
  // the name the output would have had.
  Lay(s, {{"a.mac", a}, {"b.mac", b}, {"A.MCC", "older"}});
  std::error_code ec;
  fs::permissions(s.Path("a.mac"), fs::perms(0604), fs::perm_options::replace, ec);
  ASSERT_FALSE(ec);
  fs::perms kept = fs::status(s.Path("a.mac")).permissions();
  RunResult r = RunBinary(s.dir, {"a", "b"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, MergeLines({"A.MAC", "B.MAC"}, true));
  EXPECT_EQ(FilesDiffer(s.dir, {{"a.mac", ExpectedLibrary({a, b})},
                                {"b.mac", b},
                                {"A.MCC", "older"}}),
            "");
  // 0604 on POSIX; Windows keeps only whether a file may be written.
  EXPECT_EQ(fs::status(s.Path("a.mac")).permissions(), kept);
}

TEST(MergePlaceTest, TheLibraryReplacesInputOneOrTheNamedOutput) {
  std::string lib = Macros({"A.MAC=5,6", "B.MAC=70"}, 101);
  std::string extra = Macros({"EXTRA.MAC=33,1"}, 102);
  std::string a = Macros({"A.MAC=60,40"}, 103);
  std::string b = Macros({"B.MAC=10,15,25"}, 104);
  // LIB.MCC made a second name of B.MAC, an input still to be read.
  enum class Link { kNone, kHard, kSymbolic };
  struct PlaceCase {
    const char* title;
    Files files;
    Link link;
    std::vector<std::string> args;
    std::vector<std::string> shown;
    std::map<std::string, std::string> after;
  };
  const PlaceCase cases[] = {
      {"a library updated in place",
       {{"LIB.MCC", lib}, {"EXTRA.MAC", extra}},
       Link::kNone,
       {"lib.mcc", "extra"},
       {"LIB.MCC", "EXTRA.MAC"},
       {{"LIB.MCC", ExpectedLibrary({lib, extra})}, {"EXTRA.MAC", extra}}},
      {"the output is input 2",
       {{"A.MAC", a}, {"B.MAC", b}},
       Link::kNone,
       {"/O", "b.mac", "a", "b"},
       {"A.MAC", "B.MAC"},
       {{"A.MAC", a}, {"B.MAC", ExpectedLibrary({a, b})}}},
      {"the output is input 2 in small letters",
       {{"a.mac", a}, {"b.mac", b}},
       Link::kNone,
       {"/O", "B.MAC", "a", "b"},
       {"A.MAC", "B.MAC"},
       {{"a.mac", a}, {"b.mac", ExpectedLibrary({a, b})}}},
      {"the output a hard link to input 2",
       {{"A.MAC", a}, {"B.MAC", b}},
       Link::kHard,
       {"/O", "lib.mcc", "a", "b"},
       {"A.MAC", "B.MAC"},
       {{"A.MAC", a}, {"B.MAC", b}, {"LIB.MCC", ExpectedLibrary({a, b})}}},
      {"the output a symbolic link to input 2",
       {{"A.MAC", a}, {"B.MAC", b}},
       Link::kSymbolic,
       {"/O", "lib.mcc", "a", "b"},
       {"A.MAC", "B.MAC"},
       {{"A.MAC", a}, {"B.MAC", b}, {"LIB.MCC", ExpectedLibrary({a, b})}}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    Lay(s, c.files);
    if (c.link == Link::kHard) {
      ASSERT_TRUE(MakeHardLink(s.Path("B.MAC"), s.Path("LIB.MCC")));
    } else if (c.link == Link::kSymbolic &&
               !MakeSymlink("B.MAC", s.Path("LIB.MCC"))) {
      continue;  // no symbolic links here
    }
    RunResult r = RunBinary(s.dir, c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, MergeLines(c.shown, true));
    EXPECT_EQ(FilesDiffer(s.dir, c.after), "");
  }
}

// The library is built beside the file it replaces, not where the tool
// runs, and leaves nothing behind in either folder.
TEST(MergePlaceTest, AnOutputInAnotherFolderIsReplacedThere) {
  std::string a = Macros({"A.MAC=60,40"}, 105);
  std::string b = Macros({"B.MAC=10,15,25"}, 106);
  for (const char* output : {"sub\\out.mcc", "sub/out.mcc", "SUB/OUT.MCC"}) {
    SCOPED_TRACE(output);
    Scratch s;
    Lay(s, {{"A.MAC", a}, {"B.MAC", b}});
    MakeDir(s.Path("sub"));
    WriteFile(s.Path("sub/out.mcc"), "old");
    RunResult r = RunBinary(s.dir, {"/O", output, "a", "b"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, MergeLines({"A.MAC", "B.MAC"}, true));
    EXPECT_EQ(ListDir(s.dir),
              (std::vector<std::string>{"A.MAC", "B.MAC", "sub"}));
    EXPECT_EQ(ReadFile(s.Path("A.MAC")), a);
    EXPECT_EQ(ReadFile(s.Path("B.MAC")), b);
    EXPECT_EQ(
        FilesDiffer(s.Path("sub"), {{"out.mcc", ExpectedLibrary({a, b})}}), "");
  }
}

// A read-only file that the run only reads is read as well as any; one
// that the run is to replace or delete is not found, as a file it could
// not open is. So too for /UPDATE's files.
TEST(MergePlaceTest, AReadOnlyInputThatIsOnlyReadIsMerged) {
  const std::string a = Macros({"A.MAC=60,40"}, 108);
  const std::string keys = Macros({"KEYS.MAC=7,8"}, 109);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    const char* library;  // where the library stands, if it does
  };
  const Case cases[] = {
      {{"/O", "lib.mcc", "a", "keys"}, 0,
       MergeLines({"A.MAC", "KEYS.MAC"}, true), "LIB.MCC"},
      {{"a", "keys"}, 0, MergeLines({"A.MAC", "KEYS.MAC"}, true), "A.MAC"},
      {{"keys", "a"}, 1, ErrorLine(InputNotFound("KEYS.MAC")), nullptr},
      {{"/D", "/O", "lib.mcc", "a", "keys"}, 1,
       ErrorLine(InputNotFound("KEYS.MAC")), nullptr},
      {{"/UPDATE", "A.MAC", "keys"}, 0,
       Lines({"Updating A.MAC", "Adding KEYS.MAC", ""}), "A.MAC"},
      {{"/UPDATE", "/D", "A.MAC", "keys"}, 1,
       Lines({"Updating A.MAC"}) + ErrorLine(InputNotFound("KEYS.MAC")),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Scratch s;
    Lay(s, {{"A.MAC", a}, {"KEYS.MAC", keys}});
    MakeReadOnly(s.Path("KEYS.MAC"));
    RunResult r = RunBinary(s.dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(ReadFile(s.Path("KEYS.MAC")), keys);
    if (c.library != nullptr) {
      EXPECT_EQ(ReadFile(s.Path(c.library)), ExpectedLibrary({a, keys}));
    } else {
      EXPECT_EQ(ReadFile(s.Path("A.MAC")), a);
    }
  }
}

// Any name the file system takes can be a library's, new or replaced,
// though its temporary name would be longer than that: the temporary
// name is cut short to fit.
TEST(MergePlaceTest, TheLongestNameCanBeALibrarys) {
  const std::string a = Macros({"A.MAC=60,40"}, 107);
  const std::string longest = std::string(251, 'L') + ".MCC";
  Scratch s;
  Lay(s, {{"A.MAC", a}});
  for (const char* how : {"new", "replacing"}) {
    SCOPED_TRACE(how);
    RunResult r = RunBinary(s.dir, {"/O", longest, "a"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(FilesDiffer(s.dir, {{"A.MAC", a}, {longest, ExpectedLibrary({a})}}),
              "");
  }
}

TEST(MergePlaceTest, InputOneInAnotherFolderIsReplacedThere) {
  std::string a = Macros({"A.MAC=60,40"}, 107);
  std::string b = Macros({"B.MAC=10,15,25"}, 108);
  Scratch s;
  MakeDir(s.Path("sub"));
  Lay(s, {{"sub/a.mac", a}, {"B.MAC", b}});
  RunResult r = RunBinary(s.dir, {"sub\\a", "b"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, MergeLines({"SUB\\A.MAC", "B.MAC"}, true));
  EXPECT_EQ(ListDir(s.dir), (std::vector<std::string>{"B.MAC", "sub"}));
  EXPECT_EQ(ReadFile(s.Path("B.MAC")), b);
  EXPECT_EQ(FilesDiffer(s.Path("sub"), {{"a.mac", ExpectedLibrary({a, b})}}),
            "");
}

// An output that is not a plain file that may be written is never
// replaced, and nothing is made beside it.
TEST(MergePlaceTest, AnOutputThatCannotBeReplacedIsRefusedUntouched) {
  std::string a = Macros({"A.MAC=60,40"}, 111);
  std::string b = Macros({"B.MAC=10,15,25"}, 112);
  // Each maker says whether this system has such a thing at all.
  struct TargetCase {
    const char* title;
    const char* output;
    bool (*make)(const Scratch&);
  };
  const TargetCase cases[] = {
      {"a folder", "out",
       [](const Scratch& s) {
         MakeDir(s.Path("OUT"));
         return true;
       }},
      {"a folder holding files", "out.mcc",
       [](const Scratch& s) {
         MakeDir(s.Path("out.mcc"));
         WriteFile(s.Path("out.mcc/A.MAC"), "inside");
         return true;
       }},
      {"a FIFO", "pipe.mcc",
       [](const Scratch& s) { return MakeFifo(s.Path("PIPE.MCC")); }},
      {"a read-only file", "ro.mcc",
       [](const Scratch& s) {
         WriteFile(s.Path("RO.MCC"), "keep me");
         MakeReadOnly(s.Path("RO.MCC"));
         return true;
       }},
      {"a link to a read-only file", "link.mcc",
       [](const Scratch& s) {
         WriteFile(s.Path("RO.MCC"), "keep me");
         MakeReadOnly(s.Path("RO.MCC"));
         return MakeSymlink("RO.MCC", s.Path("LINK.MCC"));
       }},
      {"in a folder that does not exist", "none\\lib.mcc",
       [](const Scratch&) { return true; }},
      // Only where names that differ in case are two files.
      {"two names that differ only in case", "lib.mcc",
       [](const Scratch& s) {
         WriteFile(s.Path("Lib.mcc"), "one");
         WriteFile(s.Path("lib.MCC"), "two");
         return ListDir(s.dir).size() == 4;
       }},
  };
  for (const TargetCase& c : cases) {
    for (bool deleting : {false, true}) {
      SCOPED_TRACE(std::string(c.title) + (deleting ? ", /D" : ""));
      Scratch s;
      Lay(s, {{"A.MAC", a}, {"B.MAC", b}});
      if (!c.make(s)) continue;
      std::vector<std::string> args = {"/O", c.output, "a", "b"};
      if (deleting) args.insert(args.begin(), "/D");
      ExpectRefused(s, args, ErrorLine("Unable to open output file"));
    }
  }
}

// --- Deleting the inputs ------------------------------------------------

TEST(MergeDeleteTest, OnlyInputsThatDoNotHoldTheLibraryGo) {
  std::string a = Macros({"A.MAC=60,40"}, 121);
  std::string b = Macros({"B.MAC=10,15,25"}, 122);
  struct DeleteCase {
    const char* title;
    Files files;
    bool link_b_to_a;
    std::vector<std::string> args;
    std::vector<std::string> shown;
    std::map<std::string, std::string> after;
  };
  const DeleteCase cases[] = {
      {"both inputs",
       {{"A.MAC", a}, {"B.MAC", b}},
       false,
       {"/D", "a", "b"},
       {"A.MAC", "B.MAC"},
       {{"A.MAC", ExpectedLibrary({a, b})}}},
      {"one input twice",
       {{"A.MAC", a}},
       false,
       {"/D", "a", "a"},
       {"A.MAC", "A.MAC"},
       {{"A.MAC", ExpectedLibrary({a, a})}}},
      {"one input under two spellings",
       {{"A.MAC", a}},
       false,
       {"-d", "a", "./A.MAC"},
       {"A.MAC", "./A.MAC"},
       {{"A.MAC", ExpectedLibrary({a, a})}}},
      {"one input twice, to a new name",
       {{"A.MAC", a}},
       false,
       {"/O", "lib.mcc", "/D", "a", "a"},
       {"A.MAC", "A.MAC"},
       {{"LIB.MCC", ExpectedLibrary({a, a})}}},
      {"the output is input 2",
       {{"A.MAC", a}, {"B.MAC", b}},
       false,
       {"/O", "b.mac", "/D", "a", "b"},
       {"A.MAC", "B.MAC"},
       {{"B.MAC", ExpectedLibrary({a, b})}}},
      {"the output is input 2, named last",
       {{"A.MAC", a}, {"B.MAC", b}},
       false,
       {"/D", "a", "b", "/O", "b.mac"},
       {"A.MAC", "B.MAC"},
       {{"B.MAC", ExpectedLibrary({a, b})}}},
      // B.MAC is a second name of input 1's file, so the command names one
      // file twice, as "/D a a" does: the library replaces the name A.MAC,
      // and the file's other name is no input of its own to delete.
      {"input 2 a hard link to input 1",
       {{"A.MAC", a}},
       true,
       {"/D", "a", "b"},
       {"A.MAC", "B.MAC"},
       {{"A.MAC", ExpectedLibrary({a, a})}, {"B.MAC", a}}},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    Lay(s, c.files);
    if (c.link_b_to_a) {
      ASSERT_TRUE(MakeHardLink(s.Path("A.MAC"), s.Path("B.MAC")));
    }
    RunResult r = RunBinary(s.dir, c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, MergeLines(c.shown, false));
    EXPECT_EQ(FilesDiffer(s.dir, c.after), "");
  }
}

// Under /D a merge whose library would hold one member in two runs is
// refused before anything is written: a split never gives back the later
// run, and /D would delete the only file it could come from. Without /D
// each is merged as ever.
TEST(MergeDeleteTest, UnderDAMemberInTwoRunsIsRefused) {
  const std::string edit = Macros({"EDIT.MAC=100,50"}, 211);
  const std::string edit2 = Macros({"EDIT.MAC=7"}, 212);
  const std::string lower = Macros({"edit.mac=8"}, 213);
  const std::string keys = Macros({"KEYS.MAC=30"}, 214);
  const std::string macros = Macros({"EDIT.MAC=5,6", "KEYS.MAC=9"}, 215);
  struct StrandCase {
    const char* title;
    Files files;
    std::vector<std::string> args;  // "/D" is added in front
    std::vector<std::string> merged;
    std::string target;
    std::string shown;
  };
  const StrandCase cases[] = {
      {"two inputs that name one member",
       {{"EDIT.MAC", edit}, {"KEYS.MAC", keys}, {"EDIT2.MAC", edit2}},
       {"/O", "lib.mcc", "edit", "keys", "edit2"},
       {"EDIT.MAC", "KEYS.MAC", "EDIT2.MAC"},
       "LIB.MCC",
       "EDIT.MAC"},
      {"two inputs in a row that name one member in two cases",
       {{"EDIT.MAC", edit}, {"EDIT2.MAC", lower}},
       {"edit", "edit2"},
       {"EDIT.MAC", "EDIT2.MAC"},
       "EDIT.MAC",
       "edit.mac"},
      {"a library and a file",
       {{"MACROS.MCC", macros}, {"EDIT.MAC", edit}},
       {"macros.mcc", "edit"},
       {"MACROS.MCC", "EDIT.MAC"},
       "MACROS.MCC",
       "EDIT.MAC"},
      {"a library and a file, to a new name",
       {{"MACROS.MCC", macros}, {"EDIT.MAC", edit}},
       {"/O", "new.mcc", "macros.mcc", "edit"},
       {"MACROS.MCC", "EDIT.MAC"},
       "NEW.MCC",
       "EDIT.MAC"},
      {"a library that holds a member twice already",
       {{"LIB.MCC", Macros({"EDIT.MAC=5", "KEYS.MAC=6", "EDIT.MAC=7"}, 216)},
        {"KEYS2.MAC", keys}},
       {"lib.mcc", "keys2"},
       {"LIB.MCC", "KEYS2.MAC"},
       "LIB.MCC",
       "EDIT.MAC"},
  };
  for (const StrandCase& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    Lay(s, c.files);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "/D");
    ExpectRefused(s, args, ErrorLine(Stranded(c.shown)));

    const Files& given = c.files;
    std::vector<std::string> inputs;
    for (const std::string& name : c.merged) inputs.push_back(given.at(name));
    std::map<std::string, std::string> want = given;
    want[c.target] = ExpectedLibrary(inputs);
    RunResult r = RunBinary(s.dir, c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, MergeLines(c.merged, true));
    EXPECT_EQ(FilesDiffer(s.dir, want), "");
  }
}

// Two runs of one name that meet in the library are one run, which a
// split gives back whole: such a merge under /D is made as ever.
TEST(MergeDeleteTest, RunsOfOneNameThatMeetAreOneRun) {
  const std::string edit = Macros({"EDIT.MAC=100,50"}, 221);
  const std::string edit2 = Macros({"EDIT.MAC=7"}, 222);
  const std::string empty = Macros({}, 223);
  const std::string macros = Macros({"KEYS.MAC=9", "EDIT.MAC=5,6"}, 224);
  struct MeetCase {
    const char* title;
    Files files;
    std::vector<std::string> args;
    std::vector<std::string> merged;
    std::string target;
    uint32_t edit_macros;  // in the one run of EDIT.MAC
    size_t edit_code;
  };
  const MeetCase cases[] = {
      {"two files", {{"EDIT.MAC", edit}, {"EDIT2.MAC", edit2}},
       {"/D", "edit", "edit2"}, {"EDIT.MAC", "EDIT2.MAC"}, "EDIT.MAC", 3, 157},
      {"two files with an empty one between",
       {{"EDIT.MAC", edit}, {"E.MAC", empty}, {"EDIT2.MAC", edit2}},
       {"/D", "/O", "lib.mcc", "edit", "e", "edit2"},
       {"EDIT.MAC", "E.MAC", "EDIT2.MAC"}, "LIB.MCC", 3, 157},
      {"a library whose last run is the file's",
       {{"MACROS.MCC", macros}, {"EDIT.MAC", edit}},
       {"/D", "macros.mcc", "edit"}, {"MACROS.MCC", "EDIT.MAC"}, "MACROS.MCC",
       4, 161},
  };
  for (const MeetCase& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    Lay(s, c.files);
    const Files& given = c.files;
    std::vector<std::string> inputs;
    for (const std::string& name : c.merged) inputs.push_back(given.at(name));
    std::string library = ExpectedLibrary(inputs);
    RunResult r = RunBinary(s.dir, c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, MergeLines(c.merged, false));
    EXPECT_EQ(FilesDiffer(s.dir, {{c.target, library}}), "");
    // The split gives EDIT.MAC back with every macro of both.
    MakeDir(s.Path("back"));
    ASSERT_EQ(RunBinary(s.dir, {"/SPLIT", c.target, "/O", "back", "edit"}).code,
              0);
    std::string back = ReadFile(s.Path("back/EDIT.MAC"));
    EXPECT_EQ(Get16(back, 0), c.edit_macros);
    EXPECT_EQ(back.size(), HeaderAt(c.edit_macros) + c.edit_code);
    EXPECT_NE(back.find(edit.substr(HeaderAt(2))), std::string::npos)
        << "EDIT.MAC's code is not in it";
  }
}

// --- What one library can hold ------------------------------------------

// A count-0 file of `bulk` bytes of code that takes no room on disk.
void MakeSparse(const Scratch& s, const std::string& name, int64_t bulk) {
  WriteFile(s.Path(name), std::string(2, '\0'));
  std::error_code ec;
  fs::resize_file(s.Path(name), static_cast<uintmax_t>(2 + bulk), ec);
  ASSERT_FALSE(ec) << ec.message();
}

TEST(MergeLimitTest, MoreThan65535HeadersAreRefusedBeforeAnyWrite) {
  std::string h40k = Macros({"A.MAC=0x40000"}, 131);
  std::string h32k = Macros({"B.MAC=0x32768"}, 132);
  std::string one = Macros({"C.MAC=9"}, 133);
  std::string empty = Macros({}, 134);
  struct LimitCase {
    const char* title;
    Files files;
    std::vector<std::string> args;
  };
  const LimitCase cases[] = {
      {"40,000 and 40,000", {{"A.MAC", h40k}, {"B.MAC", h40k}}, {"a", "b"}},
      {"32,768 and 32,768, to a new name, deleting",
       {{"A.MAC", h32k}, {"B.MAC", h32k}},
       {"/O", "lib.mcc", "/D", "a", "b"}},
      // Past the limit only with the last input, after an empty one.
      {"32,768 twice and one more",
       {{"A.MAC", h32k}, {"E.MAC", empty}, {"C.MAC", one}},
       {"/D", "a", "e", "a", "c"}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    Lay(s, c.files);
    ExpectRefused(s, c.args, ErrorLine(kTooManyMacros));
  }

  // Exactly 65,535 is a library.
  Scratch s;
  std::string h32767 = Macros({"D.MAC=1x32767"}, 135);
  Lay(s, {{"B.MAC", h32k}, {"D.MAC", h32767}});
  RunResult r = RunBinary(s.dir, {"/O", "full.mcc", "b", "d"});
  EXPECT_EQ(r.code, 0);
  std::string full = ReadFile(s.Path("FULL.MCC"));
  EXPECT_EQ(Get16(full, 0), 0xffffu);
  EXPECT_EQ(Difference(full, ExpectedLibrary({h32k, h32767})), "");
}

TEST(MergeLimitTest, TwoGibibytesOfCodeAreRefusedBeforeAnyWrite) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  std::string a = Macros({"A.MAC=60,40"}, 141);
  struct BulkCase {
    const char* title;
    std::vector<std::pair<std::string, int64_t>> sparse;
    std::vector<std::string> args;
  };
  const BulkCase cases[] = {
      {"1 GiB and 1 GiB", {{"A.MAC", kGiB}, {"B.MAC", kGiB}}, {"a", "b"}},
      {"one input of 2 GiB",
       {{"BIG.MAC", 2 * kGiB}},
       {"/O", "lib.mcc", "/D", "big"}},
      {"a byte short of 2 GiB, then a small one",
       {{"BIG.MAC", 2 * kGiB - 1}},
       {"/D", "big", "small"}},
      {"beyond 4 GiB, where 32 bits wrap to little",
       {{"A.MAC", 2 * kGiB}, {"B.MAC", 2 * kGiB + 100}},
       {"/O", "b.mac", "a", "b"}},
  };
  for (const BulkCase& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    for (const auto& [name, bulk] : c.sparse) MakeSparse(s, name, bulk);
    WriteFile(s.Path("SMALL.MAC"), a);
    ExpectRefused(s, c.args, ErrorLine(kTooMuchCode));
  }
}

// --- When others touch the files ----------------------------------------

// The size of the tool's temporary file in `dir`, or -1 while there is none.
int64_t TempSize(const std::string& dir) {
  for (const std::string& name : ListDir(dir)) {
    struct stat st;
    if (IsTempName(name) && stat((dir + "/" + name).c_str(), &st) == 0)
      return st.st_size;
  }
  return -1;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

void Append(const std::string& path, const std::string& bytes) {
  WriteFile(path, ReadFile(path) + bytes);
}

// What an editor does on saving: the new bytes under a name of its own,
// then put in place of the old file in one step.
void SaveAsEditor(const std::string& path, const std::string& bytes) {
  WriteFile(path + ".new", bytes);
  // std::filesystem replaces the old file on every host; rename() of C
  // refuses to on Windows.
  std::error_code ec;
  fs::rename(path + ".new", path, ec);
  ASSERT_FALSE(ec) << ec.message();
}

// The lines of a merge of `names` through the bulk lines of its first
// `bulks` inputs.
std::string LinesUpToBulk(const std::vector<std::string>& names, size_t bulks) {
  std::string text;
  for (const std::string& n : names) text += "Merging headers of " + n + "\r\n";
  for (size_t k = 0; k < bulks; k++)
    text += "Merging bulk of " + names[k] + "\r\n";
  return text;
}

// The first reproduction: BIG.MAC, KEYS.MAC and MORE.MAC merged with /D
// into a new library, while KEYS.MAC changes. The tool is held in the
// line of one bulk while KEYS.MAC is changed, after every size has been
// measured; whatever the change, no input goes, no library appears, and
// the run names KEYS.MAC.
TEST(MergeMeanwhileTest, AnInputThatChangesStopsTheRunAndKeepsEveryInput) {
  if (!CanStallOutput()) GTEST_SKIP() << "no pipe here can stall the tool";
  const std::string big = Macros({"BIG.MAC=60000x6"}, 151);
  const std::string keys = Macros({"KEYS.MAC=30000,200,7"}, 152);
  const std::string more = Macros({"MORE.MAC=40,50000"}, 153);
  const std::vector<std::string> names = {"BIG.MAC", "KEYS.MAC", "MORE.MAC"};
  const std::string bulk_big = big.substr(HeaderAt(Get16(big, 0)));
  const std::string bulk_keys = keys.substr(HeaderAt(Get16(keys, 0)));
  // Once the temporary file holds the library's directory, every header
  // has been read; once it holds the bulks of BIG.MAC and KEYS.MAC too,
  // KEYS.MAC's bulk has been copied.
  const int64_t directory = static_cast<int64_t>(
      HeaderAt(Get16(big, 0) + Get16(keys, 0) + Get16(more, 0)));
  const int64_t through_keys = directory +
                               static_cast<int64_t>(bulk_big.size()) +
                               static_cast<int64_t>(bulk_keys.size());
  struct ChangeCase {
    const char* title;
    size_t held_at;  // the bulk line the tool is held in
    bool after_its_bulk;
    std::string keys_after;
    bool by_editor;
    size_t lines_shown;  // bulk lines shown before the error
  };
  const ChangeCase cases[] = {
      {"14 bytes appended before its bulk", 1, false,
       keys + "14 more bytes", false, 3},
      {"cut short before its bulk", 1, false, keys.substr(0, keys.size() - 99),
       false, 2},
      {"cut to its count before its bulk", 1, false, keys.substr(0, 2), false,
       2},
      {"14 bytes appended after its bulk", 2, true, keys + "14 more bytes",
       false, 3},
      {"saved over by an editor before its bulk", 1, false,
       Macros({"KEYS.MAC=30000,200,8"}, 154), true, 3},
      {"saved over by an editor after its bulk", 2, true,
       Macros({"KEYS.MAC=30000,200,8"}, 154), true, 3},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    Lay(s, {{"big.mac", big}, {"keys.mac", keys}, {"more.mac", more}});
    bool acted = false;
    RunResult r = RunStalledAtOutput(
        s.dir, {"/D", "/O", "LIB.MCC", "big", "keys", "more"},
        LinesUpToBulk(names, c.held_at).size(), [&] {
          acted = WaitFor([&] {
            return TempSize(s.dir) >=
                   (c.after_its_bulk ? through_keys : directory);
          });
          if (c.by_editor) SaveAsEditor(s.Path("keys.mac"), c.keys_after);
          else WriteFile(s.Path("keys.mac"), c.keys_after);
        });
    EXPECT_TRUE(acted);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, LinesUpToBulk(names, c.lines_shown) +
                         ErrorLine(UnableToReadFrom("KEYS.MAC")));
    EXPECT_EQ(FilesDiffer(s.dir, {{"big.mac", big},
                                  {"keys.mac", c.keys_after},
                                  {"more.mac", more}}),
              "");
  }
}

// The second reproduction and its kin: the file that the library is to
// replace, or the free name it is to take, is taken or changed by another
// program while the tool is held in its last bulk line. The library never
// takes its place then; what the other program left stands, and every
// input stays.
TEST(MergeMeanwhileTest, ATargetChangedMeanwhileIsNeverReplaced) {
  if (!CanStallOutput()) GTEST_SKIP() << "no pipe here can stall the tool";
  const std::string a = Macros({"A.MAC=60000x3"}, 161);
  const std::string b = Macros({"B.MAC=10,15,25"}, 162);
  const std::string old_lib = Macros({"OLD.MAC=5,6"}, 163);
  const std::string theirs = Macros({"THEIRS.MAC=70,8"}, 164);
  struct TargetCase {
    const char* title;
    bool exists;  // LIB.MCC stands before the run
    void (*act)(const Scratch& s, const std::string& theirs);
    const char* name_after;  // the name their file stands under
    bool theirs_after;       // it holds their bytes (else the old ones)
    unsigned mode_after;
  };
  const TargetCase cases[] = {
      {"replaced by a second writer", true,
       [](const Scratch& s, const std::string& t) {
         SaveAsEditor(s.Path("LIB.MCC"), t);
       },
       "LIB.MCC", true, 0644},
      {"written over in place", true,
       [](const Scratch& s, const std::string& t) {
         WriteFile(s.Path("LIB.MCC"), t);
       },
       "LIB.MCC", true, 0644},
      {"made read-only", true,
       [](const Scratch& s, const std::string&) {
         ASSERT_EQ(chmod(s.Path("LIB.MCC").c_str(), 0444), 0);
       },
       "LIB.MCC", false, 0444},
      {"made where there was nothing", false,
       [](const Scratch& s, const std::string& t) {
         WriteFile(s.Path("LIB.MCC"), t);
       },
       "LIB.MCC", true, 0644},
      {"made in other letters where there was nothing", false,
       [](const Scratch& s, const std::string& t) {
         WriteFile(s.Path("lib.mcc"), t);
       },
       "lib.mcc", true, 0644},
  };
  for (const TargetCase& c : cases) {
    for (bool deleting : {false, true}) {
      SCOPED_TRACE(std::string(c.title) + (deleting ? ", /D" : ""));
      Scratch s;
      Lay(s, {{"A.MAC", a}, {"B.MAC", b}});
      if (c.exists) {
        WriteFile(s.Path("LIB.MCC"), old_lib);
        ASSERT_EQ(chmod(s.Path("LIB.MCC").c_str(), 0644), 0);
      }
      std::vector<std::string> args = {"/O", "lib.mcc", "a", "b"};
      if (deleting) args.insert(args.begin(), "/D");
      bool acted = false;
      RunResult r = RunStalledAtOutput(
          s.dir, args, LinesUpToBulk({"A.MAC", "B.MAC"}, 1).size(), [&] {
            acted = WaitFor([&] { return HasTemp(s.dir); });
            c.act(s, theirs);
          });
      EXPECT_TRUE(acted);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, LinesUpToBulk({"A.MAC", "B.MAC"}, 2) +
                           ErrorLine(UnableToRename("LIB.MCC")));
      EXPECT_EQ(FilesDiffer(s.dir, {{"A.MAC", a}, {"B.MAC", b},
                                    {c.name_after,
                                     c.theirs_after ? theirs : old_lib}}),
                "");
      EXPECT_EQ(ModeOf(s.Path(c.name_after)), c.mode_after);
    }
  }
}

#ifndef _WIN32
// The name an editor saves under, for the save below; the child that
// runs the tool inherits it.
const char* g_saved_as = nullptr;

// A library that is to take its first input's place takes that very file's
// place. An editor that saves under another case of the name while the
// tool works (on Windows that is the same name, and the same file) makes
// a second file: the run then stops before anything is replaced or
// deleted, whether the save came as the inputs were being opened or as
// the library was being flushed.
TEST(MergeMeanwhileTest, ASaveUnderTheTargetsNameInOtherLettersStopsTheRun) {
  const std::string edit = Macros({"EDIT.MAC=100,200"}, 165);
  const std::string keys = Macros({"KEYS.MAC=30,40"}, 166);
  struct SaveCase {
    const char* title;
    HostOp at;
    int nth;
    const char* saved_as;
    bool lines;  // the merge's lines come before the stop
  };
  const SaveCase cases[] = {
      {"in capitals, as the second input opens", HostOp::kOpen, 2, "EDIT.MAC",
       false},
      {"in mixed letters, as the second input opens", HostOp::kOpen, 2,
       "Edit.Mac", false},
      {"in capitals, as the library is flushed", HostOp::kFlush, 1, "EDIT.MAC",
       true},
      {"in mixed letters, as the library is flushed", HostOp::kFlush, 1,
       "Edit.Mac", true},
  };
  for (const SaveCase& c : cases) {
    for (bool deleting : {false, true}) {
      SCOPED_TRACE(std::string(c.title) + (deleting ? ", /D" : ""));
      Scratch s;
      Lay(s, {{"edit.mac", edit}, {"keys.mac", keys}});
      HostFault save = FaultAt(c.at, c.nth, 0);
      g_saved_as = c.saved_as;
      save.meanwhile = [] { WriteFile(g_saved_as, "precious editor save"); };
      std::vector<std::string> args = {"edit", "keys"};
      if (deleting) args.insert(args.begin(), "/D");
      RunResult r = RunInProcess(s.dir, args, {save});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out,
                (c.lines ? MergeLines({"EDIT.MAC", "KEYS.MAC"}, false) : "") +
                    ErrorLine(UnableToRename("EDIT.MAC")));
      EXPECT_EQ(FilesDiffer(s.dir, {{"edit.mac", edit},
                                    {"keys.mac", keys},
                                    {c.saved_as, "precious editor save"}}),
                "");
    }
  }
}
#endif

#ifndef _WIN32
// `torvax /D edit keys` starts while `torvax edit big` is held in a line:
// the second run waits for the first to end. Where the first holds a
// lease on EDIT.MAC, the second's open tells it of a change and it stops,
// and the second then makes its library; without a lease the first makes
// its library, and the second, finding EDIT.MAC replaced, stops. Either
// way one run ends well, the other stops, and no macro is lost.
TEST(MergeMeanwhileTest, ASecondRunOnTheSameTargetWaitsAndLosesNoMacro) {
  if (!CanStallOutput()) GTEST_SKIP() << "no pipe here can stall the tool";
  const std::string edit = Macros({"EDIT.MAC=100,200"}, 171);
  const std::string big = Macros({"BIG.MAC=60000x4"}, 172);
  const std::string keys = Macros({"KEYS.MAC=30,40,50"}, 173);
  Scratch s;
  Lay(s, {{"edit.mac", edit}, {"big.mac", big}, {"keys.mac", keys}});
  Started second;
  bool waited = false;
  RunResult first = RunStalledAtOutput(
      s.dir, {"edit", "big"}, LinesUpToBulk({"EDIT.MAC", "BIG.MAC"}, 1).size(),
      [&] {
        EXPECT_TRUE(WaitFor([&] { return HasTemp(s.dir); }));
        second = StartChild(s.dir, {"/D", "edit", "keys"});
        waited = WaitFor([&] { return LockAwaited(s.Path("edit.mac")); });
      });
  RunResult after = FinishChild(second);
  EXPECT_TRUE(waited) << "the second run did not wait for the first";
  if (first.code == 1) {
    EXPECT_EQ(first.out, LinesUpToBulk({"EDIT.MAC", "BIG.MAC"}, 2) +
                             ErrorLine(UnableToReadFrom("EDIT.MAC")));
    EXPECT_EQ(after.code, 0);
    EXPECT_EQ(after.out, MergeLines({"EDIT.MAC", "KEYS.MAC"}, false));
    EXPECT_EQ(FilesDiffer(s.dir, {{"edit.mac", ExpectedLibrary({edit, keys})},
                                  {"big.mac", big}}),
              "");
  } else {
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(after.code, 1);
    EXPECT_EQ(after.out, ErrorLine(UnableToRename("EDIT.MAC")));
    EXPECT_EQ(FilesDiffer(s.dir, {{"edit.mac", ExpectedLibrary({edit, big})},
                                  {"big.mac", big},
                                  {"keys.mac", keys}}),
              "");
  }
}
#endif

// /D looks at each input again just before it deletes it: one that has
// changed since it was read is left alone, and the run still ends well,
// since the library holds every input as it was read. The change comes
// through the test seam just as the first input is deleted.
TEST(MergeMeanwhileTest, DeletingPassesOverAnInputChangedSinceItWasRead) {
  const std::string a = Macros({"A.MAC=60,40"}, 181);
  const std::string b = Macros({"B.MAC=10,15,25"}, 182);
  const std::string c_mac = Macros({"C.MAC=7,8"}, 183);
  struct DeleteCase {
    const char* title;
    void (*act)();
    std::string c_after;
  };
  const DeleteCase cases[] = {
      {"appended to", [] { Append("c.mac", "later"); }, c_mac + "later"},
      {"saved over by an editor",
       [] { SaveAsEditor("c.mac", "saved by an editor"); },
       "saved by an editor"},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    Lay(s, {{"a.mac", a}, {"b.mac", b}, {"c.mac", c_mac}});
    HostFault as_a_goes;
    as_a_goes.op = HostOp::kDelete;
    as_a_goes.nth = 1;
    as_a_goes.error = 0;
    as_a_goes.meanwhile = c.act;
    RunResult r = RunInProcess(s.dir, {"/O", "lib.mcc", "/D", "a", "b", "c"},
                               {as_a_goes});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, MergeLines({"A.MAC", "B.MAC", "C.MAC"}, false));
    EXPECT_EQ(FilesDiffer(s.dir, {{"LIB.MCC", ExpectedLibrary({a, b, c_mac})},
                                  {"c.mac", c.c_after}}),
              "");
  }
}

// A library gives nobody access that an input denies: its bits are what
// the umask allows, or those of the file it replaces, less each bit that
// any input lacks. Until it is whole, only its owner may open it,
// whatever it is to get.
TEST(MergeAccessTest, ALibraryGetsNoAccessThatAnInputDenies) {
  if (!HasPermissionBits()) GTEST_SKIP() << "no permission bits here";
  const std::string a = Macros({"A.MAC=60,40"}, 191);
  const std::string b = Macros({"B.MAC=10,15,25"}, 192);
  struct AccessCase {
    unsigned a_mode, b_mode;
    mode_t umask;
    int replaced_mode;  // -1: a new library
    unsigned library_mode;
  };
  const AccessCase cases[] = {
      {0644, 0644, 022, -1, 0644}, {0600, 0644, 022, -1, 0600},
      {0644, 0600, 022, -1, 0600}, {0644, 0644, 077, -1, 0600},
      {0600, 0600, 077, -1, 0600}, {0666, 0664, 002, -1, 0664},
      {0640, 0606, 000, -1, 0600}, {0777, 0777, 022, -1, 0644},
      {0600, 0600, 022, 0664, 0600}, {0644, 0644, 077, 0640, 0640},
      {0644, 0600, 022, 0644, 0600}, {0666, 0666, 077, 0664, 0664},
      {0640, 0604, 022, 0666, 0600},
  };
  for (const AccessCase& c : cases) {
    char title[96];
    snprintf(title, sizeof title, "inputs %03o and %03o, umask %03o, %s %03o",
             c.a_mode, c.b_mode, static_cast<unsigned>(c.umask),
             c.replaced_mode < 0 ? "new" : "replacing", c.replaced_mode);
    SCOPED_TRACE(title);
    Scratch s;
    Lay(s, {{"A.MAC", a}, {"B.MAC", b}});
    ASSERT_EQ(chmod(s.Path("A.MAC").c_str(), c.a_mode), 0);
    ASSERT_EQ(chmod(s.Path("B.MAC").c_str(), c.b_mode), 0);
    if (c.replaced_mode >= 0) {
      WriteFile(s.Path("LIB.MCC"), "old");
      ASSERT_EQ(chmod(s.Path("LIB.MCC").c_str(),
                      static_cast<mode_t>(c.replaced_mode)),
                0);
    }
    // Held in its first line, the tool has made its temporary file.
    unsigned temp_mode = 07777;
    mode_t old_umask = umask(c.umask);
    RunResult r =
        RunStalledAtOutput(s.dir, {"/O", "lib.mcc", "a", "b"}, 0, [&] {
          EXPECT_TRUE(WaitFor([&] { return HasTemp(s.dir); }));
          for (const std::string& name : ListDir(s.dir))
            if (IsTempName(name)) temp_mode = ModeOf(s.Path(name));
        });
    umask(old_umask);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(temp_mode, 0600u);
    EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), ExpectedLibrary({a, b}));
    EXPECT_EQ(ModeOf(s.Path("LIB.MCC")), c.library_mode);
  }
}

#ifndef _WIN32
// A library of another group than an input's grants its group only what
// that input grants everyone: a group that could not read the input
// cannot read the library. So too a split's files, of the splitting
// user's group, from a library of another. Needs root, to hand files to
// groups at will.
TEST(MergeAccessTest, AnInputOfAnotherGroupGrantsThatGroupNoMore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files other groups";
  constexpr gid_t kDisk = 6, kUsers = 100;
  const std::string a = Macros({"A.MAC=60,40"}, 203);
  Scratch s;
  Lay(s, {{"a.mac", a}});
  ASSERT_EQ(chown(s.Path("a.mac").c_str(), 0, kDisk), 0);
  ASSERT_EQ(chmod(s.Path("a.mac").c_str(), 0640), 0);
  WriteFile(s.Path("out.mcc"), "old");
  ASSERT_EQ(chown(s.Path("out.mcc").c_str(), 0, kUsers), 0);
  ASSERT_EQ(chmod(s.Path("out.mcc").c_str(), 0664), 0);
  RunResult r = RunBinary(s.dir, {"/O", "out.mcc", "a"});
  ASSERT_EQ(r.code, 0) << r.out;
  struct stat st;
  ASSERT_EQ(stat(s.Path("out.mcc").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kUsers);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The same input, now readable by everyone, grants the group that too.
  ASSERT_EQ(chmod(s.Path("a.mac").c_str(), 0644), 0);
  ASSERT_EQ(chmod(s.Path("out.mcc").c_str(), 0664), 0);
  ASSERT_EQ(RunBinary(s.dir, {"/O", "out.mcc", "a"}).code, 0);
  ASSERT_EQ(stat(s.Path("out.mcc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // A split by root, whose files are of root's group.
  MakeDir(s.Path("split"));
  WriteFile(s.Path("split/LIB.MCC"), Macros({"B.MAC=10"}, 204));
  ASSERT_EQ(chown(s.Path("split/LIB.MCC").c_str(), 0, kDisk), 0);
  ASSERT_EQ(chmod(s.Path("split/LIB.MCC").c_str(), 0640), 0);
  mode_t before = umask(022);
  r = RunBinary(s.Path("split"), {"/SPLIT", "LIB.MCC"});
  umask(before);
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(stat(s.Path("split/B.MAC").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, getegid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}
#endif

// Root merging another user's file leaves it theirs: a library owned by
// root and private to it would lock its owner out of their own macros.
// POSIX only: Windows has no uids to hand on.
#ifndef _WIN32
TEST(MergeAccessTest, ALibraryKeepsTheOwnerOfTheFileItReplaces) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to replace a file of another user";
  constexpr uid_t kNobody = 65534;
  const std::string edit = Macros({"EDIT.MAC=100,200"}, 201);
  const std::string keys = Macros({"KEYS.MAC=30,40"}, 202);
  Scratch s;
  Lay(s, {{"EDIT.MAC", edit}, {"KEYS.MAC", keys}});
  ASSERT_EQ(chown(s.Path("EDIT.MAC").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(s.Path("EDIT.MAC").c_str(), 0600), 0);
  RunResult r = RunBinary(s.dir, {"edit", "keys"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFile(s.Path("EDIT.MAC")), ExpectedLibrary({edit, keys}));
  struct stat st;
  ASSERT_EQ(stat(s.Path("EDIT.MAC").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A library that replaces nothing is the tool's user's own.
  RunResult fresh = RunBinary(s.dir, {"/O", "new.mcc", "keys"});
  EXPECT_EQ(fresh.code, 0);
  ASSERT_EQ(stat(s.Path("NEW.MCC").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}
#endif

#ifndef _WIN32
// While the merge waits in a bulk line, an input is rewritten with its
// time set back, or the file it replaces gets other bits: the run stops,
// nothing is replaced or deleted, and what the other program did stands.
// Where another program holds the input open to write from the start, no
// lease can be had on it, and its time of change alone tells.
TEST(MergeMeanwhileTest, AChangeThatKeepsTheTimeIsStillAChange) {
  if (!CanStallOutput()) GTEST_SKIP() << "no pipe here can stall the tool";
  const std::string edit = Macros({"EDIT.MAC=60000x3"}, 181);
  const std::string keys = Macros({"KEYS.MAC=30,40,50"}, 182);
  const std::string keys_after = Macros({"KEYS.MAC=30,40,50"}, 183);
  ASSERT_EQ(keys.size(), keys_after.size());
  struct Case {
    const char* title;
    std::vector<std::string> args;
    bool rewrite;  // else chmod 600 EDIT.MAC
    std::string message;
    bool unleased = false;  // KEYS.MAC is held open to write throughout
  };
  const Case cases[] = {
      {"an input rewritten, /D /O", {"/D", "/O", "lib.mcc", "edit", "keys"},
       true, UnableToReadFrom("KEYS.MAC")},
      {"an input rewritten, in place", {"edit", "keys"}, true,
       UnableToReadFrom("KEYS.MAC")},
      {"an input rewritten that no lease can be had on", {"edit", "keys"},
       true, UnableToReadFrom("KEYS.MAC"), true},
      {"the target made private", {"edit", "keys"}, false,
       UnableToReadFrom("EDIT.MAC")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    Lay(s, {{"edit.mac", edit}, {"keys.mac", keys}});
    ASSERT_EQ(chmod(s.Path("edit.mac").c_str(), 0644), 0);
    int writer = c.unleased ? open(s.Path("keys.mac").c_str(), O_WRONLY) : -1;
    RunResult r = RunStalledAtOutput(
        s.dir, c.args, LinesUpToBulk({"EDIT.MAC", "KEYS.MAC"}, 1).size(),
        [&] {
          EXPECT_TRUE(WaitFor([&] { return HasTemp(s.dir); }));
          if (c.rewrite) RewriteKeepingTime(s.Path("keys.mac"), keys_after);
          else ASSERT_EQ(chmod(s.Path("edit.mac").c_str(), 0600), 0);
        });
    if (writer >= 0) close(writer);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, LinesUpToBulk({"EDIT.MAC", "KEYS.MAC"}, 2) +
                         ErrorLine(c.message));
    EXPECT_EQ(FilesDiffer(s.dir, {{"edit.mac", edit},
                                  {"keys.mac", c.rewrite ? keys_after : keys}}),
              "");
    EXPECT_EQ(ModeOf(s.Path("edit.mac")), c.rewrite ? 0644u : 0600u);
  }
}

// What getfacl shows of a file, or "" where it has no list of access.
std::string AclText(const std::string& path) {
  std::string command = "getfacl -cp '" + path + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
  pclose(p);
  return text;
}

bool SetAcl(const std::string& entries, const std::string& path) {
  std::string command =
      "setfacl -m '" + entries + "' '" + path + "' 2>/dev/null";
  return system(command.c_str()) == 0;
}

// A list of access is handed on only as far as every input grants it: a
// replaced file keeps its list, each entry narrowed to what every input
// grants its user (by its own entry, else its bits for others), so that
// a user whom every input lets read may read the library, and one whom
// the private input shuts out may not; a new library gets an entry only
// where every input grants it something.
TEST(MergeAccessTest, AListOfAccessNeverWidensWhoMayRead) {
  Scratch probe;
  WriteFile(probe.Path("f"), "x");
  if (!SetAcl("u:daemon:r", probe.Path("f")))
    GTEST_SKIP() << "no setfacl, or no lists of access on this file system";
  const std::string edit = Macros({"EDIT.MAC=10,20"}, 185);
  const std::string keys = Macros({"KEYS.MAC=30"}, 186);
  struct Case {
    const char* title;
    std::vector<std::string> args;
    bool keys_listed;  // KEYS.MAC carries EDIT.MAC's list too
    unsigned keys_mode;
    const char* library;
    unsigned mode;
    bool listed;          // the library carries a list
    const char* effective;  // daemon's access, as getfacl shows it
  };
  const Case cases[] = {
      {"replacing the listed input", {"edit", "keys"}, false, 0600,
       "edit.mac", 0600, true, "user:daemon:---\n"},
      {"replacing the listed input, the other read by all", {"edit", "keys"},
       false, 0644, "edit.mac", 0640, true, "user:daemon:r--\n"},
      {"a new library, one input listed", {"/O", "lib.mcc", "edit", "keys"},
       false, 0600, "LIB.MCC", 0600, false, ""},
      {"a new library, both listed alike", {"/O", "lib.mcc", "edit", "keys"},
       true, 0600, "LIB.MCC", 0640, true, "user:daemon:r--\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    Lay(s, {{"edit.mac", edit}, {"keys.mac", keys}});
    ASSERT_EQ(chmod(s.Path("edit.mac").c_str(), 0600), 0);
    ASSERT_EQ(chmod(s.Path("keys.mac").c_str(), c.keys_mode), 0);
    ASSERT_TRUE(SetAcl("u:daemon:r,g::-", s.Path("edit.mac")));
    if (c.keys_listed) {
      ASSERT_TRUE(SetAcl("u:daemon:r,g::-", s.Path("keys.mac")));
    }
    RunResult r = RunBinary(s.dir, c.args);
    ASSERT_EQ(r.code, 0) << r.out;
    std::string acl = AclText(s.Path(c.library));
    EXPECT_EQ(ModeOf(s.Path(c.library)), c.mode) << acl;
    EXPECT_EQ(acl.find("user:daemon:") != std::string::npos, c.listed) << acl;
    if (c.listed) {
      EXPECT_NE(acl.find(c.effective), std::string::npos) << acl;
    }
  }
}

// A folder's default list grants nobody access to what the tool writes
// there: a split's files get the library's bits less the umask, made
// without a name or under a temporary one, and a merged library its
// inputs' bits, as in any other folder, and neither gets the folder's
// entries.
TEST(SplitAccessTest, AFolderDefaultListGrantsNothing) {
  Scratch s;
  MakeDir(s.Path("out"));
  std::string command =
      "setfacl -d -m u:daemon:rwx '" + s.Path("out") + "' 2>/dev/null";
  if (system(command.c_str()) != 0)
    GTEST_SKIP() << "no setfacl, or no default lists on this file system";
  WriteFile(s.Path("LIB.MCC"), Macros({"A.MAC=10", "B.MAC=20"}, 188));
  ASSERT_EQ(chmod(s.Path("LIB.MCC").c_str(), 0640), 0);
  struct Case {
    const char* title;
    std::vector<std::string> args;
    const char* tool;
    mode_t umask;
    const char* made;  // in out
    unsigned mode;
  };
  const Case cases[] = {
      {"a split, umask 077", {"/SPLIT", "LIB.MCC", "/O", "out"}, TORVAX_BINARY,
       077, "A.MAC", 0600},
      {"a split, umask 022", {"/SPLIT", "LIB.MCC", "/O", "out"}, TORVAX_BINARY,
       022, "B.MAC", 0640},
      {"a split under temporary names",
       {"1,named", "/SPLIT", "LIB.MCC", "/O", "out"}, TOOL_DRIVER, 022,
       "A.MAC", 0640},
      {"a merge, umask 022", {"/O", "out/m.mcc", "LIB.MCC"}, TORVAX_BINARY,
       022, "M.MCC", 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    for (const std::string& name : ListDir(s.Path("out")))
      unlink(s.Path("out/" + name).c_str());
    mode_t before = umask(c.umask);
    RunResult r = RunBinary(s.dir, c.args, c.tool);
    umask(before);
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string made = s.Path(std::string("out/") + c.made);
    EXPECT_EQ(ModeOf(made), c.mode);
    EXPECT_EQ(AclText(made).find("daemon"), std::string::npos) << AclText(made);
  }
}

// A split's files of a listed library carry its list, less the umask.
TEST(SplitAccessTest, FilesOfAListedLibraryCarryItsList) {
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Macros({"A.MAC=10", "B.MAC=20"}, 187));
  ASSERT_EQ(chmod(s.Path("LIB.MCC").c_str(), 0600), 0);
  if (!SetAcl("u:daemon:r,g::-", s.Path("LIB.MCC")))
    GTEST_SKIP() << "no setfacl, or no lists of access on this file system";
  RunResult r = RunBinary(s.dir, {"/split", "LIB.MCC"});
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* name : {"A.MAC", "B.MAC"}) {
    SCOPED_TRACE(name);
    std::string acl = AclText(s.Path(name));
    EXPECT_NE(acl.find("user:daemon:r--"), std::string::npos) << acl;
    EXPECT_EQ(ModeOf(s.Path(name)), 0640u) << acl;  // group bits: the mask
  }
}
#endif

}  // namespace
