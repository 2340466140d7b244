// The README's two commands, tools/demo and tools/test, and the set-up
// they share: it names what it installs before it does, goes through sudo
// when not root, and installs nothing when all is there. The package
// tools are fakes on a PATH of their own, which log every call, so no
// case depends on what this machine has or touches it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string kTop =
    std::filesystem::path(__FILE__).parent_path().parent_path().string();

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/bash\n" + body);
  chmod(path.c_str(), 0755);
}

// A machine as the set-up sees it: who runs it, what dpkg holds, and
// which commands are on the PATH.
struct Machine {
  int uid = 0;
  std::vector<std::string> installed;  // packages dpkg knows
  std::vector<std::string> commands;   // apt-get, sudo, g++, ...
};

struct Outcome {
  int status = -1;
  std::string log;  // what the command printed and the fakes' calls, in order
};

// Runs `command` (a path in the checkout, and its parameters) with only
// the fakes on the PATH. Its output and the fakes' calls go to one log.
Outcome RunOn(const Machine& m, const std::string& command) {
  Scratch s;
  const std::string bin = s.Path("bin"), log = s.Path("log");
  std::filesystem::create_directory(bin);
  // The scripts start by `env bash` and find their folder with dirname.
  symlink("/bin/bash", (bin + "/bash").c_str());
  symlink("/usr/bin/dirname", (bin + "/dirname").c_str());
  std::string installed;
  for (const std::string& p : m.installed) installed += p + " ";
  WriteScript(bin + "/dpkg-query",
              "for p in " + installed +
                  "; do [ \"$p\" = \"${!#}\" ] && printf 'install ok "
                  "installed' && exit 0; done\n"
                  "echo \"dpkg-query: no packages found matching ${!#}\" "
                  ">&2; exit 1\n");
  WriteScript(bin + "/id", "echo " + std::to_string(m.uid) + "\n");
  for (const std::string& c : m.commands) {
    if (c == "sudo")
      WriteScript(bin + "/sudo", "echo \"sudo $*\" >>'" + log +
                                     "'\nexec \"$@\"\n");
    else
      WriteScript(bin + "/" + c, "echo \"" + c + " $*\" >>'" + log + "'\n");
  }
  std::string line = "/usr/bin/env -i PATH='" + bin + "' '" + kTop + "'/" +
                     command + " >>'" + log + "' 2>&1 </dev/null";
  int status = system(line.c_str());
  Outcome out;
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.log = ReadFile(log);
  return out;
}

const std::vector<std::string> kEveryPackage = {
    "g++", "cmake", "ninja-build", "libgtest-dev", "libgmock-dev",
    "groff-base"};

// What the Windows build, its suite under wine and its zip need, in the
// order the set-up names them.
const std::vector<std::string> kWindowsPackages = {
    "g++-mingw-w64-x86-64-posix", "wine", "wine64", "wine64-preloader",
    "googletest", "cmake", "ninja-build", "groff-base", "unzip"};

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

TEST(SetupTest, InstallsWhatIsMissingAndSaysSoFirst) {
  const std::string install = "apt-get install -y --no-install-recommends ";
  struct Case {
    const char* label;
    std::string command;
    Machine machine;
    int status;
    std::string log;
  } cases[] = {
      {"all there, as dpkg has it", "tools/setup test",
       {1000, kEveryPackage, {"apt-get", "sudo"}}, 0, ""},
      {"tools on the PATH count, however they came", "tools/setup build",
       {1000, {}, {"apt-get", "sudo", "g++", "cmake", "ninja"}}, 0, ""},
      {"root installs only what lacks", "tools/setup test",
       {0, {"g++", "cmake", "ninja-build", "groff-base"}, {"apt-get"}}, 0,
       "tools/setup: this machine lacks libgtest-dev libgmock-dev; "
       "installing: " + install + "libgtest-dev libgmock-dev\n"
       "apt-get update\n" +
       install + "libgtest-dev libgmock-dev\n"},
      {"a user goes through sudo; a build needs no GoogleTest",
       "tools/setup build", {1000, {"cmake"}, {"apt-get", "sudo"}}, 0,
       "tools/setup: this machine lacks g++ ninja-build; installing: sudo " +
       install + "g++ ninja-build\n"
       "sudo apt-get update\n"
       "apt-get update\n"
       "sudo " + install + "g++ ninja-build\n" +
       install + "g++ ninja-build\n"},
      {"a user without sudo is told, and nothing runs", "tools/setup build",
       {1000, {}, {"apt-get"}}, 1,
       "tools/setup: this machine lacks g++ cmake ninja-build; installing "
       "them needs root: run this as root, or install sudo\n"},
      {"a dry run names all, installs nothing", "tools/setup --dry-run test",
       {1000, {}, {"apt-get", "sudo"}}, 0,
       "tools/setup: would install g++ cmake ninja-build libgtest-dev "
       "libgmock-dev groff-base: sudo " + install +
       "g++ cmake ninja-build libgtest-dev libgmock-dev groff-base\n"},
      {"a dry run with all there", "tools/setup --dry-run build",
       {0, {"g++", "cmake", "ninja-build"}, {"apt-get"}}, 0,
       "tools/setup: nothing to install\n"},
      {"a dry run for Windows names all of its packages",
       "tools/setup --dry-run windows", {1000, {}, {"apt-get", "sudo"}}, 0,
       "tools/setup: would install " + Joined(kWindowsPackages) + ": sudo " +
           install + Joined(kWindowsPackages) + "\n"},
      {"Windows: tools on the PATH count, the rest as dpkg has it",
       "tools/setup windows",
       {1000, {"wine64", "wine64-preloader", "googletest"},
        {"apt-get", "sudo", "x86_64-w64-mingw32-g++-posix", "wine", "cmake",
         "ninja", "groff", "unzip"}},
       0, ""},
      {"Windows: root installs only what lacks", "tools/setup windows",
       {0, {"g++-mingw-w64-x86-64-posix", "wine", "wine64", "googletest",
            "cmake", "ninja-build", "groff-base"}, {"apt-get"}}, 0,
       "tools/setup: this machine lacks wine64-preloader unzip; "
       "installing: " + install + "wine64-preloader unzip\n"
       "apt-get update\n" +
       install + "wine64-preloader unzip\n"},
      {"no apt-get: go on, the build tells", "tools/setup build",
       {0, {}, {}}, 0,
       "tools/setup: no apt-get here to install g++ cmake ninja-build "
       "(Debian's names); going on with what the machine has\n"},
      // The README's two commands, each with the needs of its own job.
      {"tools/demo needs the build tools only", "tools/demo --dry-run",
       {0, {}, {"apt-get"}}, 0,
       "tools/setup: would install g++ cmake ninja-build: " + install +
       "g++ cmake ninja-build\n"},
      {"tools/test needs the test tools too", "tools/test --dry-run",
       {0, {"g++", "cmake", "ninja-build"}, {"apt-get"}}, 0,
       "tools/setup: would install libgtest-dev libgmock-dev groff-base: " +
       install + "libgtest-dev libgmock-dev groff-base\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome out = RunOn(c.machine, c.command);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.log, c.log);
  }
}

// Asked for help, each script shows its usage on standard output and
// stops there: on a machine that lacks everything, nothing is named,
// installed or built.
TEST(SetupTest, HelpShowsTheUsageAndDoesNothingElse) {
  const Machine bare = {1000, {}, {"apt-get", "sudo", "cmake"}};
  for (const std::string script : {"tools/demo", "tools/test", "tools/setup"}) {
    for (const std::string flag : {"--help", "-h"}) {
      SCOPED_TRACE(script + " " + flag);
      Outcome out = RunOn(bare, script + " " + flag);
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(out.log.rfind("usage: " + script + " [--dry-run]", 0), 0u)
          << out.log;
      std::istringstream lines(out.log);
      for (std::string line; std::getline(lines, line);) {
        for (const std::string done : {"apt-get ", "sudo ", "cmake ",
                                       "tools/setup: "})
          EXPECT_NE(line.rfind(done, 0), 0u) << "it went on: " << line;
      }
    }
  }
}

// An option that a script does not know is refused, with its usage on
// standard error and status 2, before anything is named or made (such as
// a build folder named after the option).
TEST(SetupTest, AnUnknownOptionIsRefusedAndNothingDone) {
  const Machine bare = {1000, {}, {"apt-get", "sudo", "cmake"}};
  for (const std::string script : {"tools/demo", "tools/test"}) {
    SCOPED_TRACE(script);
    Outcome out = RunOn(bare, script + " --bogus");
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.log.find("usage: " + script + " [--dry-run]"),
              std::string::npos)
        << out.log;
    std::istringstream lines(out.log);
    for (std::string line; std::getline(lines, line);) {
      for (const std::string done : {"apt-get ", "sudo ", "cmake ", "mkdir ",
                                     "tools/setup: "})
        EXPECT_NE(line.rfind(done, 0), 0u) << "it went on: " << line;
    }
  }
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The README's code blocks show both commands, both are there to run, and
// CI runs the test command itself rather than a copy of what it does.
TEST(SetupTest, TheReadmesCommandsExistAndCiRunsTheTestCommand) {
  std::vector<std::string> shown;
  bool in_code = false;
  for (const std::string& line : LinesOf(kTop + "/README.md")) {
    if (line.rfind("```", 0) == 0) in_code = !in_code;
    else if (in_code) shown.push_back(line);
  }
  for (const std::string command : {"tools/demo", "tools/test"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(std::find(shown.begin(), shown.end(), command) != shown.end())
        << "the README shows no line '" << command << "'";
    EXPECT_EQ(access((kTop + "/" + command).c_str(), X_OK), 0);
  }
  bool calls = false;
  for (std::string line : LinesOf(kTop + "/.ci/run")) {
    line.erase(0, line.find_first_not_of(" \t"));
    if (line == "tools/test" || line.rfind("tools/test ", 0) == 0)
      calls = true;
  }
  EXPECT_TRUE(calls) << ".ci/run does not call tools/test";
}

// The Windows build's packages are named in one place: .ci/windows asks
// the set-up for them and installs nothing itself, and the README's
// Windows section names each of them.
TEST(SetupTest, TheWindowsBuildTakesItsPackagesFromTheSetUp) {
  bool calls = false;
  for (std::string line : LinesOf(kTop + "/.ci/windows")) {
    line.erase(0, line.find_first_not_of(" \t"));
    if (line.rfind("tools/setup windows", 0) == 0) calls = true;
    EXPECT_EQ(line.find("apt-get"), std::string::npos) << line;
  }
  EXPECT_TRUE(calls) << ".ci/windows does not call tools/setup windows";
  std::string section;
  bool in_section = false;
  for (const std::string& line : LinesOf(kTop + "/README.md")) {
    if (line.rfind("#", 0) == 0) in_section = line == "### On Windows";
    else if (in_section) section += line + " ";
  }
  ASSERT_FALSE(section.empty()) << "the README has no Windows section";
  for (const std::string& package : kWindowsPackages)
    EXPECT_NE(section.find("`" + package + "`"), std::string::npos)
        << "the README's Windows section does not name " << package;
}

}  // namespace
