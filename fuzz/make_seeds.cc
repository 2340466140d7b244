// Writes the fuzz target's seed corpus into a folder: macro files and
// libraries of several shapes made by the project's own generator, and
// some of them damaged where the tool has to take care.
//
//   torvax_fuzz_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "layout.h"
#include "macrogen.h"

namespace {

std::string Make(std::initializer_list<const char*> runs, uint32_t seed) {
  std::vector<MacroSpec> macros;
  for (const char* run : runs)
    if (!ParseRun(run, &macros)) std::fprintf(stderr, "bad run %s\n", run);
  return MakeMacroFile(macros, seed);
}

// Header fields, counted from the start of the file.
size_t HeaderAt(int i) { return kCountBytes + kHead * static_cast<size_t>(i); }

void Put32(std::string& bytes, size_t at, uint32_t v) { Put(bytes, at, 4, v); }

bool Write(const std::string& dir, int n, const FuzzFiles& files) {
  std::string path = dir + "/seed-" + std::to_string(n);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::string bytes = EncodeFuzzInput(files);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: torvax_fuzz_seeds FOLDER\n");
    return 2;
  }
  std::string dir = argv[1];
  std::vector<FuzzFiles> seeds;
  std::string lib = Make({"A.MAC=10,20", "B.MAC=5,6,7", "C.MAC=0,3"}, 1);
  seeds.push_back({lib, "", false});
  seeds.push_back({Make({"A.MAC=30"}, 2), Make({"B.MAC=4,4"}, 3), true});
  seeds.push_back({lib, Make({"A.MAC=9", "Q.MAC=1"}, 4), true});
  seeds.push_back({Make({"A.MAC=1", "B.MAC=2", "A.MAC=3"}, 5), "", false});
  seeds.push_back({std::string("\0\0", 2), std::string("\0\0", 2), true});

  // Names that are no plain file names, and one too long for its field.
  std::string odd = Make({"..\\X.MAC=3", "C:X.MAC=2", "D/E=1", "=4",
                          "OK.MAC=5"},
                         6);
  seeds.push_back({odd, "", false});
  std::string long_name = lib;
  long_name[HeaderAt(0) + kNameAt] = 13;
  seeds.push_back({long_name, "", false});

  // Code the library does not hold: an offset before the bulk, one past
  // its end, and a file cut short.
  std::string before = lib;
  Put32(before, HeaderAt(2) + kOffsetAt, 0xfffffff0u);
  seeds.push_back({before, "", false});
  std::string past = lib;
  Put32(past, HeaderAt(4) + kOffsetAt, 1000);
  seeds.push_back({past, "", false});
  seeds.push_back({lib.substr(0, lib.size() - 9), "", false});
  seeds.push_back({lib.substr(0, HeaderAt(3) + 5), lib, true});

  // Runs out of order, with gaps, or sharing code.
  std::string shuffled = lib;
  Put32(shuffled, HeaderAt(0) + kOffsetAt, 20);
  Put32(shuffled, HeaderAt(1) + kOffsetAt, 0);
  Put32(shuffled, HeaderAt(3) + kOffsetAt, 0);
  seeds.push_back({shuffled, "", false});

  // A count that promises more headers than the file holds.
  std::string promise = lib;
  promise[0] = '\x40';
  seeds.push_back({promise, lib, true});

  // The ways the tool is called, on files that merge.
  std::string other = Make({"Z.MAC=7,0"}, 8);
  const int ways[] = {kMergeInPlace, kMergeDeletes, kMergeTwice,
                      kMergeInPlace | kMergeDeletes | kDashD,
                      kMergeInPlace | kMergeTwice | kLowerSwitches,
                      kMergeDeletes | kMergeTwice | kLowerSwitches | kDashD};
  for (int switches : ways) {
    FuzzFiles files = {lib, other, true, static_cast<uint8_t>(switches)};
    seeds.push_back(files);
  }

  // Looked at, and split otherwise, each library so far.
  const int looks[] = {kList | kCheck, kSplitInto | kThreads, kSplitChosen,
                       kSplitInto | kSplitChosen | kList | kThreads};
  size_t plain = seeds.size();
  for (size_t i = 0; i < plain; i++) {
    FuzzFiles files = seeds[i];
    files.more = static_cast<uint8_t>(looks[i % 4]);
    seeds.push_back(files);
  }

  // Updated in place, and members deleted, on libraries that can be
  // carried: a member in two runs, a file that is a library, a name in
  // other letters, a member that the files give twice under /D, the
  // library updated from itself; and merges under /D that would strand a
  // member, or that join two runs of one name into one.
  std::string twice = Make({"A.MAC=1,2", "B.MAC=3", "A.MAC=4"}, 9);
  std::string parts = Make({"B.MAC=6", "Q.MAC=7,8", "a.mac=9"}, 10);
  const struct {
    std::string first, second;
    bool two;
    int switches, more;
  } updates[] = {
      {lib, Make({"B.MAC=11,12"}, 11), true, 0, kUpdate},
      {twice, Make({"A.MAC=13"}, 12), true, kMergeDeletes, kUpdate},
      {lib, parts, true, kMergeDeletes | kDashD | kLowerSwitches, kUpdate},
      {twice, parts, true, kMergeDeletes, kUpdate},
      {twice, "", false, 0, kUpdate | kDelete},
      {twice, parts, true, kMergeTwice, kUpdate | kDelete},
      {twice, parts, true, kMergeTwice | kMergeDeletes, kUpdate},
      {lib, "", false, kLowerSwitches, kDelete},
      {lib, Make({"A.MAC=14"}, 13), true, kMergeDeletes, 0},
      {lib, Make({"A.MAC=14"}, 13), true, kMergeDeletes | kMergeInPlace, 0},
      {Make({"B.MAC=3", "A.MAC=2"}, 14), Make({"A.MAC=5"}, 15), true,
       kMergeDeletes, 0},
  };
  for (const auto& u : updates)
    seeds.push_back({u.first, u.second, u.two, static_cast<uint8_t>(u.switches),
                     static_cast<uint8_t>(u.more)});

  for (size_t i = 0; i < seeds.size(); i++)
    if (!Write(dir, static_cast<int>(i), seeds[i])) {
      std::perror(dir.c_str());
      return 1;
    }
  return 0;
}
