// A merge and then a split give back every macro file that went in, byte
// for byte, over many generated shapes of input: one to ten inputs, macro
// files and libraries of several runs, no macros up to a few hundred,
// code of every size up to the largest a header can describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "layout.h"
#include "macrogen.h"

namespace {

constexpr uint32_t kCases = 40;

// A fixed sequence of numbers, so that every run of the test sees the
// same shapes and a failing one can be named by its case number.
struct Dice {
  uint64_t state;
  uint32_t Next() {
    state += 0x9e3779b97f4a7c15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Characters that a plain file name may hold on every host the tool runs
// on, letters in both cases and a few bytes above 127 (letters of the OEM
// code page on Windows).
const std::string kNameChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    "._-$~!#%&()+,;=[]{}' \xe4\xf6\xfc\xff";

std::string Folded(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// A name of 1 to 12 characters that no other run of the case answers
// to, in any case; the split finds names regardless of case.
std::string FreshName(Dice& dice, std::vector<std::string>& taken) {
  for (;;) {
    size_t length = 1 + dice.Below(12);
    if (dice.Below(4) == 0) length = 12;
    std::string name;
    for (size_t i = 0; i < length; i++)
      name += kNameChars[dice.Below(static_cast<uint32_t>(kNameChars.size()))];
    std::string folded = Folded(name);
    if (name == "." || name == ".." || folded == "LIB.MCC") continue;
    // Windows drops a last dot or blank, and keeps names such as NUL and
    // COM1.TXT for its devices.
    if (name.back() == '.' || name.back() == ' ') continue;
    std::string base = folded.substr(0, folded.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
        (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9'))
      continue;
    if (std::find(taken.begin(), taken.end(), folded) != taken.end()) continue;
    taken.push_back(folded);
    return name;
  }
}

// Mostly small code, with sizes at and around the copy's chunk and the
// largest a header holds turning up often enough to matter.
uint32_t CodeSize(Dice& dice, uint64_t& budget) {
  static const uint32_t kEdges[] = {0, 1, 32767, 32768, 32769, 65534, 65535};
  uint32_t roll = dice.Below(10);
  uint32_t size = roll < 5   ? dice.Below(65)
                  : roll < 7 ? dice.Below(2000)
                  : roll < 9 ? kEdges[dice.Below(7)]
                             : dice.Below(65536);
  if (size > budget) size = dice.Below(65);
  budget -= std::min<uint64_t>(budget, size);
  return size;
}

// One run of a macro file: the name its headers carry and their number.
struct RunShape {
  std::string name;
  std::vector<MacroSpec> macros;
};

struct Input {
  std::vector<RunShape> runs;  // none, one, or several
  std::string junk;            // bytes after the count of an empty input
  uint32_t seed = 0;
  std::string bytes;
};

std::vector<Input> MakeShape(Dice& dice) {
  std::vector<Input> inputs(1 + dice.Below(10));
  std::vector<std::string> taken;
  uint32_t headers_left = dice.Below(3) == 0 ? dice.Below(6) : dice.Below(320);
  uint64_t code_left = 1'500'000;
  for (Input& input : inputs) {
    input.seed = dice.Next();
    uint32_t kind = dice.Below(10);
    size_t runs = kind == 0 ? 0 : kind < 6 ? 1 : 2 + dice.Below(3);
    for (size_t r = 0; r < runs && headers_left > 0; r++) {
      RunShape run;
      run.name = FreshName(dice, taken);
      uint32_t most = std::max<uint32_t>(1, headers_left / 3);
      uint32_t count = std::min(headers_left, 1 + dice.Below(most));
      headers_left -= count;
      for (uint32_t i = 0; i < count; i++)
        run.macros.push_back({run.name, CodeSize(dice, code_left)});
      input.runs.push_back(run);
    }
    // An input of no macros may still carry bytes after its count; they
    // move the later inputs' code along in the library.
    if (input.runs.empty() && dice.Below(2) == 0)
      input.junk.assign(1 + dice.Below(300), static_cast<char>(dice.Next()));
    std::vector<MacroSpec> all;
    for (const RunShape& run : input.runs)
      all.insert(all.end(), run.macros.begin(), run.macros.end());
    input.bytes = MakeMacroFile(all, input.seed) + input.junk;
  }
  return inputs;
}

// The macro file of each run of a generated input: its headers with the
// offsets moved back to the run's first code byte, and that code. An
// input of one run is its own file.
std::vector<std::string> RunFiles(const Input& input) {
  if (input.runs.size() == 1) return {input.bytes};
  std::vector<std::string> files;
  const Library lib = Parse(input.bytes);
  size_t header = 0;
  for (const RunShape& run : input.runs) {
    files.push_back(RunFile(lib, header, run.macros.size()));
    header += run.macros.size();
  }
  return files;
}

TEST(RoundTripTest, MergeThenSplitGivesEveryMacroFileBack) {
  Dice dice{20261220};
  for (uint32_t n = 0; n < kCases; n++) {
    SCOPED_TRACE("case " + std::to_string(n));
    std::vector<Input> inputs = MakeShape(dice);
    Scratch s;
    MakeDir(s.Path("out"));
    std::vector<std::string> args = {"/O", "out\\LIB.MCC"};
    std::string merge_lines, bulk_lines;
    for (size_t k = 0; k < inputs.size(); k++) {
      std::string name = "in" + std::to_string(k);
      WriteFile(s.Path(name + ".mac"), inputs[k].bytes);
      args.push_back(name);
      merge_lines += Lines({"Merging headers of " + Folded(name) + ".MAC"});
      bulk_lines += Lines({"Merging bulk of " + Folded(name) + ".MAC"});
    }
    RunResult merged = RunBinary(s.dir, args);
    ASSERT_EQ(merged.code, 0);
    ASSERT_EQ(merged.out, merge_lines + bulk_lines + Lines({""}));

    RunResult split = RunBinary(s.dir, {"/SPLIT", "out\\LIB.MCC"});
    EXPECT_EQ(split.code, 0);
    std::string lines = Lines({"Splitting out\\LIB.MCC"});
    std::vector<std::string> names = {"LIB.MCC"};
    for (const Input& input : inputs) {
      std::vector<std::string> files = RunFiles(input);
      for (size_t r = 0; r < input.runs.size(); r++) {
        const std::string& name = input.runs[r].name;
        lines += Lines({"Writing " + name});
        names.push_back(DiskName(name));
        EXPECT_EQ(ReadFile(s.Path("out/" + DiskName(name))), files[r])
            << "run " << name << " of " << input.runs.size();
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(split.out, lines);
    EXPECT_EQ(ListDir(s.Path("out")), names);
    if (HasFailure()) break;
  }
}

}  // namespace
