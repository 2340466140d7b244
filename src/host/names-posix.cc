// Names on a POSIX host: the tool's "\" becomes "/", and a name is found
// regardless of case, one component at a time.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host.h"
#include "host/posix.h"

namespace {

std::string ToHostSeparators(const std::string& tool_name) {
  std::string path = tool_name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entries of the folder read last, by their names folded, so that
// a split of many files into one folder reads the folder once rather than
// once for every file it writes. The listing stands while the folder is
// unchanged but for the tool's own doing, which it notes as it goes.
struct Listing {
  bool valid = false;
  std::string dir;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed = {};
  FolderEntries entries;
};

Listing g_listing;

bool StatDir(const std::string& dir, struct stat* st) {
  return stat(dir.empty() ? "." : dir.c_str(), st) == 0;
}

void Stamp(const struct stat& st) {
  g_listing.device = st.st_dev;
  g_listing.inode = st.st_ino;
  g_listing.changed = st.st_mtim;
}

bool ListingStands(const std::string& dir) {
  struct stat st;
  return g_listing.valid && g_listing.dir == dir && StatDir(dir, &st) &&
         st.st_dev == g_listing.device && st.st_ino == g_listing.inode &&
         st.st_mtim.tv_sec == g_listing.changed.tv_sec &&
         st.st_mtim.tv_nsec == g_listing.changed.tv_nsec;
}

void ReadListing(const std::string& dir) {
  g_listing = Listing();
  struct stat st;
  // Stamped before reading: a change made meanwhile reads it again.
  if (!StatDir(dir, &st)) return;
  int f = open(dir.empty() ? "." : dir.c_str(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0) return;
  bool read = ReadFolderEntries(f, nullptr, &g_listing.entries);
  close(f);
  if (!read) return;
  g_listing.valid = true;
  g_listing.dir = dir;
  Stamp(st);
}

// What answers to `component` in directory `dir`, regardless of case.
HostInFolder FindCaseBlind(const std::string& dir,
                           const std::string& component, std::string* match) {
  if (!ListingStands(dir)) ReadListing(dir);
  return FindAmong(g_listing.entries, component, match);
}

}  // namespace

bool ReadFolderEntries(int dir, const std::string* only,
                       FolderEntries* entries) {
  // A descriptor of its own: the listing closes it.
  int f = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0) return false;
  DIR* d = fdopendir(f);
  if (d == nullptr) {
    close(f);
    return false;
  }
  while (struct dirent* e = readdir(d)) {
    std::string caps = HostFoldCase(e->d_name);
    if (only == nullptr || caps == *only) (*entries)[caps].push_back(e->d_name);
  }
  closedir(d);
  return true;
}

HostInFolder FindAmong(const FolderEntries& entries, const std::string& name,
                       std::string* match) {
  auto it = entries.find(HostFoldCase(name));
  if (it == entries.end() || it->second.empty()) return HostInFolder::kAbsent;
  const std::vector<std::string>& same = it->second;
  if (std::find(same.begin(), same.end(), name) != same.end()) {
    *match = name;
    return HostInFolder::kFound;
  }
  if (same.size() > 1) return HostInFolder::kAmbiguous;
  *match = same.front();
  return HostInFolder::kFound;
}

std::string HostFoldCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

namespace {

// A host name cut at its separators: whether it begins at the root, and
// its components in order, the last one after the last separator (empty
// where the name ends in one, or is empty).
struct PathPieces {
  bool absolute = false;
  std::vector<std::string> pieces;
};

PathPieces PiecesOf(const std::string& name) {
  PathPieces cut;
  size_t start = 0;
  if (!name.empty() && name[0] == '/') {
    cut.absolute = true;
    start = 1;
  }
  for (size_t slash; (slash = name.find('/', start)) != std::string::npos;
       start = slash + 1)
    cut.pieces.push_back(name.substr(start, slash - start));
  cut.pieces.push_back(name.substr(start));
  return cut;
}

// The pieces from `first` on, as they were typed.
std::string Rest(const PathPieces& cut, size_t first) {
  std::string rest;
  for (size_t i = first; i < cut.pieces.size(); i++)
    rest += "/" + cut.pieces[i];
  return rest;
}

}  // namespace

HostName HostResolve(const std::string& tool_name) {
  const PathPieces cut = PiecesOf(ToHostSeparators(tool_name));
  HostName result;
  std::string& path = result.path;
  if (cut.absolute) path = "/";
  for (size_t i = 0; i < cut.pieces.size(); i++) {
    const std::string& component = cut.pieces[i];
    const bool last = i + 1 == cut.pieces.size();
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
      HostInFolder found = FindCaseBlind(path, component, &match);
      if (found == HostInFolder::kAmbiguous) {
        result.lookup = HostLookup::kAmbiguous;
        result.path = ToHostSeparators(tool_name);
        return result;
      }
      if (found == HostInFolder::kAbsent) {
        // Nothing further down can exist: keep the rest as typed.
        path = exact + Rest(cut, i + 1);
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

bool HostNameIsReserved(const std::string&) { return false; }

std::string HostHeaderName(const std::string& bytes) { return bytes; }

void HostForgetFolders() { g_listing = Listing(); }

HostStatus StatusFrom(const struct stat& st) {
  HostStatus status;
  status.exists = true;
  status.regular = S_ISREG(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  status.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  // Only the permission bits: a replaced file's set-user-ID or sticky
  // bit is not handed on to a new file.
  status.permissions = st.st_mode & 0777;
  status.id = {static_cast<uint64_t>(st.st_dev),
               static_cast<uint64_t>(st.st_ino)};
  status.size = st.st_size;
  status.modified_s = st.st_mtim.tv_sec;
  status.modified_ns = st.st_mtim.tv_nsec;
  status.changed_s = st.st_ctim.tv_sec;
  status.changed_ns = st.st_ctim.tv_nsec;
  status.owner = st.st_uid;
  status.group = st.st_gid;
  return status;
}

HostStatus HostStat(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return HostStatus();
  return StatusFrom(st);
}

void HostNoteEntry(const std::string& path, bool added) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = path.substr(dir.size());
  if (!g_listing.valid || g_listing.dir != dir) return;
  std::vector<std::string>& same = g_listing.entries[HostFoldCase(name)];
  bool listed = std::find(same.begin(), same.end(), name) != same.end();
  if (added) {
    if (!listed) same.push_back(name);
  } else {
    for (auto it = same.begin(); it != same.end(); ++it) {
      if (*it == name) {
        same.erase(it);
        break;
      }
    }
    if (same.empty()) g_listing.entries.erase(HostFoldCase(name));
  }
  struct stat st;
  if (StatDir(dir, &st)) Stamp(st);
  else g_listing.valid = false;
}

std::vector<std::string> HostFilesIn(const std::string&, const std::string&) {
  return {};
}
