// Checking a library against the rules of a well-formed one: a line
// saying it is sound, or a line for each fault naming the header by its
// number and name, and a status that a script can test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "layout.h"

namespace {

// A.MAC with macros of 10 and 20 bytes, then B.MAC with one of 30: headers
// 1 and 2 are A's, header 3 is B's, and the bulk holds 60 bytes.
std::string Base() {
  // The sizes fix the offsets the cases below count on: A's macros lie at 0 to 9 and 10 to 29, B's
  // at 30 to 59.
  return Merged({MacroFile("A.MAC=10,20", 1), MacroFile("B.MAC=30", 2)});
}

// Parses a new copy of the sound library, lets `change` edit it in memory and builds the bytes
// again. No edit carries over to another case, so the faults reported come from that edit alone.
std::string Changed(const std::function<void(Library&)>& change) {
  Library lib = Parse(Base());
  change(lib);
  return Build(lib);
}

TEST(CheckTest, FindsSoundFilesSound) {
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Base());
  WriteFile(s.Path("a.mac"), MacroFile("A.MAC=10,20", 1));
  // Two zero bytes are a whole library, a count of 0 with no headers and no bulk, and so sound
  // rather than too short.
  WriteFile(s.Path("EMPTY.MCC"), std::string(2, '\0'));
  WriteFile(s.Path("NONE.MAC"), MacroFile("N.MAC=0,0", 3));
  // A check has to manage with a library it may only read.
  MakeReadOnly(s.Path("LIB.MCC"));
  // Taken once the files and the read-only mark are in place, so that the comparison at the end
  // sees only what the run itself did.
  Files before = Snapshot(s.dir);
  // Two of the names differ in case from the files on the disk, and the report must repeat them as
  // typed here.
  RunResult r = RunBinary(
      s.dir, {"/check", "lib.mcc", "A.MAC", "EMPTY.MCC", "NONE.MAC"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            Lines({"lib.mcc: sound, 2 files, 3 macros, 60 bytes of code",
                   "A.MAC: sound, 1 file, 2 macros, 30 bytes of code",
                   "EMPTY.MCC: sound, 0 files, 0 macros, 0 bytes of code",
                   "NONE.MAC: sound, 1 file, 2 macros, 0 bytes of code"}));
  EXPECT_EQ(Snapshot(s.dir), before);
}

TEST(CheckTest, NamesEveryFault) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> faults;  // after "LIB.MCC: "
  };
  const std::string base = Base();
  // Faults are listed in the order they are printed. A count is two bytes, low byte first, and
  // strings holding a zero byte are given their length, since a plain literal would end at it.
  // With header 1 moved to offset -1, its 10 bytes reach only to byte 8; header 2 starts at 10,
  // which leaves byte 9 to nobody.
  const std::vector<Case> cases = {
      {"no bytes", "", {"too short to hold its count of headers"}},
      {"one byte", std::string(1, '\3'),
       {"too short to hold its count of headers"}},
      {"a directory cut short", base.substr(0, 2 + 2 * kHead + 40),
       {"holds 2 of its 3 headers"}},
      {"a count and no header", std::string("\3\0", 2),
       {"holds 0 of its 3 headers"}},
      {"a count of one and no header", std::string("\1\0", 2),
       {"holds 0 of its 1 header"}},
      {"code past the end", base.substr(0, base.size() - 5),
       {"header 3 (B.MAC): its code, 30 bytes at offset 30, lies outside the "
        "bulk of 55 bytes"}},
      {"one byte of code and no bulk",
       MacroFile("A.MAC=1", 4).substr(0, 2 + kHead),
       {"header 1 (A.MAC): its code, 1 byte at offset 0, lies outside the "
        "bulk of 0 bytes"}},
      {"one byte of code past a bulk of one byte",
       MacroFile("A.MAC=1,1", 5).substr(0, 2 + 2 * kHead + 1),
       {"header 2 (A.MAC): its code, 1 byte at offset 1, lies outside the "
        "bulk of 1 byte"}},
      {"an offset before the bulk",
       Changed([](Library& l) { SetOffset(l.headers[0], -1); }),
       {"header 1 (A.MAC): its file's code starts at -1, not at 0",
        "header 1 (A.MAC): its code, 10 bytes at offset -1, lies outside the "
        "bulk of 60 bytes",
        "bulk bytes 9 to 9 belong to no macro"}},
      {"a name of length 13",
       Changed([](Library& l) { SetName(l.headers[2], 13, "ABCDEFGH.MAC"); }),
       {"header 3 (ABCDEFGH.MAC): its name's length byte is 13, more than 12"}},
      {"an empty name",
       Changed([](Library& l) { SetName(l.headers[2], 0, ""); }),
       {"header 3 (\"\"): its name is empty"}},
      {"a hostile name",
       Changed([](Library& l) { SetName(l.headers[2], 7, "..\\\x1b[2J"); }),
       {"header 3 (..\\\\\\x1b[2J): its name is not a plain file name"}},
      {"a name with a control byte and nothing else amiss",
       Changed([](Library& l) { SetName(l.headers[2], 6, "\x1b]0;X\x07"); }),
       {"header 3 (\\x1b]0;X\\x07): its name is not a plain file name"}},
      {"a name that has a run already",
       Changed([](Library& l) { SetName(l.headers[0], 5, "B.MAC"); }),
       {"header 3 (B.MAC): its file has a run already, from header 1"}},
      {"names that differ only in case",
       Changed([](Library& l) { SetName(l.headers[1], 5, "a.mac"); }),
       {"header 2 (a.mac): its name differs only in case from header 1's, "
        "A.MAC"}},
      {"offsets out of order within a run",
       Changed([](Library& l) {
         // A's two macros change places: header 1 takes bytes 20 to 29 and header 2 bytes 0 to 19.
         // Bytes 0 to 29 stay covered and B still starts at 30, so only the order is at fault and
         // no gap is reported.
         SetOffset(l.headers[0], 20);
         SetOffset(l.headers[1], 0);
         SetSize(l.headers[0], 10);
         SetSize(l.headers[1], 20);
       }),
       {"header 1 (A.MAC): its file's code starts at 20, not at 0",
        "header 2 (A.MAC): its bulk offset 0 is below the previous header's "
        "20"}},
      {"runs in the wrong order",
       Changed([](Library& l) {
         // The two files change places whole: A takes bytes 30 to 59 and B bytes 0 to 29. The
         // start expected of B is 60, where A's code now ends, not the 30 that A's sizes add up
         // to.
         SetOffset(l.headers[0], 30);
         SetOffset(l.headers[1], 40);
         SetOffset(l.headers[2], 0);
       }),
       {"header 1 (A.MAC): its file's code starts at 30, not at 0",
        "header 3 (B.MAC): its file's code starts at 0, not at 60"}},
      {"a gap between the files",
       Changed([](Library& l) {
         SetOffset(l.headers[2], 35);
         // Five more bytes of bulk make 65, just enough for B's 30 bytes at offset 35. Without
         // them its code would also lie outside the bulk, a fault this case does not list.
         l.bulk += "12345";
       }),
       {"header 3 (B.MAC): its file's code starts at 35, not at 30",
        "bulk bytes 30 to 34 belong to no macro"}},
      {"a gap within a file",
       Changed([](Library& l) { SetSize(l.headers[0], 4); }),
       {"bulk bytes 4 to 9 belong to no macro"}},
      {"bytes after the last macro", base + "xyz",
       {"bulk bytes 60 to 62 belong to no macro"}},
      {"a count of 0 and bytes after it", std::string("\0\0abc", 5),
       {"bulk bytes 0 to 2 belong to no macro"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A folder of its own for each case, so no library is left over from the one before.
    Scratch s;
    WriteFile(s.Path("LIB.MCC"), c.bytes);
    RunResult r = RunBinary(s.dir, {"/CHECK", "LIB.MCC"});
    EXPECT_EQ(r.code, 1);
    std::string want;
    // The whole output is compared, so a fault too many, one missing or two in the wrong order
    // fails the case.
    for (const std::string& fault : c.faults)
      want += Lines({"LIB.MCC: " + fault});
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), c.bytes);
  }
}

// The two ways a library comes to lose macros in a split without a word.
TEST(CheckTest, FindsTheFaultsThatLoseMacros) {
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Losing().updated);
  WriteFile(s.Path("CASES.MCC"), Losing().cases);
  // The faults of both libraries must show in one run, so a faulty first library may not end the
  // check.
  RunResult r = RunBinary(s.dir, {"/CHECK", "lib.mcc", "CASES.MCC"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(
      r.out,
      Lines({"lib.mcc: header 4 (EDIT.MAC): its file has a run already, "
             "from header 1",
             "CASES.MCC: header 3 (edit.mac): its name differs only in case "
             "from header 1's, EDIT.MAC",
             "CASES.MCC: header 5 (EDIT.MAC): its file has a run already, "
             "from header 1"}));
}

TEST(CheckTest, NamesTheFilesItCannotRead) {
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Base());
  // A folder under a library's name is there but cannot be read as a file, so it must get another
  // message than the missing one.
  MakeDir(s.Path("DIR.MCC"));
  RunResult r =
      RunBinary(s.dir, {"/CHECK", "missing.mcc", "DIR.MCC", "LIB.MCC"});
  // The sound library that comes last does not bring the status back to 0.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, ErrorLine("Input file missing.mcc not found") +
                       ErrorLine("Unable to read from DIR.MCC") +
                       Lines({"LIB.MCC: sound, 2 files, 3 macros, 60 bytes "
                              "of code"}));
}

}  // namespace
