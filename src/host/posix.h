// What the POSIX host files share among themselves.
#ifndef TORVAX_HOST_POSIX_H_
#define TORVAX_HOST_POSIX_H_

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host.h"

// The error of the call that just failed; never 0, so that a failure can
// never pass for a success.
inline int HostErrno() { return errno != 0 ? errno : EIO; }

// Whether a file system refused to store a file's bits or owner because
// it has none (FAT): the file then has the file system's.
bool HostCannotStore(int error);

// The process's umask. It can only be read by setting it; nothing is
// created between the two calls.
inline unsigned Umask() {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<unsigned>(mask) & 0777;
}

// Renames `from` to `to`, never over anything that stands there.
int HostRenameNoReplace(int from_dir, const char* from, int to_dir,
                        const char* to);

// Tells the case-blind lookup that the tool itself has added or removed
// the entry `path`.
void HostNoteEntry(const std::string& path, bool added);

// A folder's entries by their names folded (HostFoldCase): what both
// case-blind lookups (the one of names typed and the one of a split's
// folder) keep of a folder, read by one reader and asked by one rule.
using FolderEntries = std::unordered_map<std::string, std::vector<std::string>>;
// Adds the entries of the folder open as `dir` to `entries`: every one,
// or, where `only` is given, those that fold to it. False where the
// folder cannot be read.
bool ReadFolderEntries(int dir, const std::string* only,
                       FolderEntries* entries);
// What answers to `name` among `entries`: the entry of that very name,
// else the one that folds alike; of several that fold alike, none of
// them exactly it, no one file can be told.
HostInFolder FindAmong(const FolderEntries& entries, const std::string& name,
                       std::string* match);

// Opens an existing file `path` relative to folder `dir` for reading and
// writing, refusing one that has no write bit.
int HostOpenExistingAt(int dir, const std::string& path, int* fd);

// The file system that the file or folder open as `fd` is on, by the
// name HostOpenFolder gives it.
std::string FileSystemOf(int fd);

// What the host tells of a file, in the tool's terms.
HostStatus StatusFrom(const struct stat& st);

// The folder a split writes into is let go, once its flush ends.
void HostForgetFolder();

// Grows the table of descriptors at once to hold descriptors below
// `want`, by a copy of `dir` put at the top and closed again.
void ReserveDescriptors(int dir, int want);

// Files without a name. Whether /proc is the kernel's: a file system
// mounted over it could make /proc/self/fd/N lead anywhere. Whether the
// process may link such a file by its descriptor (CAP_DAC_READ_SEARCH).
// Whether the folder `dir` makes them: one made and let go.
bool ProcIsTheKernels();
bool MayLinkDescriptors();
bool MakesUnnamedIn(int dir);
// Links the file of `fd`, made without a name, under `name` in `dir`: by
// its descriptor while *by_descriptor, else through /proc, which the
// first refusal of the kernel turns to for good.
int LinkUnnamedAt(int fd, int dir, const std::string& name,
                  bool* by_descriptor);
// A folder made in `dir` under `name` and removed at once, held open as
// *fd, that files without a name are made in; an error where none can be
// had.
int OpenRemovedFolderIn(int dir, const std::string& name, int* fd);

#endif  // TORVAX_HOST_POSIX_H_
