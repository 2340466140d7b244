// bash's completion of torvax's command line, as the package installs it:
// the forms and switches, files, and the macro files of the library that
// /SPLIT, /UPDATE and /DELETE name, as /LIST shows them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "macrogen.h"

namespace {

using Words = std::set<std::string>;

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What the completion offers for the last of `words` (the command line up
// to the cursor), in `dir`, with the built torvax first on the PATH.
Words Offered(const std::string& dir, const std::vector<std::string>& words) {
  std::string bin(TORVAX_BINARY);
  bin = bin.substr(0, bin.rfind('/'));
  std::string array;
  for (const std::string& w : words) array += Quoted(w) + " ";
  std::string script =
      "source " + Quoted(std::string(TORVAX_SOURCE_DIR) +
                         "/doc/torvax.bash-completion") +
      " && cd " + Quoted(dir) + " && PATH=" + Quoted(bin) + ":$PATH && " +
      "COMP_WORDS=(" + array + ") && COMP_CWORD=" +
      std::to_string(words.size() - 1) +
      " && _torvax && printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::string command = "bash --norc --noprofile -c " + Quoted(script);
  Words offered;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return offered;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p) != nullptr) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) offered.insert(line);
  }
  EXPECT_EQ(pclose(p), 0) << command;
  return offered;
}

TEST(CompletionTest, OffersFormsFilesAndALibrarysMacroFiles) {
  if (system("bash --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  Scratch s;
  WriteMacroFile(s.Path("lib.mcc"),
                 Specs({"EDIT.MAC=10", "KEYS.MAC=20", "KILL.MAC=5"}), 3);
  WriteMacroFile(s.Path("keys.mac"), Specs({"KEYS.MAC=7"}), 4);
  MakeDir(s.Path("out"));
  struct Case {
    std::vector<std::string> words;
    Words offered;
  };
  const Case cases[] = {
      {{"torvax", "/S"}, {"/SPLIT"}},
      {{"torvax", "/sp"}, {"/SPLIT"}},
      {{"torvax", "/DE"}, {"/DELETE"}},
      {{"torvax", "li"}, {"lib.mcc"}},
      {{"torvax", "/split", "l"}, {"lib.mcc"}},
      {{"torvax", "/SPLIT", "lib.mcc", "K"}, {"KEYS.MAC", "KILL.MAC"}},
      {{"torvax", "/split", "lib.mcc", "ki"}, {"KILL.MAC"}},
      {{"torvax", "/SPLIT", "lib.mcc", ""},
       {"/O", "EDIT.MAC", "KEYS.MAC", "KILL.MAC"}},
      {{"torvax", "/SPLIT", "lib.mcc", "/O", "o"}, {"out"}},
      {{"torvax", "/DELETE", "lib.mcc", "E"}, {"EDIT.MAC"}},
      {{"torvax", "/UPDATE", "/D", "lib.mcc", "k"},
       {"KEYS.MAC", "KILL.MAC", "keys.mac"}},
      {{"torvax", "/UPDATE", "lib.mcc", "K"}, {"KEYS.MAC", "KILL.MAC"}},
      {{"torvax", "/CHECK", "k"}, {"keys.mac"}},
      {{"torvax", "/D", "/O"}, {"/O"}},
      {{"torvax", "/O", "l"}, {"lib.mcc"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(Offered(s.dir, c.words), c.offered);
  }
}

}  // namespace
