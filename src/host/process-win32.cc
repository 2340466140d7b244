// The console, breaks and the end of the process on Windows.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/host.h"
#include "host/stops.h"
#include "host/win32.h"

#include <shellapi.h>

namespace {

CRITICAL_SECTION g_stops_lock;
bool g_lock_ready = false;

void EnsureLock() {
  if (!g_lock_ready) {
    InitializeCriticalSection(&g_stops_lock);
    g_lock_ready = true;
  }
}

// Ctrl-C, Ctrl-Break, the console window closed, or the session ending.
// The main thread may be anywhere but in the middle of making or placing
// a temporary file; holding the lock keeps it from starting another.
BOOL WINAPI OnBreak(DWORD) {
  // A main thread stuck in its hold, on a console that takes no more
  // output, is not waited for long.
  EnsureLock();
  for (int i = 0; i < 300 && !TryEnterCriticalSection(&g_stops_lock); i++)
    Sleep(10);
  // A file may still be open here: it was made to allow this, and goes
  // when the last handle on it closes, at the end of the process at the
  // latest.
  HostStopRemoveAll();
  TerminateProcess(GetCurrentProcess(), 255);
  return TRUE;
}

}  // namespace

void HostLockStops() {
  EnsureLock();
  EnterCriticalSection(&g_stops_lock);
}

void HostUnlockStops() { LeaveCriticalSection(&g_stops_lock); }

void HostHoldBreaks() { HostLockStops(); }
void HostLetBreaksIn() { HostUnlockStops(); }

namespace {

// A line in `page`: a character that the page lacks is a "?", never a
// look-alike that would name another file.
std::string InCodePage(const std::wstring& wide, UINT page) {
  if (wide.empty()) return std::string();
  DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int size = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) {
    // A page that takes no flags.
    flags = 0;
    n = WideCharToMultiByte(page, 0, wide.data(), size, nullptr, 0, nullptr,
                            nullptr);
  }
  std::string bytes(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  WideCharToMultiByte(page, flags, wide.data(), size, bytes.data(), n, nullptr,
                      nullptr);
  return bytes;
}

}  // namespace

int HostWriteOut(const char* text, size_t n) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || n == 0) return 0;
  // Every name in a line is in UTF-8 by now, typed or read from a header;
  // a byte that is no part of UTF-8 would show as U+FFFD.
  int count = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n),
                                  nullptr, 0);
  std::wstring wide(count > 0 ? static_cast<size_t>(count) : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), wide.data(), count);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    // A console shows every letter as it is, whatever its code page.
    for (size_t at = 0; at < wide.size();) {
      DWORD w = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 1u << 16));
      if (!WriteConsoleW(out, wide.data() + at, want, &w, nullptr))
        return HostLastError();
      if (w == 0) return ERROR_HANDLE_DISK_FULL;
      at += w;
    }
    return 0;
  }
  // A file or a pipe gets what a console here would take: its output code
  // page, or the OEM code page where there is no console.
  UINT page = GetConsoleOutputCP();
  std::string bytes = InCodePage(wide, page != 0 ? page : GetOEMCP());
  for (size_t at = 0; at < bytes.size();) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1u << 20));
    DWORD w = 0;
    if (!WriteFile(out, bytes.data() + at, want, &w, nullptr))
      return HostLastError();
    if (w == 0) return ERROR_HANDLE_DISK_FULL;
    at += w;
  }
  return 0;
}

void HostStart() {
  EnsureLock();
  // A drive that is not ready fails the call that meets it, without the
  // system's dialog asking to retry.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  g_host_calls.SetConsoleCtrlHandler(OnBreak, TRUE);
}

void HostStopRemoveListed() {
  HostLockStops();
  HostStopRemoveAll();
  HostUnlockStops();
}

std::vector<std::string> HostArguments() {
  // The command line as the system holds it, in UTF-16: the C runtime's
  // own reading is in the ANSI code page, and loses what that lacks.
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < argc; i++)
    args.push_back(HostNarrow(wide[i]));
  // The first is the program's own name, when there is one.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

void HostExit(int status) {
  // Past the lock, no break can remove a file that now stands in place.
  HostLockStops();
  g_host_calls.ExitProcess(static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));  // should the call have returned
}
