// What the Windows host files share among themselves: the tool's file
// numbers over the system's handles, names between UTF-8 and UTF-16, and
// the lock that keeps a break from falling between a temporary file's
// creation and its registration.
#ifndef TORVAX_HOST_WIN32_H_
#define TORVAX_HOST_WIN32_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

// The error of the call that just failed; never 0, so that a failure can
// never pass for a success.
inline int HostLastError() {
  DWORD e = GetLastError();
  return e != 0 ? static_cast<int>(e) : ERROR_GEN_FAILURE;
}

// UTF-8 and UTF-16. A text that is not valid in its encoding gives false.
bool HostWide(const std::string& utf8, std::wstring* wide);
std::string HostNarrow(const std::wstring& wide);

// A tool name made whole: the current folder of its drive filled in, "/"
// for every separator, as the layers above expect of a host name. A
// "\\?\" before a drive or UNC is taken off; false for a name that is no
// one file's (a device's, a "\\.\" path, a part Windows keeps or alters).
bool HostFullName(const std::string& tool_name, std::string* path);
// A host name as the system is given it: in UTF-16 with "\" for every
// separator, and a whole name in its "\\?\" form, so that no limit of
// 260 characters applies to it, whatever the system's settings.
bool HostSystemPath(const std::string& path, std::wstring* wide);

// A name in the capitals that the file system compares names by.
std::wstring HostFoldWide(const std::wstring& name);
// The system's table of capitals (ntdll's), the one CompareStringOrdinal
// uses and file systems are made with.
extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR source);

#include "host/host.h"

// What the system tells of an open file.
HostStatus HostStatusOf(HANDLE h);

// Open files are numbered for the layers above; each number holds its
// handle.
int HostAddHandle(HANDLE handle);
HANDLE HostHandle(int fd);  // INVALID_HANDLE_VALUE for a number not in use
void HostDropHandle(int fd);

// Held while a temporary file comes into being or takes its name, so that
// a break sees it either registered and there, or gone; and around every
// use of the list of host/stops.h.
void HostLockStops();
void HostUnlockStops();

#endif  // TORVAX_HOST_WIN32_H_
