// Names on Windows: the file system finds them regardless of case by
// itself, so a name is only checked for what Windows would take it to
// mean besides a file, and made whole. Whole names go to the system in
// their \\?\ form, which no length limit of old applies to.
#include <string>

#include "host/host.h"
#include "host/win32.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Capital(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameCaseBlind(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; i++)
    if (Capital(a[i]) != b[i]) return false;
  return i == a.size() && b[i] == '\0';
}

// The names Windows keeps for its devices, whatever follows their first
// dot and with blanks before it: "NUL.MAC" and "nul .txt" are the null
// device in every folder.
bool IsDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (SameCaseBlind(base, device)) return true;
  if (base.size() < 4) return false;
  std::string stem = base.substr(0, 3);
  if (!SameCaseBlind(stem, "COM") && !SameCaseBlind(stem, "LPT")) return false;
  std::string number = base.substr(3);
  // The digits 1 to 9, and the superscript digits that Windows counts
  // among them.
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// A name with a drive letter in front: "C:" followed by anything.
size_t DriveLength(const std::string& name) {
  if (name.size() >= 2 && name[1] == ':' && IsDriveLetter(name[0])) return 2;
  return 0;
}

// Whether `name` begins with two separators, then `mark`, then a third:
// "\\?\" or "\\.\", in either separator.
bool HasPrefix(const std::string& name, char mark) {
  return name.size() >= 4 && IsSeparator(name[0]) && IsSeparator(name[1]) &&
         name[2] == mark && IsSeparator(name[3]);
}

// A name as typed, less the "\\?\" that some programs put before a whole
// name: "\\?\C:\..." is "C:\...", and "\\?\UNC\server\share\..." is
// "\\server\share\...". False for a name that is no file's in the tool's
// sense: a device's ("\\.\...", or "\\?\" before anything but a drive or
// UNC), which the tool never passes on.
bool WithoutPrefix(const std::string& name, std::string* plain) {
  if (HasPrefix(name, '.')) return false;
  if (!HasPrefix(name, '?')) {
    *plain = name;
    return true;
  }
  std::string rest = name.substr(4);
  if (DriveLength(rest) == 2 && rest.size() >= 3 && IsSeparator(rest[2])) {
    *plain = rest;
    return true;
  }
  if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') &&
      (rest[1] == 'N' || rest[1] == 'n') && (rest[2] == 'C' || rest[2] == 'c') &&
      IsSeparator(rest[3])) {
    *plain = "\\" + rest.substr(4);
    return true;
  }
  return false;
}

// Whether some part of `name` is one that Windows would not take for a
// plain file or folder of that name.
bool HoldsReservedPart(const std::string& name) {
  size_t start = DriveLength(name);
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) end++;
    std::string part = name.substr(start, end - start);
    if (part != "." && part != ".." && HostNameIsReserved(part)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool HostFullName(const std::string& tool_name, std::string* path) {
  std::string plain;
  std::wstring wide;
  // A name that is not one file's, or that cannot be told for one, is
  // never made whole, so that it can never be opened or made.
  if (tool_name.empty() || !WithoutPrefix(tool_name, &plain) ||
      HoldsReservedPart(plain) || !HostWide(plain, &wide))
    return false;
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return false;
  full.resize(got);
  *path = HostNarrow(full);
  for (char& c : *path)
    if (c == '\\') c = '/';
  // What the current folder filled in is no file's either.
  std::string whole;
  return WithoutPrefix(*path, &whole) && whole == *path;
}

bool HostSystemPath(const std::string& path, std::wstring* wide) {
  if (!HostWide(path, wide)) return false;
  for (wchar_t& c : *wide)
    if (c == L'/') c = L'\\';
  const std::wstring& w = *wide;
  if (w.size() >= 3 && IsDriveLetter(w[0]) && w[1] == L':' && w[2] == L'\\')
    wide->insert(0, L"\\\\?\\");
  else if (w.size() >= 3 && w[0] == L'\\' && w[1] == L'\\')
    wide->replace(0, 2, L"\\\\?\\UNC\\");
  return true;
}

bool HostWide(const std::string& utf8, std::wstring* wide) {
  wide->clear();
  if (utf8.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                             static_cast<int>(utf8.size()), wide->data(),
                             n) == n;
}

std::string HostNarrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string utf8(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      utf8.data(), n, nullptr, nullptr);
  return utf8;
}

bool HostNameIsReserved(const std::string& name) {
  if (name.empty()) return false;
  // Windows drops a last dot or blank, so "EDIT.MAC." would be EDIT.MAC;
  // and a ":" inside a name opens a stream of another file.
  if (name.back() == '.' || name.back() == ' ') return true;
  if (name.find(':') != std::string::npos) return true;
  // Characters that Windows keeps out of names: the system would take
  // most of them for wildcards, and match other files by them.
  if (name.find_first_of("*?<>|\"") != std::string::npos) return true;
  return IsDeviceName(name);
}

std::wstring HostFoldWide(const std::wstring& name) {
  // The system's own table of capitals, which its file systems and
  // CompareStringOrdinal compare names by, one UTF-16 unit at a time.
  std::wstring folded = name;
  for (wchar_t& c : folded) c = RtlUpcaseUnicodeChar(c);
  return folded;
}

std::string HostFoldCase(const std::string& name) {
  std::wstring wide;
  if (!HostWide(name, &wide)) return name;
  return HostNarrow(HostFoldWide(wide));
}

std::string HostHeaderName(const std::string& bytes) {
  // A DOS program read these bytes in the OEM code page.
  if (bytes.empty()) return bytes;
  int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return bytes;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()),
                      wide.data(), n);
  return HostNarrow(wide);
}

HostName HostResolve(const std::string& tool_name) {
  HostName result;
  std::wstring full;
  if (!HostFullName(tool_name, &result.path) ||
      !HostSystemPath(result.path, &full)) {
    result.path = tool_name;
    result.lookup = HostLookup::kAmbiguous;
    return result;
  }
  if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) {
    result.lookup = HostLookup::kFound;
    // The entry as the folder spells it, whatever case it was typed in.
    // The name holds no wildcard: it is looked up, never matched.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(full.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      size_t slash = result.path.rfind('/');
      if (slash != std::string::npos)
        result.path = result.path.substr(0, slash + 1) + HostNarrow(found.cFileName);
    }
  } else {
    DWORD e = GetLastError();
    result.lookup = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND
                        ? HostLookup::kAbsent
                        : HostLookup::kAmbiguous;
  }
  return result;
}

HostStatus HostStatusOf(HANDLE h) {
  HostStatus status;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return status;
  DWORD a = info.dwFileAttributes;
  status.exists = true;
  status.regular = GetFileType(h) == FILE_TYPE_DISK &&
                   (a & (FILE_ATTRIBUTE_DIRECTORY |
                         FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  status.directory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.writable = (a & FILE_ATTRIBUTE_READONLY) == 0;
  // What a new file takes over from the one it replaces.
  status.permissions = a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  status.id = {info.dwVolumeSerialNumber,
               (static_cast<uint64_t>(info.nFileIndexHigh) << 32) |
                   info.nFileIndexLow};
  status.size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) |
                info.nFileSizeLow;
  // Ticks of 100 ns since 1601, as seconds and nanoseconds since 1970.
  int64_t ticks = (static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                  info.ftLastWriteTime.dwLowDateTime;
  ticks -= INT64_C(116444736000000000);
  status.modified_s = ticks / 10000000;
  status.modified_ns = (ticks % 10000000) * 100;
  return status;
}

HostStatus HostStat(const std::string& path) {
  std::wstring wide;
  if (!HostSystemPath(path, &wide)) return HostStatus();
  // Asking for no access at all: a file that others hold open, even one
  // that they keep to themselves, still answers.
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return HostStatus();
  HostStatus status = HostStatusOf(h);
  CloseHandle(h);
  return status;
}

// The file system itself finds names regardless of case; nothing is kept.
void HostForgetFolders() {}

std::vector<std::string> HostFilesIn(const std::string& folder,
                                     const std::string& pattern) {
  std::vector<std::string> found;
  std::wstring wide, search_path;
  std::string full;
  if (!HostWide(pattern, &wide) ||
      !HostFullName(folder.empty() ? "." : folder, &full) ||
      !HostSystemPath(full, &search_path))
    return found;
  if (!search_path.empty() && search_path.back() != L'\\') search_path += L'\\';
  search_path += wide;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(search_path.c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      found.push_back(HostNarrow(entry.cFileName));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}
