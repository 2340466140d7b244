// Who may open what the tool writes on Windows: a library that replaces a
// file keeps that file's DACL and attributes, a split's files take their
// library's DACL, and sources whose own DACLs differ leave a library to
// its owner alone. Each is compared with the DACL as it reads back here
// once given: under wine, which keeps a DACL as the bits it maps it to,
// the owner's alone and one that lets everyone read still differ.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "host/host.h"
#include "macrogen.h"

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The file's DACL as SDDL text, "" where it cannot be read.
std::string DaclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return "";
  LPWSTR text = nullptr;
  std::string out;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    for (const wchar_t* c = text; *c != 0; c++) out.push_back(static_cast<char>(*c));
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

bool SetDacl(const std::string& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          Wide(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  bool ok = GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) &&
            SetNamedSecurityInfoW(
                const_cast<LPWSTR>(Wide(path).c_str()), SE_FILE_OBJECT,
                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(sd);
  return ok;
}

// A DACL that lets the tool's user alone open a file, and one that lets
// everyone read it too.
std::string OwnerOnly() { return HostOwnerOnlyAcl(); }
std::string AlsoEveryone() {
  std::string owner = OwnerOnly();
  return owner.substr(0, owner.size() - 1) + ")(A;;FR;;;WD)";
}

// A DACL as it reads back here once given to a file: as given on NTFS;
// under wine, as made again from the bits it maps the DACL to.
std::string AsKept(const Scratch& s, const std::string& dacl) {
  WriteFile(s.Path("probe"), "x");
  std::string kept = SetDacl(s.Path("probe"), dacl) ? DaclOf(s.Path("probe")) : "";
  DeleteFileA(s.Path("probe").c_str());
  return kept;
}

std::string Macros(std::initializer_list<const char*> runs, uint32_t seed) {
  return Made(runs, seed);
}

TEST(SecurityWin32Test, WhatTheToolWritesGrantsNoMoreThanItsSources) {
  Scratch s;
  const std::string kept_owner = AsKept(s, OwnerOnly());
  const std::string kept_everyone = AsKept(s, AlsoEveryone());
  if (OwnerOnly().empty() || kept_owner.empty() || kept_owner == kept_everyone)
    GTEST_SKIP() << "DACLs are not kept apart here";
  const std::string lib = Macros({"EDIT.MAC=10,20", "KEYS.MAC=30"}, 61);
  const std::string add = Macros({"MORE.MAC=40"}, 62);
  struct Case {
    const char* title;
    std::vector<std::string> args;
    const char* lib_dacl;   // "owner" or "everyone", or "" for the folder's
    const char* more_dacl;  // for MORE.MAC likewise
    std::vector<std::string> made;  // what must hold the DACL below
    const char* want;               // "owner" or "everyone"
  };
  const Case cases[] = {
      {"an update keeps the library's", {"/UPDATE", "LIB.MCC", "more"},
       "owner", "", {"LIB.MCC"}, "owner"},
      {"a deletion keeps the library's", {"/DELETE", "LIB.MCC", "keys"},
       "everyone", "", {"LIB.MCC"}, "everyone"},
      {"a new library of two inputs with one DACL",
       {"/O", "NEW.MCC", "LIB.MCC", "more"}, "everyone", "everyone",
       {"NEW.MCC"}, "everyone"},
      {"a new library of two inputs whose DACLs differ",
       {"/O", "NEW.MCC", "LIB.MCC", "more"}, "everyone", "owner", {"NEW.MCC"},
       "owner"},
      {"a split takes the library's", {"/SPLIT", "LIB.MCC"}, "owner", "",
       {"EDIT.MAC", "KEYS.MAC"}, "owner"},
  };
  auto dacl = [](const std::string& which) {
    return which == "owner" ? OwnerOnly() : AlsoEveryone();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch t;
    WriteFile(t.Path("LIB.MCC"), lib);
    WriteFile(t.Path("MORE.MAC"), add);
    if (*c.lib_dacl) {
      ASSERT_TRUE(SetDacl(t.Path("LIB.MCC"), dacl(c.lib_dacl)));
    }
    if (*c.more_dacl) {
      ASSERT_TRUE(SetDacl(t.Path("MORE.MAC"), dacl(c.more_dacl)));
    }
    RunResult r = RunBinary(t.dir, c.args);
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string want =
        std::string(c.want) == "owner" ? kept_owner : kept_everyone;
    for (const std::string& name : c.made)
      EXPECT_EQ(DaclOf(t.Path(name)), want) << name;
  }
}

// Hidden and system grant nothing: a library that replaces a file keeps
// them, though its input lacks them.
TEST(SecurityWin32Test, AReplacedLibraryKeepsItsAttributes) {
  Scratch s;
  WriteFile(s.Path("LIB.MCC"), Macros({"EDIT.MAC=10"}, 63));
  WriteFile(s.Path("MORE.MAC"), Macros({"MORE.MAC=40"}, 64));
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesA(s.Path("LIB.MCC").c_str(), kept));
  RunResult r = RunBinary(s.dir, {"/UPDATE", "LIB.MCC", "more"});
  ASSERT_EQ(r.code, 0) << r.out;
  DWORD now = GetFileAttributesA(s.Path("LIB.MCC").c_str());
  ASSERT_NE(now, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(now & kept, kept);
}

}  // namespace
