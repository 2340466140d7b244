// The made-up macro files and libraries of layout.h, from macrogen and the
// built tool.
#include <gtest/gtest.h>

#include "harness.h"
#include "layout.h"
#include "macrogen.h"

std::string MacroFile(const std::string& run, uint32_t seed) {
  std::vector<MacroSpec> macros;
  // A malformed run only records a failure here; execution goes on and builds a file from whatever
  // was parsed.
  EXPECT_TRUE(ParseRun(run, &macros)) << run;
  return MakeMacroFile(macros, seed);
}

std::string Code(size_t size, uint32_t seed) {
  std::string code;
  // Each pass adds 65535 bytes, cut free of the count and the single header, under the next seed.
  // A size of 70000 takes two passes, and size 0 gives an empty string.
  while (code.size() < size)
    code += MacroFile("Q=65535", seed++).substr(2 + kHead);
  return code.substr(0, size);
}

const LosingLibraries& Losing() {
  // Built on the first call and shared afterwards, so a failed expectation inside shows up only in
  // the test that called first.
  static const LosingLibraries made = [] {
    LosingLibraries libs;
    Scratch s;
    MakeDir(s.Path("new"));
    WriteFile(s.Path("edit.mac"), MacroFile("EDIT.MAC=100,50", 1));
    WriteFile(s.Path("keys.mac"), MacroFile("KEYS.MAC=10", 2));
    WriteFile(s.Path("new/edit.mac"), MacroFile("EDIT.MAC=70", 3));
    EXPECT_EQ(RunBinary(s.dir, {"/O", "lib.mcc", "edit", "keys"}).code, 0);
    // Needs the library from the run above, and brings in a second EDIT.MAC with one macro instead
    // of two.
    EXPECT_EQ(RunBinary(s.dir, {"lib.mcc", "new\\edit"}).code, 0);
    libs.updated = ReadFile(s.Path("LIB.MCC"));
    std::vector<std::string> files;
    uint32_t seed = 4;
    for (const char* run :
         {"EDIT.MAC=5,6", "edit.mac=7", "KEYS.MAC=8", "EDIT.MAC=9"})
      files.push_back(MacroFile(run, seed++));
    libs.cases = Merged(files);
    return libs;
  }();
  return made;
}
