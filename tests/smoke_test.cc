#include <gtest/gtest.h>

#include "harness.h"
#include "macrogen.h"

namespace {

// A merge and a split of its result give back both inputs, by the binary
// and by the entry run in process alike.
TEST(SmokeTest, MergeThenSplitGivesTheInputsBack) {
  Scratch s;
  std::vector<MacroSpec> a, b;
  ASSERT_TRUE(ParseRun("A.MAC=100,50", &a));
  ASSERT_TRUE(ParseRun("B.MAC=10,20,30", &b));
  WriteFile(s.Path("a.mac"), MakeMacroFile(a, 1));
  WriteFile(s.Path("b.mac"), MakeMacroFile(b, 2));
  RunResult merged = RunBinary(s.dir, {"/O", "lib.mcc", "a", "b"});
  EXPECT_TRUE(merged.exited);
  EXPECT_EQ(merged.code, 0);
  EXPECT_EQ(merged.out, Lines({"Merging headers of A.MAC", "Merging headers of B.MAC",
                               "Merging bulk of A.MAC", "Merging bulk of B.MAC", ""}));
  ASSERT_TRUE(Exists(s.Path("LIB.MCC")));

  Scratch t;
  WriteFile(t.Path("LIB.MCC"), ReadFile(s.Path("LIB.MCC")));
  RunResult split = RunInProcess(t.dir, {"/split", "LIB.MCC"});
  EXPECT_EQ(split.code, 0);
  EXPECT_EQ(split.out, Lines({"Splitting LIB.MCC", "Writing A.MAC", "Writing B.MAC"}));
  EXPECT_EQ(ReadFile(t.Path("A.MAC")), MakeMacroFile(a, 1));
  EXPECT_EQ(ReadFile(t.Path("B.MAC")), MakeMacroFile(b, 2));
}

}  // namespace
