// Updating a library in place, seen from outside: /UPDATE puts the
// members of macro files where the library's own of those names stood and
// adds the others at the end, /DELETE takes members out, and either way
// every other run stays, carried as a split takes it out. What each case
// must give is worked out here from the files' own bytes by the rule
// itself: the split's runs of the library, replaced or taken out, then
// merged in their order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "layout.h"
#include "support/messages.h"

namespace {

// --- The rule -----------------------------------------------------------

// A run as the split finds it: headers in a row whose name fields match.
struct Span {
  size_t first = 0;
  size_t count = 0;
};

std::vector<Span> Spans(const Library& lib) {
  std::vector<Span> spans;
  for (size_t i = 0; i < lib.headers.size(); i++) {
    if (spans.empty() ||
        NameKey(lib.headers[i]) != NameKey(lib.headers[spans.back().first]))
      spans.push_back({i, 0});
    spans.back().count++;
  }
  return spans;
}

std::string Capitals(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// The name a header gives its file, or "" when its length byte is past
// the field.
std::string NameOf(const std::string& header) {
  size_t length = static_cast<unsigned char>(header[kNameAt]);
  return length > 12 ? "" : header.substr(kNameAt + 1, length);
}

// What a header's name field holds, as far as the field goes.
std::string HeldOf(const std::string& header) {
  size_t length = static_cast<unsigned char>(header[kNameAt]);
  return header.substr(kNameAt + 1, length > 12 ? 12 : length);
}

// The member a header belongs to: the file a split writes it into, found
// in any case. Every name whose length byte is past the field is one.
std::string MemberOf(const std::string& header) {
  if (static_cast<unsigned char>(header[kNameAt]) > 12) return "damaged";
  return Capitals(NameOf(header));
}

struct Expected {
  std::string library;
  std::string out;
};

// What `/UPDATE LIB.MCC file...` must make: each member the files give,
// as the split takes its first run out of the first file that holds it,
// in the place of the library's first run of it, the library's later runs
// of it gone; members the library lacks after all the rest, in the order
// given; every other run as the split takes it out; all merged in order.
Expected Updated(const std::string& lib_bytes,
                 const std::vector<std::string>& files, bool deletes = false) {
  struct Given {
    std::string member, name, file;
    bool replaces = false;
  };
  std::vector<Given> given;
  auto find = [&](const std::string& member) -> Given* {
    for (Given& g : given)
      if (g.member == member) return &g;
    return nullptr;
  };
  for (const std::string& bytes : files) {
    Library file = Parse(bytes);
    for (const Span& run : Spans(file)) {
      const std::string& h = file.headers[run.first];
      if (find(MemberOf(h)) == nullptr)
        given.push_back(
            {MemberOf(h), HeldOf(h), RunFile(file, run.first, run.count)});
    }
  }
  Library lib = Parse(lib_bytes);
  std::vector<std::string> runs;
  for (const Span& run : Spans(lib)) {
    Given* g = find(MemberOf(lib.headers[run.first]));
    if (g == nullptr) {
      runs.push_back(RunFile(lib, run.first, run.count));
    } else {
      if (!g->replaces) runs.push_back(g->file);
      g->replaces = true;
    }
  }
  Expected e;
  e.out = Lines({"Updating LIB.MCC"});
  for (const Given& g : given) {
    if (!g.replaces) runs.push_back(g.file);
    e.out += Lines({(g.replaces ? "Replacing " : "Adding ") + g.name});
  }
  if (!deletes) e.out += Lines({""});
  e.library = Merged(runs);
  return e;
}

// What `/DELETE LIB.MCC name...` must make: every run that a name, in
// capitals, answers to in any case gone; the rest merged in order.
Expected Deleted(const std::string& lib_bytes,
                 const std::vector<std::string>& names) {
  Library lib = Parse(lib_bytes);
  std::vector<std::string> runs;
  for (const Span& run : Spans(lib)) {
    const std::string& h = lib.headers[run.first];
    bool named = false;
    for (const std::string& name : names)
      named = named || (MemberOf(h) == name && NameOf(h) != "");
    if (!named) runs.push_back(RunFile(lib, run.first, run.count));
  }
  Expected e;
  e.out = Lines({"Updating LIB.MCC"});
  for (const std::string& name : names) e.out += Lines({"Deleting " + name});
  e.out += Lines({""});
  e.library = Merged(runs);
  return e;
}

// --- Libraries ----------------------------------------------------------

// A library of runs such as "A.MAC=3,4", each made from its own seed.
std::string Of(std::initializer_list<const char*> runs, uint32_t seed = 300) {
  std::vector<std::string> files;
  for (const char* run : runs) files.push_back(MacroFile(run, seed++));
  return Merged(files);
}

std::string Changed(const std::string& bytes,
                    const std::function<void(Library&)>& change) {
  Library lib = Parse(bytes);
  change(lib);
  return Build(lib);
}

// EDIT.MAC, KEYS.MAC and MORE.MAC with stretches of the bulk that belong
// to no macro: before the first run, between two, and after the last.
std::string WithGaps() {
  return Changed(Of({"EDIT.MAC=100,50", "KEYS.MAC=10", "MORE.MAC=7,8"}),
                 [](Library& lib) {
                   for (size_t i = 0; i < lib.headers.size(); i++)
                     SetOffset(lib.headers[i],
                               OffsetOf(lib.headers[i]) + 5 + (i >= 2 ? 20 : 0));
                   lib.bulk = Code(5, 1) + lib.bulk.substr(0, 150) +
                              Code(20, 2) + lib.bulk.substr(150) + Code(30, 3);
                 });
}

// Runs whose names no split writes: a folder separator, a drive, an
// empty name and a length byte past the field, around KEYS.MAC and
// EDIT.MAC.
std::string WithOddNames() {
  return Changed(Of({"..\\X.MAC=3", "KEYS.MAC=4", "C:X.MAC=2", "=5",
                     "DAMAGED.MAC=6,1", "EDIT.MAC=9"}),
                 [](Library& lib) {
                   SetName(lib.headers[4], 13, "");
                   SetName(lib.headers[5], 13, "");
                 });
}

const std::string& NewEdit() {
  static const std::string file = MacroFile("EDIT.MAC=70,3", 90);
  return file;
}

using Named = std::vector<std::pair<std::string, std::string>>;

// One layout: a library, the files beside it, and the names typed after
// the library (each file's name on the disk without its ".mac").
struct UpdateCase {
  const char* label;
  std::string lib;
  Named files;
};

std::vector<UpdateCase> UpdateCases() {
  const std::string keys = MacroFile("KEYS.MAC=44", 91);
  const std::string fresh = MacroFile("NEW.MAC=12,13", 92);
  return {
      {"the member first", Of({"EDIT.MAC=100,50", "KEYS.MAC=10", "MORE.MAC=7"}),
       {{"edit", NewEdit()}}},
      {"the member in the middle",
       Of({"KEYS.MAC=10", "EDIT.MAC=100,50", "MORE.MAC=7"}),
       {{"edit", NewEdit()}}},
      {"the member last", Of({"KEYS.MAC=10", "MORE.MAC=7", "EDIT.MAC=100,50"}),
       {{"edit", NewEdit()}}},
      {"the member in two runs", Losing().updated, {{"edit", NewEdit()}}},
      {"a new member", Of({"EDIT.MAC=100,50", "KEYS.MAC=10"}),
       {{"new", fresh}}},
      {"several files",
       Of({"EDIT.MAC=100,50", "KEYS.MAC=10", "MORE.MAC=7"}),
       {{"edit", NewEdit()}, {"new", fresh}, {"keys", keys}}},
      {"a file that is a library",
       Of({"EDIT.MAC=100,50", "KEYS.MAC=10", "MORE.MAC=7"}),
       {{"parts.mcc", Of({"KEYS.MAC=1,2", "ZED.MAC=3", "EDIT.MAC=4"}, 93)}}},
      {"the member in other letters, and in two cases",
       Losing().cases, {{"edit", MacroFile("Edit.Mac=21,22", 94)}}},
      {"the library's member in small letters",
       Of({"edit.mac=30", "KEYS.MAC=10"}), {{"edit", NewEdit()}}},
      {"runs whose names the split passes over", WithOddNames(),
       {{"edit", NewEdit()}}},
      {"a library with gaps", WithGaps(), {{"keys", keys}}},
      {"a file of no macros", WithGaps(),
       {{"empty", Changed(MacroFile("Q.MAC=9", 95),
                          [](Library& lib) { lib.headers.clear(); })}}},
      {"the library as a file of its own", Losing().updated,
       {{"lib.mcc", Losing().updated}}},
      {"a damaged name in place of the library's damaged name",
       WithOddNames(),
       {{"odd", Changed(MacroFile("ODD.MAC=8,9", 97), [](Library& lib) {
           for (std::string& h : lib.headers) SetName(h, 13, "ODD.NAME.MAC");
         })}}},
      {"runs without code, one said to lie far out",
       Changed(Of({"KEYS.MAC=10", "NONE.MAC=0,0", "EDIT.MAC=100,50",
                   "MORE.MAC=7"}),
               [](Library& lib) {
                 SetOffset(lib.headers[1], 5000);
                 SetOffset(lib.headers[2], 5000);
               }),
       {{"edit", NewEdit()}}},
      {"two files that give one member",
       Of({"EDIT.MAC=100,50", "KEYS.MAC=10"}),
       {{"edit", NewEdit()}, {"edit2", MacroFile("edit.mac=5", 96)}}},
  };
}

std::vector<std::string> Contents(const Named& files) {
  std::vector<std::string> bytes;
  for (const auto& [name, content] : files) bytes.push_back(content);
  return bytes;
}

std::string DiskName(const std::pair<std::string, std::string>& file) {
  return file.first.find('.') == std::string::npos ? file.first + ".mac"
                                                   : file.first;
}

void Lay(const Scratch& s, const UpdateCase& c) {
  WriteFile(s.Path("LIB.MCC"), c.lib);
  for (const auto& file : c.files)
    if (DiskName(file) != "lib.mcc") WriteFile(s.Path(DiskName(file)), file.second);
}

std::vector<std::string> UpdateArgs(const UpdateCase& c) {
  std::vector<std::string> args = {"/UPDATE", "LIB.MCC"};
  for (const auto& [name, bytes] : c.files) args.push_back(name);
  return args;
}

// "" when the folder holds exactly `want`; otherwise what differs.
std::string Differs(const Files& got, const Files& want) {
  std::string differences;
  for (const auto& [name, bytes] : got)
    if (!want.count(name)) differences += name + " should not be there; ";
  for (const auto& [name, bytes] : want) {
    if (!got.count(name)) differences += name + " is missing; ";
    else if (got.at(name) != bytes) differences += name + " differs; ";
  }
  return differences;
}

// A run that must be refused: the exact output, exit status 1, and the
// folder just as it was.
void ExpectRefused(const Scratch& s, const std::vector<std::string>& args,
                   const std::string& out) {
  Files before = Snapshot(s.dir);
  RunResult r = RunBinary(s.dir, args);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(Differs(Snapshot(s.dir), before), "");
}

// --- /UPDATE ------------------------------------------------------------

TEST(UpdateTest, EveryLayoutGivesWhatTheRuleGives) {
  for (const UpdateCase& c : UpdateCases()) {
    for (Copier copier : kCopiers) {
      SCOPED_TRACE(std::string(c.label) + ", " + CopierName(copier));
      Scratch s;
      Lay(s, c);
      Files want = Snapshot(s.dir);
      Expected e = Updated(c.lib, Contents(c.files));
      want["LIB.MCC"] = e.library;
      RunResult r = RunWith(s.dir, UpdateArgs(c), copier);
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out, e.out);
      EXPECT_EQ(Differs(Snapshot(s.dir), want), "");
    }
  }
}

// The first case spelled out, not only against the rule: EDIT.MAC's run
// gives way to the new file's, KEYS.MAC's offsets move by the difference
// in code, and KEYS.MAC's code follows the new code.
TEST(UpdateTest, TheNewRunTakesTheOldOnesPlace) {
  const std::string edit = MacroFile("EDIT.MAC=100,50", 1);
  const std::string keys = MacroFile("KEYS.MAC=10,5", 2);
  Scratch s;
  WriteFile(s.Path("macros.mcc"), Merged({edit, keys}));
  WriteFile(s.Path("edit.mac"), NewEdit());
  RunResult r = RunBinary(s.dir, {"/update", "macros.mcc", "edit"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"Updating macros.mcc", "Replacing EDIT.MAC", ""}));
  Library lib = Parse(ReadFile(s.Path("macros.mcc")));
  Library now = Parse(NewEdit());
  ASSERT_EQ(lib.headers.size(), 4u);
  EXPECT_EQ(lib.headers[0], now.headers[0]);
  EXPECT_EQ(lib.headers[1], now.headers[1]);
  EXPECT_EQ(OffsetOf(lib.headers[2]), 73);
  EXPECT_EQ(OffsetOf(lib.headers[3]), 83);
  EXPECT_EQ(lib.bulk, now.bulk + Parse(keys).bulk);
  EXPECT_EQ(ReadFile(s.Path("edit.mac")), NewEdit());
}

// After an update, a split into an empty folder gives back each file that
// went in byte for byte (a library gives its members), and every other
// file as a split of the old library gave it.
TEST(UpdateTest, ASplitAfterwardsGivesBackTheNewFiles) {
  for (const UpdateCase& c : UpdateCases()) {
    SCOPED_TRACE(c.label);
    Scratch s;
    Lay(s, c);
    MakeDir(s.Path("before"));
    MakeDir(s.Path("after"));
    ASSERT_EQ(RunBinary(s.dir, {"/SPLIT", "LIB.MCC", "/O", "before"}).code, 0);
    ASSERT_EQ(RunBinary(s.dir, UpdateArgs(c)).code, 0);
    ASSERT_EQ(RunBinary(s.dir, {"/SPLIT", "LIB.MCC", "/O", "after"}).code, 0);
    // What each member should come back as, by its name in capitals.
    std::map<std::string, std::string> want;
    for (const auto& [name, bytes] : Snapshot(s.Path("before")))
      want[Capitals(name)] = bytes;
    std::map<std::string, bool> given;
    for (const auto& file : c.files) {
      Library parts = Parse(file.second);
      std::vector<Span> runs = Spans(parts);
      for (const Span& run : runs) {
        std::string member = MemberOf(parts.headers[run.first]);
        if (given[member]) continue;
        given[member] = true;
        // No split writes a damaged name's file.
        if (member == "damaged") continue;
        // A macro file of one run is itself what comes back.
        want[member] = runs.size() == 1 ? file.second
                                        : RunFile(parts, run.first, run.count);
      }
    }
    std::map<std::string, std::string> got;
    for (const auto& [name, bytes] : Snapshot(s.Path("after")))
      got[Capitals(name)] = bytes;
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [member, bytes] : want) {
      ASSERT_TRUE(got.count(member)) << member << " not given back";
      EXPECT_TRUE(got[member] == bytes) << member << " differs";
    }
  }
}

// Under /D the files go once the library stands; the library, even when
// it is named as a file too, stays. No empty line ends it, as under a
// merge's /D.
TEST(UpdateTest, DeletesTheFilesOnceTheLibraryStands) {
  const std::string lib = Of({"EDIT.MAC=100,50", "KEYS.MAC=10"});
  const std::string fresh = MacroFile("NEW.MAC=12,13", 92);
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> given;
    Files after;  // besides LIB.MCC
  };
  const Case cases[] = {
      {"both files", {"/UPDATE", "/D", "LIB.MCC", "edit", "new"},
       {NewEdit(), fresh}, {}},
      {"-d after the files", {"/update", "LIB.MCC", "edit", "new", "-d"},
       {NewEdit(), fresh}, {}},
      {"the library named as a file, and no other",
       {"/UPDATE", "LIB.MCC", "/d", "lib.mcc"}, {lib},
       {{"edit.mac", NewEdit()}, {"new.mac", fresh}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    WriteFile(s.Path("edit.mac"), NewEdit());
    WriteFile(s.Path("new.mac"), fresh);
    Files want = c.after;
    Expected e = Updated(lib, c.given, true);
    want["LIB.MCC"] = e.library;
    RunResult r = RunBinary(s.dir, c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(Differs(Snapshot(s.dir), want), "");
  }
}

// Under /D a run of a member that the files give twice would be lost with
// its file: such an update is refused before anything is written.
TEST(UpdateTest, UnderDAMemberGivenTwiceIsRefused) {
  const std::string lib = Of({"EDIT.MAC=100,50", "KEYS.MAC=10"});
  struct Case {
    const char* label;
    Named files;
    std::string shown;
  };
  const Case cases[] = {
      {"two files", {{"edit", NewEdit()}, {"edit2", MacroFile("EDIT.MAC=5", 97)}},
       "EDIT.MAC"},
      {"two files, in other letters",
       {{"edit", NewEdit()}, {"edit2", MacroFile("edit.mac=5", 98)}},
       "EDIT.MAC"},
      {"a file that holds it twice",
       {{"parts.mcc", Of({"KEYS.MAC=1", "ZED.MAC=2", "KEYS.MAC=3"}, 99)}},
       "KEYS.MAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    UpdateCase layout = {c.label, lib, c.files};
    Lay(s, layout);
    std::vector<std::string> args = UpdateArgs(layout);
    args.insert(args.begin() + 1, "/D");
    ExpectRefused(s, args,
                  Lines({"Updating LIB.MCC"}) + ErrorLine(GivenTwice(c.shown)));
  }
}

// --- /DELETE ------------------------------------------------------------

TEST(DeleteTest, EveryLayoutGivesWhatTheRuleGives) {
  struct Case {
    const char* label;
    std::string lib;
    std::vector<std::string> typed;
    std::vector<std::string> names;  // as the tool takes them
  };
  const Case cases[] = {
      {"the member first", Of({"EDIT.MAC=100,50", "KEYS.MAC=10", "MORE.MAC=7"}),
       {"edit"}, {"EDIT.MAC"}},
      {"the member in the middle",
       Of({"KEYS.MAC=10", "EDIT.MAC=100,50", "MORE.MAC=7"}), {"edit"},
       {"EDIT.MAC"}},
      {"the member last", Of({"KEYS.MAC=10", "MORE.MAC=7", "EDIT.MAC=100,50"}),
       {"Edit.Mac"}, {"EDIT.MAC"}},
      {"the member in two runs", Losing().updated, {"edit"}, {"EDIT.MAC"}},
      {"the member in two cases", Losing().cases, {"edit"}, {"EDIT.MAC"}},
      {"two members", Of({"EDIT.MAC=100,50", "KEYS.MAC=10", "MORE.MAC=7"}),
       {"more", "edit"}, {"MORE.MAC", "EDIT.MAC"}},
      {"runs whose names the split passes over", WithOddNames(), {"keys"},
       {"KEYS.MAC"}},
      {"a library with gaps", WithGaps(), {"keys"}, {"KEYS.MAC"}},
  };
  for (const Case& c : cases) {
    for (Copier copier : kCopiers) {
      SCOPED_TRACE(std::string(c.label) + ", " + CopierName(copier));
      Scratch s;
      WriteFile(s.Path("LIB.MCC"), c.lib);
      std::vector<std::string> args = {"/DELETE", "LIB.MCC"};
      args.insert(args.end(), c.typed.begin(), c.typed.end());
      Expected e = Deleted(c.lib, c.names);
      RunResult r = RunWith(s.dir, args, copier);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out, e.out);
      EXPECT_EQ(Differs(Snapshot(s.dir), {{"LIB.MCC", e.library}}), "");
    }
  }
}

TEST(DeleteTest, DeletingEveryMemberLeavesACountOfNothing) {
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Losing().cases);
  RunResult r = RunBinary(s.dir, {"/delete", "lib.mcc", "keys", "edit", "EDIT"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Lines({"Updating lib.mcc", "Deleting KEYS.MAC",
                          "Deleting EDIT.MAC", ""}));
  EXPECT_EQ(Differs(Snapshot(s.dir), {{"LIB.MCC", std::string(2, '\0')}}), "");
}

// A name that no run has stops the run before anything is written, even
// when the others are there; so does one that only a damaged name spells.
TEST(DeleteTest, ANameThatNoRunHasChangesNothing) {
  const struct {
    const char* label;
    std::vector<std::string> typed;
    const char* missing;
  } cases[] = {
      {"one name", {"nosuch"}, "NOSUCH.MAC"},
      {"after one that is there", {"keys", "zed.txt"}, "ZED.TXT"},
      {"a damaged name's characters", {"damaged"}, "DAMAGED.MAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), WithOddNames());
    std::vector<std::string> args = {"/DELETE", "LIB.MCC"};
    args.insert(args.end(), c.typed.begin(), c.typed.end());
    ExpectRefused(s, args,
                  Lines({"Updating LIB.MCC"}) +
                      ErrorLine(NotInLibrary(c.missing)));
  }
}

// --- Both ---------------------------------------------------------------

// A run that stays must be carried whole: a kept run whose code the
// library does not hold, or a directory shorter than its count, refuses
// both forms. A run that goes may lie anywhere.
TEST(UpdateTest, ALibraryWhoseKeptRunsCannotBeCarriedIsRefused) {
  const std::string past_end =
      Changed(Of({"EDIT.MAC=100,50", "KEYS.MAC=10", "MORE.MAC=7"}),
              [](Library& lib) { SetOffset(lib.headers[2], 2000); });
  const std::string before_bulk =
      Changed(Of({"EDIT.MAC=100,50", "KEYS.MAC=10", "MORE.MAC=7"}),
              [](Library& lib) { SetOffset(lib.headers[2], -4); });
  const std::string short_directory =
      Of({"EDIT.MAC=100,50", "KEYS.MAC=10"}).substr(0, 2 + kHead * 2 + 20);
  const std::string keys = MacroFile("KEYS.MAC=44", 91);
  struct Case {
    const char* label;
    std::string lib;
    std::vector<std::string> args;  // after the library
    bool refused;
  };
  const Case cases[] = {
      {"update, a kept run past the end", past_end, {"/UPDATE", "edit"}, true},
      {"update, a kept run before the bulk", before_bulk, {"/UPDATE", "edit"},
       true},
      {"update, the run past the end replaced", past_end, {"/UPDATE", "keys"},
       false},
      {"update, a directory cut short", short_directory, {"/UPDATE", "keys"},
       true},
      {"delete, a kept run past the end", past_end, {"/DELETE", "edit"}, true},
      {"delete, the run past the end deleted", past_end, {"/DELETE", "keys"},
       false},
      {"delete, a directory cut short", short_directory, {"/DELETE", "edit"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), c.lib);
    WriteFile(s.Path("edit.mac"), NewEdit());
    WriteFile(s.Path("keys.mac"), keys);
    std::vector<std::string> args = {c.args[0], "LIB.MCC", c.args[1]};
    if (c.refused) {
      ExpectRefused(s, args,
                    Lines({"Updating LIB.MCC"}) +
                        ErrorLine(UnableToReadFrom("LIB.MCC")));
      continue;
    }
    RunResult r = RunBinary(s.dir, args);
    EXPECT_EQ(r.code, 0) << r.out;
    Expected e = c.args[0] == "/UPDATE" ? Updated(c.lib, {keys})
                                        : Deleted(c.lib, {"KEYS.MAC"});
    EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), e.library);
  }
}

// What the command names cannot be read or found: the error line after
// the first line, exit status 1, nothing changed.
TEST(UpdateTest, WhatCannotBeReadIsRefused) {
  const std::string lib = Of({"EDIT.MAC=100,50", "KEYS.MAC=10"});
  const std::string outside =
      Changed(MacroFile("KEYS.MAC=4,5", 3),
              [](Library& lib) { SetOffset(lib.headers[1], 100); });
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
  };
  std::vector<std::string> eleven = {"/UPDATE", "LIB.MCC"};
  for (int k = 0; k < 11; k++) eleven.push_back("edit");
  const Case cases[] = {
      {"no such library", {"/UPDATE", "none.mcc", "edit"},
       Lines({"Updating none.mcc"}) + ErrorLine(InputNotFound("none.mcc"))},
      {"no such library to delete from", {"/DELETE", "none.mcc", "edit"},
       Lines({"Updating none.mcc"}) + ErrorLine(InputNotFound("none.mcc"))},
      {"no such file", {"/UPDATE", "LIB.MCC", "edit", "none"},
       Lines({"Updating LIB.MCC"}) + ErrorLine(InputNotFound("NONE.MAC"))},
      {"a read-only library", {"/UPDATE", "RO.MCC", "edit"},
       Lines({"Updating RO.MCC"}) + ErrorLine(InputNotFound("RO.MCC"))},
      {"a file whose code lies outside it", {"/UPDATE", "LIB.MCC", "outside"},
       Lines({"Updating LIB.MCC"}) + ErrorLine(UnableToReadFrom("OUTSIDE.MAC"))},
      {"a file cut short in its headers", {"/UPDATE", "LIB.MCC", "cut"},
       Lines({"Updating LIB.MCC"}) + ErrorLine(UnableToReadFrom("CUT.MAC"))},
      {"eleven files", eleven,
       Lines({"Updating LIB.MCC", kTooManyInputs})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    WriteFile(s.Path("RO.MCC"), lib);
    MakeReadOnly(s.Path("RO.MCC"));
    WriteFile(s.Path("edit.mac"), NewEdit());
    WriteFile(s.Path("outside.mac"), outside);
    WriteFile(s.Path("cut.mac"), NewEdit().substr(0, 2 + kHead + 3));
    ExpectRefused(s, c.args, c.out);
  }
}

// --- When others touch the files ----------------------------------------

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

void SaveAsEditor(const std::string& path, const std::string& bytes) {
  WriteFile(path + ".new", bytes);
  std::error_code ec;
  std::filesystem::rename(path + ".new", path, ec);
  ASSERT_FALSE(ec) << ec.message();
}

// The tool is held in its first member line, its temporary file made and
// every directory read, while another program changes the library or a
// file. The library never takes its place then; whatever the other
// program left stands, and every file stays.
TEST(UpdateMeanwhileTest, ALibraryOrFileChangedMeanwhileIsNeverReplaced) {
  if (!CanStallOutput()) GTEST_SKIP() << "no pipe here can stall the tool";
  const std::string lib = Of({"EDIT.MAC=60000,5000", "KEYS.MAC=10", "BIG.MAC=60000x3"});
  const std::string theirs = Of({"THEIRS.MAC=70,8"}, 400);
  const std::string keys = MacroFile("KEYS.MAC=30000,200", 401);
  struct Case {
    const char* title;
    std::vector<std::string> args;
    void (*act)(const Scratch& s, const std::string& theirs);
    std::set<std::string> messages;
    Files after;  // what the other program left, beside the rest
  };
  const std::string first_line = "Updating LIB.MCC";
  const Case cases[] = {
      {"the library saved over by an editor",
       {"/UPDATE", "LIB.MCC", "keys"},
       [](const Scratch& s, const std::string& t) {
         SaveAsEditor(s.Path("LIB.MCC"), t);
       },
       // The old file, unlinked, is changed too: either look may see it.
       {UnableToRename("LIB.MCC"), UnableToReadFrom("LIB.MCC")},
       {{"LIB.MCC", theirs}}},
      {"the library written over in place",
       {"/UPDATE", "LIB.MCC", "keys"},
       [](const Scratch& s, const std::string& t) {
         WriteFile(s.Path("LIB.MCC"), t);
       },
       {UnableToReadFrom("LIB.MCC")}, {{"LIB.MCC", theirs}}},
      {"the library written over in place, deleting",
       {"/DELETE", "LIB.MCC", "keys"},
       [](const Scratch& s, const std::string& t) {
         WriteFile(s.Path("LIB.MCC"), t);
       },
       {UnableToReadFrom("LIB.MCC")}, {{"LIB.MCC", theirs}}},
      {"the library made read-only",
       {"/DELETE", "LIB.MCC", "edit"},
       [](const Scratch& s, const std::string&) {
         MakeReadOnly(s.Path("LIB.MCC"));
       },
       // The library is both a file read and the place to take, and
       // either look may be the one that sees the change.
       {UnableToRename("LIB.MCC"), UnableToReadFrom("LIB.MCC")}, {}},
      {"a file appended to", {"/UPDATE", "/D", "LIB.MCC", "keys"},
       [](const Scratch& s, const std::string&) {
         WriteFile(s.Path("keys.mac"), ReadFile(s.Path("keys.mac")) + "more");
       },
       {UnableToReadFrom("KEYS.MAC")}, {{"keys.mac", keys + "more"}}},
      {"a file cut short", {"/UPDATE", "/D", "LIB.MCC", "keys"},
       [](const Scratch& s, const std::string&) {
         std::string bytes = ReadFile(s.Path("keys.mac"));
         WriteFile(s.Path("keys.mac"), bytes.substr(0, bytes.size() - 500));
       },
       {UnableToReadFrom("KEYS.MAC")},
       {{"keys.mac", keys.substr(0, keys.size() - 500)}}},
      {"a file saved over by an editor", {"/UPDATE", "/D", "LIB.MCC", "keys"},
       [](const Scratch& s, const std::string& t) {
         SaveAsEditor(s.Path("keys.mac"), t);
       },
       {UnableToReadFrom("KEYS.MAC")}, {{"keys.mac", theirs}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    WriteFile(s.Path("keys.mac"), keys);
    Files want = Snapshot(s.dir);
    for (const auto& [name, bytes] : c.after) want[name] = bytes;
    bool acted = false;
    RunResult r = RunStalledAtOutput(
        s.dir, c.args, Lines({first_line}).size(), [&] {
          acted = WaitFor([&] { return HasTemp(s.dir); });
          c.act(s, theirs);
        });
    EXPECT_TRUE(acted);
    EXPECT_EQ(r.code, 1);
    std::string member = c.args[0] == "/DELETE" ? "Deleting " : "Replacing ";
    std::string named = c.args.back() == "keys" ? "KEYS.MAC" : "EDIT.MAC";
    std::string shown = Lines({first_line, member + named});
    EXPECT_EQ(r.out.substr(0, shown.size()), shown);
    bool expected = false;
    for (const std::string& message : c.messages)
      expected = expected || r.out == shown + ErrorLine(message);
    EXPECT_TRUE(expected) << r.out;
    EXPECT_EQ(Differs(Snapshot(s.dir), want), "");
  }
}

#ifndef _WIN32
// The folder where the second run started by StartSecondUpdate leaves
// its output ("out") and exit status ("code").
std::string g_second_seen;

// Starts `torvax /UPDATE /D lib.mcc y` beside the run that calls it, and
// waits until it waits for a lock on lib.mcc, or has ended. A shell runs
// it, so that no descriptor of the caller's outlives the exec; "code"
// appears only once it is whole.
void StartSecondUpdate() {
  std::string seen = g_second_seen;
  if (fork() == 0) {
    execl("/bin/sh", "sh", "-c",
          "\"$0\" /UPDATE /D lib.mcc y >\"$1/out\"; echo $? >\"$1/c\";"
          " mv \"$1/c\" \"$1/code\"",
          TORVAX_BINARY, seen.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  WaitFor([&] { return LockAwaited("lib.mcc") || Exists(seen + "/code"); });
}

// Two runs update one library: the first has made all its checks and is
// about to put its library in place when the second starts. The second
// waits for the first to end, then finds the library it read replaced and
// stops, deleting nothing: each run's macros are in a library or still in
// their file.
TEST(UpdateMeanwhileTest, TwoRunsOnOneLibraryLoseNoMacro) {
  const std::string lib = Of({"EDIT.MAC=100,50", "KEYS.MAC=10"});
  const std::string x = MacroFile("X.MAC=30,40", 410);
  const std::string y = MacroFile("Y.MAC=50", 411);
  Scratch s, seen, alone;
  for (const Scratch* at : {&s, &alone}) {
    WriteFile(at->Path("lib.mcc"), lib);
    WriteFile(at->Path("x.mac"), x);
    WriteFile(at->Path("y.mac"), y);
  }
  RunResult by_itself = RunBinary(alone.dir, {"/UPDATE", "/D", "lib.mcc", "x"});
  ASSERT_EQ(by_itself.code, 0);
  g_second_seen = seen.dir;
  HostFault at_rename = FaultAt(HostOp::kRename, 1, 0);
  at_rename.meanwhile = StartSecondUpdate;
  RunResult first =
      RunInProcess(s.dir, {"/UPDATE", "/D", "lib.mcc", "x"}, {at_rename});
  ASSERT_TRUE(WaitFor([&] { return Exists(seen.Path("code")); }));
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.out, by_itself.out);
  EXPECT_EQ(ReadFile(seen.Path("code")), "1\n");
  EXPECT_EQ(ReadFile(seen.Path("out")),
            Lines({"Updating lib.mcc"}) + ErrorLine(UnableToRename("lib.mcc")));
  EXPECT_EQ(Differs(Snapshot(s.dir), Snapshot(alone.dir)), "");
}
#endif

// A change that comes after every byte has been copied, just before the
// library is flushed, is still seen: the library never takes its place.
TEST(UpdateMeanwhileTest, AChangeAfterTheCopyIsSeen) {
  const std::string lib = Of({"EDIT.MAC=100,50", "KEYS.MAC=10"});
  struct Case {
    const char* title;
    std::vector<std::string> args;
    void (*act)();
    std::string out;
    Files after;
  };
  const Case cases[] = {
      {"the file appended to", {"/UPDATE", "/D", "LIB.MCC", "edit"},
       [] { WriteFile("edit.mac", ReadFile("edit.mac") + "later"); },
       Lines({"Updating LIB.MCC", "Replacing EDIT.MAC"}) +
           ErrorLine(UnableToReadFrom("EDIT.MAC")),
       {{"LIB.MCC", lib}, {"edit.mac", NewEdit() + "later"}}},
      {"the library appended to", {"/DELETE", "LIB.MCC", "keys"},
       [] { WriteFile("LIB.MCC", ReadFile("LIB.MCC") + "later"); },
       Lines({"Updating LIB.MCC", "Deleting KEYS.MAC"}) +
           ErrorLine(UnableToReadFrom("LIB.MCC")),
       {{"LIB.MCC", lib + "later"}, {"edit.mac", NewEdit()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    WriteFile(s.Path("edit.mac"), NewEdit());
    HostFault before_flush;
    before_flush.op = HostOp::kFlush;
    before_flush.nth = 1;
    before_flush.error = 0;
    before_flush.meanwhile = c.act;
    RunResult r = RunInProcess(s.dir, c.args, {before_flush});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Differs(Snapshot(s.dir), c.after), "");
  }
}

// --- Access -------------------------------------------------------------

// The new library keeps the old one's permission bits, whatever the umask,
// less any bit that a file whose macros it takes in lacks; until it is
// whole, only its owner may open it.
TEST(UpdateAccessTest, TheLibraryKeepsItsPermissionBitsLessTheFiles) {
  if (!HasPermissionBits()) GTEST_SKIP() << "no permission bits here";
  const std::string lib = Of({"EDIT.MAC=100,50", "KEYS.MAC=10"});
  struct Case {
    unsigned lib_mode, file_mode;
    mode_t umask;
    const char* form;
    unsigned after;
  };
  const Case cases[] = {
      {0644, 0600, 022, "/UPDATE", 0600}, {0640, 0644, 077, "/UPDATE", 0640},
      {0666, 0600, 022, "/DELETE", 0666}, {0604, 0644, 077, "/DELETE", 0604},
  };
  for (const Case& c : cases) {
    char title[64];
    snprintf(title, sizeof title, "%s, library %03o, file %03o, umask %03o",
             c.form, c.lib_mode, c.file_mode, static_cast<unsigned>(c.umask));
    SCOPED_TRACE(title);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), lib);
    WriteFile(s.Path("edit.mac"), NewEdit());
    ASSERT_EQ(chmod(s.Path("LIB.MCC").c_str(), c.lib_mode), 0);
    ASSERT_EQ(chmod(s.Path("edit.mac").c_str(), c.file_mode), 0);
    unsigned temp_mode = 07777;
    mode_t old_umask = umask(c.umask);
    RunResult r = RunStalledAtOutput(
        s.dir, {c.form, "LIB.MCC", "edit"}, Lines({"Updating LIB.MCC"}).size(),
        [&] {
          EXPECT_TRUE(WaitFor([&] { return HasTemp(s.dir); }));
          for (const std::string& name : ListDir(s.dir))
            if (IsTempName(name)) temp_mode = ModeOf(s.Path(name));
        });
    umask(old_umask);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(temp_mode, 0600u);
    EXPECT_EQ(ModeOf(s.Path("LIB.MCC")), c.after);
  }
}

// Root updating another user's library leaves it theirs.
// POSIX only: Windows has no uids to hand on.
#ifndef _WIN32
TEST(UpdateAccessTest, TheLibraryKeepsItsOwner) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to update a library of another user";
  constexpr uid_t kNobody = 65534;
  for (const char* form : {"/UPDATE", "/DELETE"}) {
    SCOPED_TRACE(form);
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), Of({"EDIT.MAC=100,50", "KEYS.MAC=10"}));
    WriteFile(s.Path("edit.mac"), NewEdit());
    ASSERT_EQ(chown(s.Path("LIB.MCC").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(s.Path("LIB.MCC").c_str(), 0600), 0);
    RunResult r = RunBinary(s.dir, {form, "LIB.MCC", "edit"});
    EXPECT_EQ(r.code, 0);
    struct stat st;
    ASSERT_EQ(stat(s.Path("LIB.MCC").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}
#endif

}  // namespace
