// The encoding of the lines on Windows, through the built torvax.exe:
// every line carries one, whether it names a file typed in Unicode or one
// read from a header in the OEM code page. A console gets the lines in
// Unicode; a file or a pipe gets them in the console's output code page,
// or in the OEM code page where there is no console.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "layout.h"
#include "support/messages.h"

namespace {

// A library of one macro file whose header names 0x82 "DIT.MAC", an e
// with an acute accent in code pages 437 and 850; typed, the same name.
const std::string kHeader = "\x82" "DIT.MAC";
const std::string kTyped = "\xc3\xa9" "dit";
const std::string kShown = "\xc3\xa9" "DIT.MAC";

bool OemHasAcuteE() {
  UINT oem = GetOEMCP();
  return oem == 437 || oem == 850;
}

std::string Edit() { return MacroFile(kHeader + "=10,20", 31); }

// Lines to a file: a merge names its typed input, and a split the file
// it made of a header's name, in the same bytes, those of the output's
// code page; read in that page, the split's line names the file it made.
TEST(ConsoleTest, LinesToAFileAreInTheOutputCodePage) {
  if (!OemHasAcuteE()) GTEST_SKIP() << "OEM code page " << GetOEMCP();
  Scratch s;
  WriteFile(s.Path(kTyped + ".mac"), Edit());
  WriteFile(s.Path("B.MAC"), MacroFile("B.MAC=5", 32));
  RunResult merge = RunBinary(s.dir, {"/O", "X.MCC", kTyped, "b"});
  EXPECT_EQ(merge.code, 0);
  EXPECT_EQ(merge.out, InOutputCodePage(Lines(
                           {MergingHeadersOf(kShown), MergingHeadersOf("B.MAC"),
                            MergingBulkOf(kShown), MergingBulkOf("B.MAC"), ""})));
  std::filesystem::remove(FsPath(s.Path(kTyped + ".mac")));
  ASSERT_EQ(ListDir(s.dir), (std::vector<std::string>{"B.MAC", "X.MCC"}));
  RunResult split = RunBinary(s.dir, {"/SPLIT", "X.MCC"});
  EXPECT_EQ(split.code, 0);
  EXPECT_EQ(split.out,
            InOutputCodePage(Lines({"Splitting X.MCC", Writing(kShown)})));
  EXPECT_TRUE(Exists(s.Path(kShown)));
  EXPECT_EQ(ReadFile(s.Path(kShown)), Edit());

  // Both lines hold the letter as the one byte 0x82 of the page, which
  // 437 and 850 share, and neither the two bytes of its UTF-8.
  UINT page = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : GetOEMCP();
  if (page != 437 && page != 850) return;
  EXPECT_NE(merge.out.find("of \x82" "DIT.MAC\r\n"), std::string::npos);
  EXPECT_NE(split.out.find("Writing \x82" "DIT.MAC\r\n"), std::string::npos);
  EXPECT_EQ(merge.out.find("\xc3\xa9"), std::string::npos);
  EXPECT_EQ(split.out.find("\xc3\xa9"), std::string::npos);
}

// What a console's screen buffer shows from its first row, each row
// without the blanks that fill it out.
std::vector<std::wstring> Shown(HANDLE buffer) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  std::vector<std::wstring> rows;
  if (!GetConsoleScreenBufferInfo(buffer, &info)) return rows;
  SHORT width = info.dwSize.X;
  for (SHORT y = 0; y < info.dwCursorPosition.Y; y++) {
    std::wstring row(static_cast<size_t>(width), L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(buffer, row.data(), static_cast<DWORD>(width),
                                COORD{0, y}, &got);
    row.resize(got);
    while (!row.empty() && row.back() == L' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

// Lines to a console are in Unicode, whatever its code page: in page 437
// the UTF-8 of a typed name, written as bytes, would show as two other
// letters. Under wine there is a console only when wine runs on a
// terminal; elsewhere the test does not apply.
TEST(ConsoleTest, LinesToAConsoleShowEveryLetter) {
  if (!OemHasAcuteE()) GTEST_SKIP() << "OEM code page " << GetOEMCP();
  // Either a console of its own, or the one it already has.
  AllocConsole();
  if (GetConsoleOutputCP() == 0)
    GTEST_SKIP() << "no console here: " << GetLastError();
  UINT was = GetConsoleOutputCP();
  ASSERT_TRUE(SetConsoleOutputCP(437));
  // A screen buffer of the test's own, never shown, so that nothing else
  // on the console is read back.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE buffer = CreateConsoleScreenBuffer(
      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
      CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(buffer, INVALID_HANDLE_VALUE) << GetLastError();
  Scratch s;
  WriteFile(s.Path(kTyped + ".mac"), Edit());
  WriteFile(s.Path("B.MAC"), MacroFile("B.MAC=5", 32));
  RunResult merge = RunOnConsole(s.dir, {"/O", "X.MCC", kTyped, "b"}, buffer);
  std::filesystem::remove(FsPath(s.Path(kTyped + ".mac")));
  RunResult split = RunOnConsole(s.dir, {"/SPLIT", "X.MCC"}, buffer);
  std::vector<std::wstring> rows = Shown(buffer);
  CloseHandle(buffer);
  SetConsoleOutputCP(was);
  EXPECT_EQ(merge.code, 0);
  EXPECT_EQ(split.code, 0);
  EXPECT_EQ(rows, (std::vector<std::wstring>{
                      L"Merging headers of \u00e9DIT.MAC",
                      L"Merging headers of B.MAC",
                      L"Merging bulk of \u00e9DIT.MAC", L"Merging bulk of B.MAC",
                      L"", L"Splitting X.MCC", L"Writing \u00e9DIT.MAC"}));
}

}  // namespace
