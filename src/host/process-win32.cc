// The console, breaks and the end of the process on Windows.
#include <cstring>
#include <string>

#include "host/fault.h"
#include "host/host.h"
#include "host/win32.h"

namespace {

// The temporary file in hand, kept where the break handler, which runs on
// a thread of its own, can reach it without allocating.
wchar_t g_doomed[32768];
volatile LONG g_doomed_set = 0;
CRITICAL_SECTION g_doomed_lock;
bool g_lock_ready = false;

void EnsureLock() {
  if (!g_lock_ready) {
    InitializeCriticalSection(&g_doomed_lock);
    g_lock_ready = true;
  }
}

void RemoveDoomed() {
  // The file may still be open here: it was made to allow this, and goes
  // when the last handle on it closes, at the end of the process at the
  // latest.
  if (g_doomed_set) DeleteFileW(g_doomed);
  g_doomed_set = 0;
  HostFolderOnStop();
}

// Ctrl-C, Ctrl-Break, the console window closed, or the session ending.
// The main thread may be anywhere but in the middle of making or placing
// a temporary file; holding the lock keeps it from starting another.
BOOL WINAPI OnBreak(DWORD) {
  // A main thread stuck in its hold, on a console that takes no more
  // output, is not waited for long.
  EnsureLock();
  for (int i = 0; i < 300 && !TryEnterCriticalSection(&g_doomed_lock); i++)
    Sleep(10);
  RemoveDoomed();
  TerminateProcess(GetCurrentProcess(), 255);
  return TRUE;
}

}  // namespace

void HostLockDoomed() {
  EnsureLock();
  EnterCriticalSection(&g_doomed_lock);
}

void HostUnlockDoomed() { LeaveCriticalSection(&g_doomed_lock); }

void HostHoldBreaks() { HostLockDoomed(); }
void HostLetBreaksIn() { HostUnlockDoomed(); }

int HostWriteOut(const char* text, size_t n) {
  // The bytes as they are: no code page and no text mode comes between
  // the tool and its standard output.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return 0;
  while (n > 0) {
    DWORD want = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
    DWORD w = 0;
    if (!WriteFile(out, text, want, &w, nullptr)) return HostLastError();
    if (w == 0) return ERROR_HANDLE_DISK_FULL;
    text += w;
    n -= w;
  }
  return 0;
}

void HostStart() {
  EnsureLock();
  // A drive that is not ready fails the call that meets it, without the
  // system's dialog asking to retry.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(OnBreak, TRUE);
}

bool HostSetDoomed(const std::string& path) {
  g_doomed_set = 0;
  std::wstring wide;
  if (!HostWide(path, &wide) || wide.size() >= sizeof g_doomed / sizeof g_doomed[0])
    return false;
  memcpy(g_doomed, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  g_doomed_set = 1;
  return true;
}

void HostClearDoomed() { g_doomed_set = 0; }

void HostRemoveDoomed() {
  HostLockDoomed();
  RemoveDoomed();
  HostUnlockDoomed();
}

void FaultStop() {
  // Held here until a test lets it go on.
  SuspendThread(GetCurrentThread());
}

void HostExit(int status) {
  // Past the lock, no break can remove a file that now stands in place.
  HostLockDoomed();
  ExitProcess(static_cast<UINT>(status));
}
