// The listing, the check and the split walk a library's runs alike: what
// a listing says a split would do is what the split then does, and a
// library that a split cannot give back whole never passes the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "layout.h"

namespace {

struct Case {
  const char* label;
  std::string lib;
  // Makes what stands beside the library before the listing and the split.
  std::function<void(const Scratch&)> beside;
};

// A library of runs such as "A.MAC=3,4", each from its own seed.
std::string Of(std::initializer_list<const char*> runs) {
  std::vector<std::string> files;
  uint32_t seed = 40;
  for (const char* run : runs) files.push_back(MacroFile(run, seed++));
  return Merged(files);
}

std::string Changed(std::string lib, const std::function<void(Library&)>& f) {
  Library parts = Parse(lib);
  f(parts);
  return Build(parts);
}

void ReadOnly(const Scratch& s, const std::string& name) {
  WriteFile(s.Path(name), "not to be written over");
  MakeReadOnly(s.Path(name));
}

std::vector<Case> Cases() {
  return {
      {"sound", Of({"A.MAC=3,4", "B.MAC=5"}), nullptr},
      {"a file beside", Of({"A.MAC=3,4", "B.MAC=5"}),
       [](const Scratch& s) { WriteFile(s.Path("a.mac"), "older"); }},
      {"a read-only file beside", Of({"A.MAC=3", "B.MAC=5", "C.MAC=6"}),
       [](const Scratch& s) { ReadOnly(s, "b.mac"); }},
      {"a folder beside", Of({"A.MAC=3", "B.MAC=5"}),
       [](const Scratch& s) { MakeDir(s.Path("A.MAC")); }},
      {"two files beside that differ in case", Of({"A.MAC=3", "B.MAC=5"}),
       [](const Scratch& s) {
         WriteFile(s.Path("B.mac"), "one");
         WriteFile(s.Path("b.MAC"), "two");
       }},
      {"a name again", Of({"A.MAC=3", "B.MAC=5", "A.MAC=6,7"}), nullptr},
      {"names that differ in case",
       Of({"EDIT.MAC=5,6", "edit.mac=7", "KEYS.MAC=8", "EDIT.MAC=9"}), nullptr},
      {"code past the end",
       Of({"A.MAC=3", "B.MAC=5,9", "C.MAC=6"}).substr(0, 2 + 4 * kHead + 10),
       nullptr},
      {"an offset before the bulk",
       Changed(Of({"A.MAC=3", "B.MAC=5"}),
               [](Library& l) { SetOffset(l.headers[1], -2); }),
       nullptr},
      {"an empty macro far out",
       Changed(Of({"A.MAC=3", "B.MAC=0"}),
               [](Library& l) { SetOffset(l.headers[1], 1000); }),
       nullptr},
      {"names a split passes over",
       Changed(Of({"A.MAC=3", "X=4", "Y=5", "Z=1", "GOOD.MAC=6"}),
               [](Library& l) {
                 SetName(l.headers[1], 8, "..\\X.MAC");
                 SetName(l.headers[2], 0, "");
                 SetName(l.headers[3], 13, "ABCDEFGH.MAC");
               }),
       nullptr},
      {"ill-formed but whole",
       Changed(Of({"A.MAC=3,4", "B.MAC=5"}),
               [](Library& l) {
                 SetOffset(l.headers[0], 4);
                 SetOffset(l.headers[1], 0);
               }),
       nullptr},
  };
}

struct Listed {
  std::string name;
  std::string fate;
};

std::vector<Listed> ListedFiles(const std::string& out) {
  static const std::regex kLine(
      "  (\\S+) +\\d+ macros? +\\d+ bytes? +(\\S.*)\r");
  std::vector<Listed> files;
  for (std::sregex_iterator it(out.begin(), out.end(), kLine), end; it != end;
       ++it)
    files.push_back({(*it)[1], (*it)[2]});
  return files;
}

// What the split prints when it does what the listing says: it writes
// each file to be written, and stops at the first that cannot be split.
std::string Predicted(const std::vector<Listed>& files) {
  std::string out = Lines({"Splitting LIB.MCC"});
  for (const Listed& f : files) {
    if (f.fate == "would be written") out += Lines({"Writing " + f.name});
    if (f.fate == "cannot be split: its code lies outside the bulk")
      return out + Lines({"Writing " + f.name}) +
             ErrorLine("Unable to read from input file");
    if (f.fate.rfind("cannot be split: the name is taken", 0) == 0)
      return out + ErrorLine("Unable to open " + f.name);
  }
  return out;
}

TEST(RunsTest, AListingIsADryRunOfTheSplit) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    Scratch listed, split;
    for (const Scratch* s : {&listed, &split}) {
      WriteFile(s->Path("LIB.MCC"), c.lib);
      if (c.beside) c.beside(*s);
    }
    Files before = Snapshot(listed.dir);
    RunResult list = RunBinary(listed.dir, {"/LIST", "LIB.MCC"});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(Snapshot(listed.dir), before);
    std::vector<Listed> files = ListedFiles(list.out);
    EXPECT_EQ(files.size(), static_cast<size_t>(std::count(
                                list.out.begin(), list.out.end(), '\n')) - 1)
        << list.out;
    std::string want = Predicted(files);
    RunResult r = RunBinary(split.dir, {"/SPLIT", "LIB.MCC"});
    EXPECT_EQ(r.out, want) << list.out;
    EXPECT_EQ(r.code, want.find("ERROR") == std::string::npos ? 0 : 1);
  }
}

// Every macro that a split into an empty folder does not give back is a
// fault that the check names.
TEST(RunsTest, TheCheckFailsEveryLibraryASplitCannotGiveBackWhole) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    Scratch s;
    MakeDir(s.Path("out"));
    WriteFile(s.Path("LIB.MCC"), c.lib);
    RunResult split = RunBinary(s.dir, {"/SPLIT", "LIB.MCC", "/O", "out"});
    uint32_t given_back = 0;
    for (const std::string& name : ListDir(s.Path("out")))
      given_back += Get(ReadFile(s.Path("out/" + name)), 0, 2);
    bool whole = split.code == 0 && given_back == Get(c.lib, 0, 2);
    RunResult check = RunBinary(s.dir, {"/CHECK", "LIB.MCC"});
    if (!whole) {
      EXPECT_EQ(check.code, 1) << split.out << check.out;
    }
    EXPECT_EQ(check.code == 0,
              check.out.find("LIB.MCC: sound, ") == 0 &&
                  std::count(check.out.begin(), check.out.end(), '\n') == 1)
        << check.out;
  }
}

}  // namespace
