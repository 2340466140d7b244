// Names on a POSIX host: the tool's "\" becomes "/", and a name is found
// regardless of case, one component at a time.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "host/host.h"

namespace {

std::string ToHostSeparators(const std::string& tool_name) {
  std::string path = tool_name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool SameLetters(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Finds `component` in directory `dir` regardless of case. Returns the
// number of matches; *match is the single one.
int FindCaseBlind(const std::string& dir, const std::string& component,
                  std::string* match) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return 0;
  int found = 0;
  while (struct dirent* e = readdir(d)) {
    if (SameLetters(component, e->d_name)) {
      if (found++ == 0) *match = e->d_name;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

HostName HostResolve(const std::string& tool_name) {
  std::string rest = ToHostSeparators(tool_name);
  HostName result;
  std::string& path = result.path;
  size_t start = 0;
  if (!rest.empty() && rest[0] == '/') {
    path = "/";
    start = 1;
  }
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    bool last = slash == std::string::npos;
    std::string component =
        rest.substr(start, last ? std::string::npos : slash - start);
    start = last ? rest.size() + 1 : slash + 1;
    if (component.empty() || component == "." || component == "..") {
      path += component;
      if (!last) path += '/';
      if (last) result.lookup = EntryExists(path.empty() ? "." : path)
                                    ? HostLookup::kFound
                                    : HostLookup::kAbsent;
      continue;
    }
    std::string exact = path + component;
    std::string match;
    if (EntryExists(exact)) {
      path = exact;
    } else {
      int n = FindCaseBlind(path, component, &match);
      if (n > 1) {
        result.lookup = HostLookup::kAmbiguous;
        result.path = ToHostSeparators(tool_name);
        return result;
      }
      if (n == 0) {
        // Nothing further down can exist: keep the rest as typed.
        path = exact;
        if (!last) path += rest.substr(start - 1);
        result.lookup = HostLookup::kAbsent;
        return result;
      }
      path += match;
    }
    if (!last) path += '/';
    else result.lookup = HostLookup::kFound;
  }
  return result;
}

HostStatus HostStat(const std::string& path) {
  HostStatus status;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return status;
  status.exists = true;
  status.regular = S_ISREG(st.st_mode);
  status.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  // Only the permission bits: a replaced file's set-user-ID or sticky
  // bit is not handed on to a new file.
  status.permissions = st.st_mode & 0777;
  status.id = {static_cast<uint64_t>(st.st_dev),
               static_cast<uint64_t>(st.st_ino)};
  return status;
}
