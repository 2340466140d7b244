// A file's attributes, access rules and owner on Windows.
#include <string>

#include "host/host.h"
#include "host/win32.h"

#include <aclapi.h>
#include <sddl.h>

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

namespace {

// Whether a DACL holds an entry of its own, not only what its folder
// hands on: it is protected from the folder's, empty, or has an entry
// that was not inherited.
bool OwnEntries(PSECURITY_DESCRIPTOR sd, PACL dacl) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision) &&
      (control & SE_DACL_PROTECTED) != 0)
    return true;
  if (dacl == nullptr) return true;  // no DACL: open to all, its own
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    void* ace = nullptr;
    if (GetAce(dacl, i, &ace) &&
        (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0)
      return true;
  }
  return false;
}

// The DACL of an open file as SDDL text where it has entries of its own;
// empty where it has only what its folder hands on, or none can be read.
std::string OwnDacl(HANDLE h) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return std::string();
  std::string text;
  LPWSTR wide = nullptr;
  if (OwnEntries(sd, dacl) &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &wide, nullptr)) {
    text = HostNarrow(wide);
    LocalFree(wide);
  }
  LocalFree(sd);
  return text;
}

}  // namespace

// A DACL of a file's own is what the tool hands on, as SDDL text; one
// that only its folder gave it is what any new file there gets anyway.
std::string HostAclOf(int fd) { return OwnDacl(HostHandle(fd)); }

std::string HostAclAt(const std::string& path) {
  std::wstring wide;
  if (!HostSystemPath(path, &wide)) return std::string();
  HANDLE h = CreateFileW(wide.c_str(), READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string text = OwnDacl(h);
  CloseHandle(h);
  return text;
}

// The DACL, kept from the folder's from now on.
int HostSetAcl(int fd, const std::string& acl) {
  if (acl.empty()) return 0;
  std::wstring wide;
  if (!HostWide(acl, &wide)) return ERROR_INVALID_PARAMETER;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          wide.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return HostLastError();
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  DWORD e = ERROR_INVALID_SECURITY_DESCR;
  if (GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present)
    e = SetSecurityInfo(HostHandle(fd), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION |
                            PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, dacl, nullptr);
  LocalFree(sd);
  return static_cast<int>(e);
}

std::string HostOwnerOnlyAcl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return std::string();
  unsigned char buffer[256];
  DWORD n = 0;
  std::string acl;
  LPWSTR sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &n) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid,
                             &sid)) {
    acl = "D:P(A;;FA;;;" + HostNarrow(sid) + ")";
    LocalFree(sid);
  }
  CloseHandle(token);
  return acl;
}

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
