// A merge broken off from outside, on Windows: by Ctrl-Break, which the
// tool catches, removing its temporary file and ending with status 255;
// and by TerminateProcess, which nothing catches, at chosen points of the
// run. Either way every input stays as it was, and the library's name
// holds the old file or the whole library, never a part.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "macrogen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The merge takes long enough to be caught in the middle: a first input
// of no macros and 256 MiB of code, which the merge copies whole.
constexpr uintmax_t kBigBulk = uintmax_t{256} << 20;

struct Folder {
  Scratch s;
  std::string keys = MakeMacroFile(Specs({"KEYS.MAC=10,20,30"}), 3);
  std::string old_library = "the library from before";
  Folder() {
    WriteFile(s.Path("BIG.MAC"), std::string(2, '\0'));
    fs::resize_file(s.Path("BIG.MAC"), 2 + kBigBulk);
    WriteFile(s.Path("KEYS.MAC"), keys);
    WriteFile(s.Path("LIB.MCC"), old_library);
  }
  // Every input as it was, and the library the old one or whole.
  void ExpectSafe(bool whole_library_allowed) const {
    EXPECT_EQ(fs::file_size(s.Path("BIG.MAC")), 2 + kBigBulk);
    EXPECT_EQ(ReadFile(s.Path("KEYS.MAC")), keys);
    uintmax_t size = fs::file_size(s.Path("LIB.MCC"));
    if (size != old_library.size() || !whole_library_allowed)
      EXPECT_EQ(ReadFile(s.Path("LIB.MCC")), old_library);
    else
      EXPECT_EQ(size, 2 + 41 * 3 + kBigBulk + (keys.size() - 2 - 41 * 3));
  }
};

struct Started {
  PROCESS_INFORMATION pi = {};
  bool ok = false;
};

// The built binary in `dir`, in a process group of its own so that a
// break can be sent to it alone, its output thrown away.
Started Start(const std::string& dir, const std::string& args) {
  Started started;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null;
  std::string line = std::string("torvax ") + args;
  started.ok = CreateProcessA(TORVAX_BINARY, line.data(), nullptr, nullptr, TRUE,
                              CREATE_NEW_PROCESS_GROUP, nullptr, dir.c_str(),
                              &si, &started.pi);
  CloseHandle(null);
  return started;
}

// Waits up to a minute for the temporary library to appear.
bool TempAppears(const std::string& dir, HANDLE process) {
  auto give_up = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < give_up) {
    if (HasTemp(dir)) return true;
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

DWORD End(Started& started) {
  if (WaitForSingleObject(started.pi.hProcess, 60000) != WAIT_OBJECT_0)
    TerminateProcess(started.pi.hProcess, 99);
  WaitForSingleObject(started.pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.pi.hProcess, &code);
  CloseHandle(started.pi.hProcess);
  CloseHandle(started.pi.hThread);
  return code;
}

TEST(BreakTest, CtrlBreakRemovesTheTemporaryFileAndEndsWith255) {
  Folder f;
  Started run = Start(f.s.dir, "/O lib.mcc big keys");
  ASSERT_TRUE(run.ok) << GetLastError();
  if (!TempAppears(f.s.dir, run.pi.hProcess)) {
    End(run);
    GTEST_SKIP() << "the merge ended before it could be broken off";
  }
  bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, run.pi.dwProcessId);
  if (!sent) {
    TerminateProcess(run.pi.hProcess, 99);
    End(run);
    GTEST_SKIP() << "no console here to carry a break: " << GetLastError();
  }
  DWORD code = End(run);
  if (code == 0) GTEST_SKIP() << "the merge ended before the break reached it";
  EXPECT_EQ(code, 255u);
  EXPECT_FALSE(HasTemp(f.s.dir));
  f.ExpectSafe(false);
}

// Killed outright, the tool may leave its temporary file, and nothing
// else: killed at once, as the library begins, and while it is written.
TEST(BreakTest, TerminateProcessAtChosenPointsLosesNothing) {
  struct Point {
    const char* when;
    int after_ms;  // after the temporary file appears; -1: at once
  };
  for (Point point : {Point{"at once", -1}, Point{"as the library begins", 0},
                      Point{"while the library is written", 50}}) {
    SCOPED_TRACE(point.when);
    Folder f;
    Started run = Start(f.s.dir, "/O lib.mcc big keys");
    ASSERT_TRUE(run.ok) << GetLastError();
    // A run too quick to be caught at its point ends whole, which must
    // be safe just as well.
    if (point.after_ms >= 0 && TempAppears(f.s.dir, run.pi.hProcess))
      std::this_thread::sleep_for(std::chrono::milliseconds(point.after_ms));
    TerminateProcess(run.pi.hProcess, 9);
    DWORD code = End(run);
    f.ExpectSafe(code == 0);
  }
}

}  // namespace
