#include "main/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "main/entry.h"
#include "support/messages.h"

namespace {

using Args = std::vector<std::string>;

struct LineCase {
  const char* why;
  Args args;
  Job job;
  Args inputs;
  std::string out_name;
  bool delete_inputs;
  bool too_many;
};

const LineCase kLineCases[] = {
    {"no parameters", {}, Job::kUsage, {}, "", false, false},
    {"one name alone", {"a"}, Job::kUsage, {}, "", false, false},
    {"a split alone", {"/SPLIT"}, Job::kUsage, {}, "", false, false},
    {"switches only", {"/D", "/D"}, Job::kUsage, {}, "", true, false},
    {"an output name only", {"/O", "x"}, Job::kUsage, {}, "X", false, false},
    {"two plain names", {"a", "b"}, Job::kMerge, {"A.MAC", "B.MAC"}, "",
     false, false},
    {"one input is enough", {"/D", "a"}, Job::kMerge, {"A.MAC"}, "", true,
     false},
    {"every form of the delete switch",
     {"a", "/D", "-D", "/d", "-d"}, Job::kMerge, {"A.MAC"}, "", true, false},
    {"look-alikes of switches are names",
     {"-O", "/DX", "/d.", "/", "--D"}, Job::kMerge,
     {"-O.MAC", "/DX.MAC", "/D..MAC", "/.MAC", "--D.MAC"}, "", false, false},
    {"a later split switch is a name", {"a", "/split"}, Job::kMerge,
     {"A.MAC", "/SPLIT.MAC"}, "", false, false},
    {"extensions kept, a lone dot is none", {"a.txt", "b."}, Job::kMerge,
     {"A.TXT", "B..MAC"}, "", false, false},
    {"only the first dot starts the extension", {"v1.2", "x.y.mac"},
     Job::kMerge, {"V1.2", "X.Y.MAC"}, "", false, false},
    {"names in folders", {"sub\\deep.d\\edit", "c:x"}, Job::kMerge,
     {"SUB\\DEEP.D\\EDIT.MAC", "C:X.MAC"}, "", false, false},
    {"output before the inputs", {"/O", "out.mcc", "a"}, Job::kMerge,
     {"A.MAC"}, "OUT.MCC", false, false},
    {"lower-case output switch", {"a", "/o", "lib"}, Job::kMerge, {"A.MAC"},
     "LIB", false, false},
    {"the output name is taken as it is, switch or not",
     {"/O", "/D", "a"}, Job::kMerge, {"A.MAC"}, "/D", false, false},
    {"output named like the output switch", {"/O", "/O", "a"}, Job::kMerge,
     {"A.MAC"}, "/O", false, false},
    {"a later output replaces an earlier one",
     {"/O", "one", "a", "/O", "two"}, Job::kMerge, {"A.MAC"}, "TWO", false,
     false},
    {"output switch last gives no name", {"a", "b", "/O"}, Job::kMerge,
     {"A.MAC", "B.MAC"}, "", false, false},
    {"output switch last discards an earlier name",
     {"/O", "lib.mcc", "a", "/O"}, Job::kMerge, {"A.MAC"}, "", false, false},
    {"ten inputs fit",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "/O", "x"},
     Job::kMerge,
     {"1.MAC", "2.MAC", "3.MAC", "4.MAC", "5.MAC", "6.MAC", "7.MAC", "8.MAC",
      "9.MAC", "10.MAC"},
     "X", false, false},
    {"an eleventh input, and nothing after it looked at",
     {"/D", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "/O",
      "x", "12"},
     Job::kMerge,
     {"1.MAC", "2.MAC", "3.MAC", "4.MAC", "5.MAC", "6.MAC", "7.MAC", "8.MAC",
      "9.MAC", "10.MAC"},
     "", true, true},
    {"switches after the eleventh are not seen",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "-d"},
     Job::kMerge,
     {"1.MAC", "2.MAC", "3.MAC", "4.MAC", "5.MAC", "6.MAC", "7.MAC", "8.MAC",
      "9.MAC", "10.MAC"},
     "", false, true},
};

TEST(CmdlineTest, ReadsSwitchesAndInputNames) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.why);
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.job, c.job);
    EXPECT_EQ(line.inputs, c.inputs);
    EXPECT_EQ(line.out_name, c.out_name);
    EXPECT_EQ(line.delete_inputs, c.delete_inputs);
    EXPECT_EQ(line.too_many, c.too_many);
  }
}

// A split is asked for by the first parameter alone, in any case, and the
// library's name is used exactly as it was typed.
TEST(CmdlineTest, SplitTakesTheLibraryNameAsTyped) {
  struct {
    Args args;
    const char* lib;
  } cases[] = {
      {{"/SPLIT", "lib.mcc"}, "lib.mcc"},
      {{"/split", "Sub\\Lib.Mcc"}, "Sub\\Lib.Mcc"},
      {{"/sPlIt", "noext"}, "noext"},
      {{"/SPLIT", "/O"}, "/O"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.job, Job::kSplit);
    EXPECT_EQ(line.lib_name, c.lib);
    EXPECT_TRUE(line.inputs.empty());
    EXPECT_FALSE(line.delete_inputs);
  }
  // Anything but the whole word is a merge input.
  for (const char* first : {"/SPLITX", "-SPLIT", "SPLIT", "/SPLIT."}) {
    SCOPED_TRACE(first);
    CommandLine line = ParseCommandLine({first, "lib.mcc"});
    EXPECT_EQ(line.job, Job::kMerge);
    EXPECT_TRUE(line.lib_name.empty());
    EXPECT_EQ(line.inputs.size(), 2u);
  }
}

// A name is upper-cased letter by letter and never shortened; other bytes
// pass through as they are.
TEST(CmdlineTest, InputNamesKeepEveryByte) {
  std::string long_name(200, 'q');
  EXPECT_EQ(InputName(long_name), std::string(200, 'Q') + ".MAC");
  EXPECT_EQ(InputName("\xe4rger.mac"), "\xe4RGER.MAC");
  EXPECT_EQ(InputName(""), ".MAC");
}

// The forms that look inside a library, and a split of chosen files into
// a chosen folder: each is asked for by its first parameter alone, in any
// case; after it, "/O" is the only switch a split knows.
TEST(CmdlineTest, ReadsTheFormsThatLookInsideALibrary) {
  struct Case {
    const char* why;
    Args args;
    Job job;
    Args libs;
    std::string lib_name;
    std::string folder;
    Args members;
  };
  const Case cases[] = {
      {"a list", {"/LIST", "a.mcc"}, Job::kList, {"a.mcc"}, "", "", {}},
      {"a check of several, names as typed", {"/check", "A.mcc", "sub\\b"},
       Job::kCheck, {"A.mcc", "sub\\b"}, "", "", {}},
      {"switches are names to a list", {"/List", "/O", "/D", "/SPLIT"},
       Job::kList, {"/O", "/D", "/SPLIT"}, "", "", {}},
      {"a list alone", {"/LIST"}, Job::kUsage, {}, "", "", {}},
      {"a check alone", {"/CHECK"}, Job::kUsage, {}, "", "", {}},
      {"a split of named files", {"/SPLIT", "Lib.Mcc", "edit", "keys.txt"},
       Job::kSplit, {}, "Lib.Mcc", "", {"EDIT.MAC", "KEYS.TXT"}},
      {"a split into a folder", {"/split", "lib", "/o", "Out\\Dir"},
       Job::kSplit, {}, "lib", "Out\\Dir", {}},
      {"the folder may come after the names",
       {"/SPLIT", "lib", "a.", "/O", "x", "b"}, Job::kSplit, {}, "lib", "x",
       {"A..MAC", "B.MAC"}},
      {"the word after /O is the folder, whatever it is",
       {"/SPLIT", "lib", "/O", "/O", "/D"}, Job::kSplit, {}, "lib", "/O",
       {"/D.MAC"}},
      {"a later /O replaces an earlier, and /O last gives none",
       {"/SPLIT", "lib", "/O", "one", "a", "/O"}, Job::kSplit, {}, "lib", "",
       {"A.MAC"}},
      {"a library called like a switch", {"/SPLIT", "/O", "x"}, Job::kSplit,
       {}, "/O", "", {"X.MAC"}},
      {"a later list or check is an input name", {"a", "/list", "/CHECK"},
       Job::kMerge, {}, "", "", {}},
      {"look-alikes are merge inputs", {"/LISTS", "lib", "-CHECK"},
       Job::kMerge, {}, "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.job, c.job);
    EXPECT_EQ(line.libs, c.libs);
    EXPECT_EQ(line.lib_name, c.lib_name);
    EXPECT_EQ(line.folder, c.folder);
    EXPECT_EQ(line.members, c.members);
    if (c.job == Job::kMerge) {
      EXPECT_EQ(line.inputs.size(), c.args.size());
    }
  }
  // Merge inputs are named as before, whatever comes first.
  EXPECT_EQ(ParseCommandLine({"a", "/list"}).inputs,
            (Args{"A.MAC", "/LIST.MAC"}));
  EXPECT_EQ(ParseCommandLine({"/LISTS", "-check"}).inputs,
            (Args{"/LISTS.MAC", "-CHECK.MAC"}));
}

// The usage screen fits a console of 80 columns, in plain ASCII, and
// every line past the heading is empty, a form ("  To merge:  TORVAX
// ..." in the first ten, "    TORVAX ..." in the list after "  More
// forms:") or a line that explains it, set 7 blanks in.
TEST(CmdlineTest, TheUsageScreenKeepsOneLayout) {
  int line_number = 0;
  for (const std::string line : kUsageLines) {
    SCOPED_TRACE(line);
    ++line_number;
    EXPECT_LE(line.size(), 80u);
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
    if (line_number <= 2 || line.empty()) continue;
    const bool form = (line.rfind("  To ", 0) == 0 &&
                       line.find(":  TORVAX ") != std::string::npos) ||
                      line.rfind("    TORVAX /", 0) == 0 ||
                      line == "  More forms:";
    const bool explains = line.size() > 7 && line.rfind("       ", 0) == 0 &&
                          line[7] != ' ';
    EXPECT_TRUE(form || explains);
  }
}

// An empty name after "/O" names no folder, and the split refuses it;
// "/O" last, with no name after it, leaves the files beside the library.
TEST(CmdlineTest, TellsAnEmptyFolderNameFromNone) {
  struct {
    Args args;
    bool empty_folder;
    const char* folder;
  } cases[] = {
      {{"/SPLIT", "lib", "/O", ""}, true, ""},
      {{"/SPLIT", "lib", "/O", "", "a"}, true, ""},
      {{"/SPLIT", "lib", "/O", "out", "/O", ""}, true, ""},
      {{"/SPLIT", "lib", "/O", "", "/O", "out"}, false, "out"},
      {{"/SPLIT", "lib", "/O", "", "/O"}, false, ""},
      {{"/SPLIT", "lib", "/O"}, false, ""},
      {{"/SPLIT", "lib", "a"}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.job, Job::kSplit);
    EXPECT_EQ(line.empty_folder, c.empty_folder);
    EXPECT_EQ(line.folder, c.folder);
  }
}

// /UPDATE and /DELETE are asked for by the first parameter alone, in any
// case. The library is named as typed; an update's files are named as a
// merge's inputs are, ten at most, with "/D" anywhere; a delete's names
// as a split's chosen files are, and "/D" is one of them.
TEST(CmdlineTest, ReadsTheFormsThatUpdateALibrary) {
  struct Case {
    const char* why;
    Args args;
    Job job;
    std::string lib_name;
    Args inputs;
    Args members;
    bool delete_inputs;
    bool too_many;
  };
  Args eleven = {"/UPDATE", "lib"};
  Args ten;
  for (int k = 1; k <= 11; k++) {
    eleven.push_back(std::to_string(k));
    if (k <= 10) ten.push_back(std::to_string(k) + ".MAC");
  }
  eleven.push_back("/D");
  const Case cases[] = {
      {"an update", {"/UPDATE", "lib.mcc", "edit"}, Job::kUpdate, "lib.mcc",
       {"EDIT.MAC"}, {}, false, false},
      {"names as typed and as a merge takes them",
       {"/update", "Sub\\Lib.Mcc", "a", "b.txt"}, Job::kUpdate, "Sub\\Lib.Mcc",
       {"A.MAC", "B.TXT"}, {}, false, false},
      {"/D before the library", {"/UPDATE", "/D", "lib", "a"}, Job::kUpdate,
       "lib", {"A.MAC"}, {}, true, false},
      {"-d after the files", {"/Update", "lib", "a", "-d"}, Job::kUpdate, "lib",
       {"A.MAC"}, {}, true, false},
      {"/O is a file's name", {"/UPDATE", "lib", "/O", "x"}, Job::kUpdate,
       "lib", {"/O.MAC", "X.MAC"}, {}, false, false},
      {"eleven files, and nothing after them looked at", eleven, Job::kUpdate,
       "lib", ten, {}, false, true},
      {"an update without files", {"/UPDATE", "lib"}, Job::kUsage, "lib", {},
       {}, false, false},
      {"an update with /D alone", {"/UPDATE", "/D", "lib"}, Job::kUsage, "lib",
       {}, {}, true, false},
      {"a delete", {"/DELETE", "Lib.Mcc", "edit", "keys.txt"}, Job::kDelete,
       "Lib.Mcc", {}, {"EDIT.MAC", "KEYS.TXT"}, false, false},
      {"/D is a name to a delete", {"/delete", "/D", "a", "/D"}, Job::kDelete,
       "/D", {}, {"A.MAC", "/D.MAC"}, false, false},
      {"a delete without names", {"/DELETE", "lib"}, Job::kUsage, "lib", {},
       {}, false, false},
      {"a later /UPDATE is a merge input", {"a", "/UPDATE"}, Job::kMerge, "",
       {"A.MAC", "/UPDATE.MAC"}, {}, false, false},
      {"look-alikes are merge inputs", {"/UPDATES", "lib"}, Job::kMerge, "",
       {"/UPDATES.MAC", "LIB.MAC"}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.job, c.job);
    EXPECT_EQ(line.lib_name, c.lib_name);
    EXPECT_EQ(line.inputs, c.inputs);
    EXPECT_EQ(line.members, c.members);
    EXPECT_EQ(line.delete_inputs, c.delete_inputs);
    EXPECT_EQ(line.too_many, c.too_many);
  }
}

// A program may be started with no parameters at all, not even its own
// name; that is the usage screen like any other short command line.
TEST(CmdlineTest, AnEmptyParameterListShowsTheUsage) {
  if (!DeathTestsSeeOutput()) GTEST_SKIP() << "death tests read no output here";
  char* argv[] = {nullptr};
  // The screen is sent where the death test can see it.
  EXPECT_EXIT((SendOutputToError(), ToolMain(0, argv)), testing::ExitedWithCode(0),
              "USAGE:\r\n\r\n  To merge:");
}

}  // namespace
