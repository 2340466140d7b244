// mkmacros as the README tells a user to call it: asked for help it shows
// how to call it and makes no file; called wrongly it says so on standard
// error; called rightly it writes the macro file that the tests' own
// maker makes, and lists it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

TEST(MkmacrosTest, HelpShowsTheUsageAndWritesNothing) {
  const std::vector<std::string> calls[] = {
      {"--help"}, {"-h"}, {"--help", "A.MAC=5"}, {"-h", "-l", "X"},
  };
  for (const auto& args : calls) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Scratch s;
    RunResult r = RunBinary(s.dir, args, MKMACROS_BINARY);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(StartsWith(r.out, "usage: mkmacros")) << r.out;
    EXPECT_NE(r.out.find("mkmacros -l FILE"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ListDir(s.dir), std::vector<std::string>{});
  }
}

TEST(MkmacrosTest, AWrongCallIsRefusedOnStandardError) {
  const std::vector<std::string> calls[] = {
      {}, {"-s", "3"}, {"-l"}, {"F.MAC", "A.MAC"},
      {"-x", "A.MAC=5"}, {"--version2", "A.MAC=5"}, {"--bogus"},
      {"-s", "x", "F.MAC", "A.MAC=5"}, {"-s", "3", "-q", "A.MAC=5"},
  };
  for (const auto& args : calls) {
    std::string call = "mkmacros";
    for (const std::string& a : args) call += " " + a;
    SCOPED_TRACE(call);
    Scratch s;
    RunResult r = RunBinary(s.dir, args, MKMACROS_BINARY);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(ListDir(s.dir), std::vector<std::string>{});
  }
}

// --version answers and writes nothing; a file whose name begins with
// "-" is made after "--".
TEST(MkmacrosTest, AnswersItsVersionAndTakesADashedNameAfterTwoDashes) {
  Scratch s;
  RunResult r = RunBinary(s.dir, {"--version"}, MKMACROS_BINARY);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(StartsWith(r.out, "mkmacros (torvax) ")) << r.out;
  EXPECT_EQ(ListDir(s.dir), std::vector<std::string>{});
  r = RunBinary(s.dir, {"--", "-x", "A.MAC=5"}, MKMACROS_BINARY);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ListDir(s.dir), std::vector<std::string>{"-x"});
}

TEST(MkmacrosTest, WritesTheFileItIsAskedForAndListsIt) {
  Scratch s;
  RunResult made =
      RunBinary(s.dir, {"-s", "7", "F.MAC", "A.MAC=3,5", "B.MAC=2x2"},
                MKMACROS_BINARY);
  EXPECT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(ListDir(s.dir), std::vector<std::string>{"F.MAC"});
  EXPECT_EQ(ReadFile(s.Path("F.MAC")),
            MakeMacroFile(Specs({"A.MAC=3,5", "B.MAC=2x2"}), 7));
  RunResult listed = RunBinary(s.dir, {"-l", "F.MAC"}, MKMACROS_BINARY);
  EXPECT_EQ(listed.code, 0) << listed.err;
  // The listing in text mode may end its lines with CR LF on Windows.
  std::string text;
  for (char c : listed.out)
    if (c != '\r') text += c;
  EXPECT_EQ(text, FormatListing("F.MAC", ReadListing(s.Path("F.MAC"))));
}

}  // namespace
