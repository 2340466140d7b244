// A file's attributes, access rules and owner on Windows.
#include <string>

#include "host/host.h"
#include "host/win32.h"

int HostSetPermissions(int fd, unsigned permissions) {
  // The attributes that a replaced file had, such as hidden; with none
  // of them the file is a normal one.
  FILE_BASIC_INFO basic;
  HANDLE h = HostHandle(fd);
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return HostLastError();
  basic.FileAttributes = permissions != 0 ? permissions : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
    return HostLastError();
  return 0;
}

// A new file gets its folder's access rules from Windows itself.
std::string HostAclOf(int) { return std::string(); }
std::string HostAclAt(const std::string&) { return std::string(); }
int HostSetAcl(int, const std::string&) { return 0; }

// The folder's inherited security is what a new file gets on Windows.
int HostDropAcl(int) { return 0; }

// No leases here: the looks at a file before its bytes are trusted hold
// alone.
void HostHoldForReading(int, const std::string&) {}
// Where the file a run is to replace is one of its inputs (an update, a
// merge in place), it is open without sharing its deletion from the
// start, and no other run can replace or delete a file open so: the
// second of two such runs fails to rename instead. A library named by /O
// is guarded by the looks before the rename alone.
void HostLockToReplace(const std::string&) {}
void HostHoldLease(int) {}
bool HostLeaseBroken(int) { return false; }

// Windows gives a new file its folder's access rules, and the one it
// replaces hands on its attributes; there are no owners or bits to set.
int HostSetOwner(int, uint32_t, uint32_t) { return 0; }
unsigned HostNewFilePermissions() { return 0; }
