// What Windows reads from torvax.exe itself, as the system reads it: the
// manifest that makes it aware of names longer than 260 characters and
// names the systems it is made for, and the version resource that
// Explorer shows, with the project's version and the licence's holder.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

std::wstring Wide(const char* text) {
  return FsPath(text).wstring();
}

// The manifest's text, as the loader finds it: resource 1 of type 24.
std::string Manifest() {
  HMODULE exe = LoadLibraryExW(Wide(TORVAX_BINARY).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE |
                                   LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (exe == nullptr) return std::string();
  std::string text;
  if (HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    HGLOBAL loaded = LoadResource(exe, found);
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    if (bytes != nullptr) text.assign(bytes, SizeofResource(exe, found));
  }
  FreeLibrary(exe);
  return text;
}

TEST(PackageTest, TheManifestMakesTheToolAwareOfLongNames) {
  std::string manifest = Manifest();
  ASSERT_FALSE(manifest.empty()) << "torvax.exe has no manifest";
  EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"),
            std::string::npos);
  EXPECT_NE(manifest.find("http://schemas.microsoft.com/SMI/2016/WindowsSettings"),
            std::string::npos);
  // Windows 10 and 11, and the four systems before them.
  for (const char* os : {"8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",
                         "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                         "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
                         "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                         "e2011457-1546-43c5-a5fe-008deee3d3f0"})
    EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"{") + os + "}\"/>"),
              std::string::npos)
        << os;
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
}

// One value of the version resource's English strings.
std::wstring VersionValue(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0)
    return std::wstring();
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(PackageTest, TheVersionResourceNamesTheProductItsVersionAndItsHolder) {
  std::wstring exe = Wide(TORVAX_BINARY);
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u) << "torvax.exe has no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed),
                             &length));
  std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, TORVAX_VERSION);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(VersionValue(info, L"ProductName"), L"torvax");
  EXPECT_EQ(VersionValue(info, L"FileVersion"), Wide(TORVAX_VERSION));
  EXPECT_EQ(VersionValue(info, L"ProductVersion"), Wide(TORVAX_VERSION));
  EXPECT_EQ(VersionValue(info, L"OriginalFilename"), L"torvax.exe");
  // The licence's own first line names its holder.
  std::string licence = ReadFile(TORVAX_SOURCE_DIR "/LICENSE");
  std::string first = licence.substr(0, licence.find('\n'));
  ASSERT_EQ(first.rfind("Copyright (c) ", 0), 0u) << first;
  EXPECT_EQ(VersionValue(info, L"LegalCopyright"), Wide(first.c_str()));
}

}  // namespace
