// Checked file operations. None of them stops the run: a failure is
// recorded in the failure status and the operation returns as if nothing
// had happened. Every operation is carried out in full even while a
// failure is recorded; one on a file that is not open records a failure.
#ifndef TORVAX_SUPPORT_FILEOPS_H_
#define TORVAX_SUPPORT_FILEOPS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/host.h"

struct File {
  std::string name;  // as the tool holds it, for messages
  std::string path;  // the host name it stands under
  int fd = -1;
};

inline bool IsOpen(const File& file) { return file.fd >= 0; }

// Opens an existing file for reading and writing, found regardless of
// case. A read-only file cannot be opened so.
void OpenExisting(File& file, const std::string& name);

// The same open, answering whether it worked; records nothing.
bool ProbeOpen(File& file, const std::string& name);

// Opens an existing file for reading only, found regardless of case; a
// read-only file opens too.
void OpenToRead(File& file, const std::string& name);

// For a file that is only read from now on: keeps it open for reading
// alone, and asks the system to tell when another program opens it to
// write, where it can. LeaseBroken says whether another program has since.
void KeepForReading(File& file);
void HoldLease(File& file);
bool LeaseBroken(const File& file);

// Creates a new, empty temporary file beside host name `beside`; it is
// removed if the run stops or is broken off before it is put in place.
// Only its owner may open it until it is given its final permissions.
void CreateTemp(File& file, const std::string& beside, const std::string& stem);

// Calls `create` with a temporary name for `stem` in folder `dir` (a host
// name ending in its separator, or empty), and again under a new one for
// as long as another file has the last, a hundred times at most: gives
// the error of the last call.
int CreateUnderTempName(const std::string& dir, const std::string& stem,
                        const std::function<int(const std::string&)>& create);

// The permission bits that a new file may have: what the umask allows.
unsigned NewFilePermissions();
void SetPermissions(File& file, unsigned permissions);

// A file's list of access beyond its bits, empty where it has none; and
// the same given to a new file (a file system without lists keeps what
// the bits give, unrecorded).
std::string AclOf(const File& file);
std::string AclAt(const std::string& path);
bool GiveAcl(File& file, const std::string& acl);
// Takes away a list that a new file got from its folder's default list.
void DropAcl(File& file);
// The list that lets a file's owner alone open it, where the host needs
// one for that (Windows); empty where the bits say it.
std::string OwnerOnlyAcl();

// Gives a new file the owner and group of the one it is to replace, as
// far as the process may; what it may not is left as it is, unrecorded.
void TakeOwner(File& file, const HostStatus& replaced);

void ReadExact(File& file, void* buffer, size_t n);
size_t ReadUpTo(File& file, void* buffer, size_t n);
void WriteExact(File& file, const void* buffer, size_t n);
void Seek(File& file, int64_t position);
int64_t Position(File& file);
int64_t Size(File& file);
void Flush(File& file);  // to stable storage
void Close(File& file);
void Delete(File& file);

// Gives a closed temporary file its final host name, replacing what stood
// there (Replace) or failing if anything does (PlaceNew). Either way the
// file is no longer temporary once this has succeeded.
void Replace(File& file, const std::string& path);
void PlaceNew(File& file, const std::string& path);

// Where a finished file called `name` is to stand, and what stands
// there now.
struct Destination {
  HostLookup lookup = HostLookup::kAbsent;
  std::string path;
  HostStatus now;
};
Destination FindDestination(const std::string& name);
// Waits while another run holds the file that stands under host name
// `path`, then holds it until this run ends: a second run that is to
// replace it waits so in turn.
void LockToReplace(const std::string& path);
// The same, with every folder read again, to see what others did meanwhile.
Destination FindDestinationAfresh(const std::string& name);

// Whether `name`, found regardless of case, is a folder; and whether
// nothing answers to it, in a folder that exists, so that it may be made.
bool IsFolder(const std::string& name);
bool FolderMayBeMade(const std::string& name);
// Makes the folder `name` (not its parents) and flushes its parent, so
// that the folder stands on the disk before anything goes into it.
void MakeFolder(const std::string& name);

// What an open file is now, by its descriptor; `exists` is false when
// that cannot be told.
HostStatus StatusOf(const File& file);
// What stands under host name `path` now, by that name alone; `exists`
// is false when nothing does or that cannot be told.
HostStatus StatusAt(const std::string& path);

// Whether `now` is still the file seen as `then`, unchanged as far as the
// system tells: the same file, length, times of change (of the contents,
// which a user may set back, and of the file, which nobody can), bits,
// owner and group.
bool Unchanged(const HostStatus& then, const HostStatus& now);

// The folder part of host name `path`, up to its last "/"; empty for a
// name in the current folder.
std::string DirPart(const std::string& path);

// Flushes the directory that holds host name `path`.
void FlushDirOf(const std::string& path);

// Copies n bytes from `in` at its position to `out` at its position, and
// says which side failed, so that a read is told from a write; an input
// that ends first is a failed read.
enum class CopySide { kNone, kRead, kWrite };
CopySide CopyExact(File& in, File& out, int64_t n);

#endif  // TORVAX_SUPPORT_FILEOPS_H_
