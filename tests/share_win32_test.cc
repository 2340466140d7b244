// While a merge reads its inputs on Windows, others may read them but
// neither delete nor rename them, and what they write never reaches a
// library. The attempts come through the
// test seam as the library's first bytes are written, from inside the run
// itself, which is as far as the system's sharing rules are concerned
// another opener of the file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "macrogen.h"

namespace {

// What another program tries on input B.MAC; each attempt that gets
// through leaves its mark, which the test then finds.
void TryToChangeB() {
  DeleteFileA("B.MAC");
  MoveFileA("B.MAC", "MOVED.MAC");
  if (FILE* f = std::fopen("B.MAC", "ab")) {
    std::fputs("appended", f);
    std::fclose(f);
  }
  if (FILE* f = std::fopen("B.MAC", "rb")) {
    // A reader is let in, and reads the file as it is.
    char c = 0;
    if (std::fread(&c, 1, 1, f) == 1) {
      if (FILE* mark = std::fopen("READ.TXT", "wb")) std::fclose(mark);
    }
    std::fclose(f);
  }
}

// Deleting and renaming are refused outright. A write is refused by the
// lock on Windows; wine does not enforce such locks, and there the tool
// finds the input changed and stops before the library takes any name.
TEST(ShareTest, AnInputCanBeReadButNotChangedWhileTheMergeWorks) {
  std::string a = MakeMacroFile(Specs({"A.MAC=60,40"}), 1);
  std::string b = MakeMacroFile(Specs({"B.MAC=10,15,25"}), 2);
  Scratch s;
  WriteFile(s.Path("A.MAC"), a);
  WriteFile(s.Path("B.MAC"), b);
  HostFault first_write;
  first_write.op = HostOp::kWrite;
  first_write.nth = 1;
  first_write.error = 0;
  first_write.meanwhile = TryToChangeB;
  RunResult r = RunInProcess(s.dir, {"/O", "lib.mcc", "a", "b"}, {first_write});
  EXPECT_EQ(ReadFile(s.Path("A.MAC")), a);
  EXPECT_TRUE(Exists(s.Path("READ.TXT")));
  std::string lines = "Merging headers of A.MAC\r\nMerging headers of B.MAC\r\n"
                      "Merging bulk of A.MAC\r\nMerging bulk of B.MAC\r\n";
  if (ReadFile(s.Path("B.MAC")) == b) {
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, lines + "\r\n");
    EXPECT_EQ(ListDir(s.dir),
              (std::vector<std::string>{"A.MAC", "B.MAC", "LIB.MCC", "READ.TXT"}));
  } else {
    EXPECT_EQ(ReadFile(s.Path("B.MAC")), b + "appended");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, lines + ErrorLine("Unable to read from B.MAC"));
    EXPECT_EQ(ListDir(s.dir),
              (std::vector<std::string>{"A.MAC", "B.MAC", "READ.TXT"}));
  }
}

}  // namespace
