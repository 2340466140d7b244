// The host layer: the only code that calls the operating system's file,
// process and signal services. Everything above it speaks in tool names
// (DOS-style, "\" for the directory separator); this layer maps them onto
// the host and hands back plain error numbers (0 for success).
#ifndef TORVAX_HOST_HOST_H_
#define TORVAX_HOST_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a name turned out to be on the host after the case-blind lookup.
enum class HostLookup {
  kFound,      // an entry exists; `path` is its host name
  kAbsent,     // no entry; `path` is where a new one would be created
  kAmbiguous,  // no one file can be told by it: several entries that
               // differ in case, or a name the host keeps for a device
};

struct HostName {
  HostLookup lookup = HostLookup::kAbsent;
  std::string path;
};

// Identity of a file, to tell two names of one file from two files.
struct HostId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const HostId&) const = default;
};

struct HostStatus {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  bool writable = false;  // any write permission bit set
  // What of a file a new one made in its place takes over: its
  // permission bits on POSIX; on Windows, which keeps access apart, its
  // attributes hidden, system, archive and not indexed.
  unsigned permissions = 0;
  HostId id;
  int64_t size = 0;
  int64_t modified_s = 0;  // last change of the contents: seconds and
  int64_t modified_ns = 0; // nanoseconds since the epoch
  // Last change of the contents or of the file's facts (owner, bits,
  // links): a user can set the time of change back, never this one.
  int64_t changed_s = 0;
  int64_t changed_ns = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
};

// Whether HostStatus::permissions are permission bits, which a file made
// from others narrows to what they grant; else they are attributes that
// grant nothing, which a file keeps from the one it replaces.
#ifdef _WIN32
inline constexpr bool kHostPermissionBits = false;
#else
inline constexpr bool kHostPermissionBits = true;
#endif

// Whether a drive's ":" ends the folder part of a name on this host.
#ifdef _WIN32
inline constexpr bool kHostDriveLetters = true;
#else
inline constexpr bool kHostDriveLetters = false;
#endif

// Whether a header's name bytes become the file's name byte for byte, as
// on POSIX, where a terminal that reads UTF-8 takes 0xC2 0x9B for CSI. On
// Windows they are read in the OEM code page, where those are two letters.
#ifdef _WIN32
inline constexpr bool kHostHeaderNamesAsBytes = false;
#else
inline constexpr bool kHostHeaderNamesAsBytes = true;
#endif

// Names.
HostName HostResolve(const std::string& tool_name);
HostStatus HostStat(const std::string& path);
// Makes the next lookups read each folder afresh: a folder's time of
// change may move too coarsely to show what others did a moment ago.
void HostForgetFolders();

// Whether the host keeps a name in a folder for something other than a
// file of that name, or would alter it: on Windows a device such as
// NUL.MAC, a name that ends in a dot or a blank, or one holding a
// character that Windows keeps out of names (* ? < > | "). No name on
// POSIX.
bool HostNameIsReserved(const std::string& name);

// A name as the host's file system compares names: two names that fold
// alike find one file. The tool's own lookup on POSIX folds a to z alone;
// Windows folds every script, by the system's own table of capitals.
std::string HostFoldCase(const std::string& name);

// A header's file name as a name of the tool's: on Windows its bytes are
// read in the OEM code page, as the DOS program that wrote them did.
std::string HostHeaderName(const std::string& bytes);

// Files. Each returns 0 or an error number.
int HostOpenExisting(const std::string& path, int* fd);
int HostOpenReading(const std::string& path, int* fd);  // read-only
// A new file under `path`, made only if no file has that name, that only
// its owner may open, whatever the umask allows; it is removed if the run
// is broken off before it is placed. HostNameTaken tells the error of a
// name that another file has.
int HostCreateNew(const std::string& path, int* fd);
bool HostNameTaken(int error);
// Bytes that differ from one call to the next and from one process to
// another, cheaply, for names that are not to meet; no secret.
void HostEntropy(void* bytes, size_t n);
int HostRead(int fd, void* buffer, size_t n, size_t* got);
int HostWrite(int fd, const void* buffer, size_t n, size_t* put);
int HostCopy(int in, int out, size_t n, size_t* moved);
int HostSeek(int fd, int64_t position);
int HostPosition(int fd, int64_t* position);
int HostSize(int fd, int64_t* size);
int HostFileStatus(int fd, HostStatus* status);
// Gives a file the tool made `permissions` in the sense of HostStatus;
// where its file system cannot store them (FAT), it keeps the file
// system's, and that is no failure.
int HostSetPermissions(int fd, unsigned permissions);
// A file's access control list beyond its permission bits, as the host
// stores it; empty where it has none or the host keeps none (on Windows,
// its DACL as SDDL text, where it has entries of its own).
std::string HostAclOf(int fd);
std::string HostAclAt(const std::string& path);
// Gives a file the tool made that list; a file system without lists
// refuses, and the file keeps what its bits give.
int HostSetAcl(int fd, const std::string& acl);
// The list that lets a file's owner alone open it, where the host needs
// one to say so (Windows); empty where the bits say it.
std::string HostOwnerOnlyAcl();
// Takes from a file the tool made any list it got from its folder's
// default list, so that its bits alone say who may open it; a file
// without one, or a file system without lists, is no failure.
int HostDropAcl(int fd);
// Keeps an open file for reading only, and asks to be told when another
// program opens it to write (a read lease), where the host and the file
// allow it. Either way the tool looks at the file again before it trusts
// what it read. LeaseBroken says whether another program has opened it
// to write since.
void HostHoldForReading(int fd, const std::string& path);
void HostHoldLease(int fd);
bool HostLeaseBroken(int fd);
// Waits while another run of the tool holds the lock that runs take on a
// file they are to replace, then holds it until the run ends. It belongs
// to a descriptor of its own, an open file description lock, so that
// closing any other descriptor of the file never lets it go. Where the
// file cannot be opened to read, or its file system keeps no such locks,
// nothing is held.
void HostLockToReplace(const std::string& path);
// Owner and group where the process may set both, else the group alone.
int HostSetOwner(int fd, uint32_t owner, uint32_t group);
// The permission bits that the umask leaves a new file.
unsigned HostNewFilePermissions();
int HostFlush(int fd);
int HostFlushDir(const std::string& path);
int HostClose(int fd);
int HostDelete(const std::string& path);
// Makes the folder `path`, whose parent must exist, with what the umask
// allows.
int HostMakeFolder(const std::string& path);
int HostRename(const std::string& from, const std::string& to);
int HostLinkNew(const std::string& from, const std::string& to);

// The folder a split writes into: opened once, and every lookup, creation
// and placement made relative to it, so that a folder or a link swapped in
// meanwhile cannot send a file elsewhere. Each new file stays unseen until
// it takes its name. The names are the files' own: a header's as
// HostHeaderName reads it.
enum class HostInFolder {
  kAbsent,     // nothing answers to the name
  kFound,      // `match` answers to it
  kAmbiguous,  // several entries that differ in case, none exactly it
};

// Opens the folder. The new files get `acl` as the source's list of
// access, when it has one. `unnamed` lets them be made without a name
// until each takes its own, where the file system can. Room is made at
// once for descriptors below `descriptors`.
// `file_system` tells what the folder is on: "ext" (ext2 to ext4), "xfs",
// "btrfs", "f2fs" or "tmpfs"; empty for any other, and on Windows.
int HostOpenFolder(const std::string& path, const std::string& acl,
                   bool unnamed, int descriptors, std::string* file_system);
// The group that a file made in folder `path` gets: the folder's own
// where it hands its group on (its set-group-ID bit), else the process's.
uint32_t HostNewFileGroup(const std::string& path);
// What answers to `name` in the folder, regardless of case. The host may
// answer from what stood in the folder when it was opened; `afresh` reads
// the folder again, for a name that the split itself may have placed.
HostInFolder HostFindInFolder(const std::string& name, bool afresh,
                              std::string* match);
int HostOpenInFolder(const std::string& match, int* fd);
HostStatus HostStatInFolder(const std::string& match);

// A new file without a name, for `name` to take, readable and writable
// as `permissions` less the umask once it has it; safe on any thread. It
// is made in the folder, or in `dir` from HostOpenRemovedFolder.
// kHostNeedsName where the folder's file system makes no such files:
// each must then be named from the start.
constexpr int kHostNeedsName = -1;
int HostMakeUnnamed(const std::string& name, unsigned permissions, int* fd,
                    int dir = -1);
// A folder made in the split's folder and removed at once, held open
// until HostClose, for a thread to make its files without a name in, so
// that nothing of it is ever seen and a stop leaves nothing of it. Its
// files still take their names in the split's folder, but are made apart
// from its own: a file system that keeps each folder's files together
// (xfs, by its allocation groups) then makes them side by side rather
// than one after another. Made under the temporary `name`; an error where
// none can be had (HostNameTaken: the name is another's), or where the
// file system makes no file in such a folder.
int HostOpenRemovedFolder(const std::string& name, int* fd);
// Whether files are made without a name in the folder, told by one made
// and let go.
bool HostProbeUnnamed();
// A new file in the folder under the temporary name `temp`, beside its
// own, only its owner's until it is finished; a stop removes it until it
// takes its name. `stop` is its entry on the list of what a stop removes.
int HostMakeNamed(const std::string& temp, int* fd, int* stop);
// Gives a finished new file `permissions` less the umask, or the folder's
// list of access; one made without a name has had its bits from the
// start. Safe on any thread.
int HostFinishNew(int fd, unsigned permissions, bool unnamed);
// Flushes the n files `fds`, by one flush of the whole file system where
// `whole` and the host has one, else each by itself: gives whether the
// whole file system was flushed. errors[i] is the error of fds[i]. Safe on
// a thread of the caller's own, while the caller makes other files; one
// flush at a time.
bool HostFlushFiles(const int* fds, int n, bool whole, int* errors);
// Held around the start of a thread of the tool's own, so that the thread
// never runs a signal handler: signals stay the caller's, and a stop finds
// the thread only waiting on the disk. Nothing on Windows, where a break
// comes on a thread of its own.
void HostQuietThreadBegin();
void HostQuietThreadEnd();
// Gives a new file its name, never over anything: one made without a
// name by its descriptor (`alone` for one flushed by itself, whose new
// link count is flushed at once), one made named from its temporary name,
// after which a stop leaves it.
int HostNameUnnamed(int fd, const std::string& name, bool alone);
int HostNameTemp(const std::string& temp, const std::string& name, int stop);
// The names given since the last flush, and their files; `last` for the
// flush that ends a split, which also makes sure of what a file system
// without a journal keeps apart from the folder.
int HostFlushFolder(bool last);
// Raises the limit of open files toward its hard limit, as far as
// `want`; gives the descriptors below the limit (and below `want`) that
// the process may still open: those inherited open count against it.
// Nothing else is kept of it: HostOpenFolder is told what to make room
// for.
int HostRaiseFileLimit(int want);
// Held from a file's placement to its line, so that a signal or a break
// that comes meanwhile finds both done or neither: on POSIX every signal
// that can be caught waits; on Windows a break, handled on a thread of
// its own, waits.
void HostHoldBreaks();
void HostLetBreaksIn();

// The console. On POSIX the bytes go out as they are; on Windows a line,
// in UTF-8 as every name of the tool's is there, goes to a console in
// Unicode, and anywhere else in the console's output code page (the OEM
// code page when there is no console), so that every line carries one
// encoding.
int HostWriteOut(const char* text, size_t n);

// The process.
// Sets up the process: standard streams and signals.
void HostStart();
// Whether names typed with "*" or "?" reach the tool as typed, for it to
// expand (Windows, whose shells leave that to the program); a POSIX shell
// expands them first. HostFilesIn gives the names of the files in
// `folder` (a tool name, empty for the current one) that the system
// finds for `pattern`, in no order, short names' matches among them.
#ifdef _WIN32
inline constexpr bool kHostExpandsNames = true;
#else
inline constexpr bool kHostExpandsNames = false;
#endif
std::vector<std::string> HostFilesIn(const std::string& folder,
                                     const std::string& pattern);
#ifdef _WIN32
// The parameters the process was started with, after the program's own
// name, in UTF-8, so that a name with letters from any script reaches the
// file system as it was typed. (A POSIX host hands them to main as they
// are.)
std::vector<std::string> HostArguments();
#endif
// The list of what a stop removes: the temporary file in hand let go of
// once it has its name, and every file on the list removed on an error
// stop.
void HostStopDropInHand();
void HostStopRemoveListed();
[[noreturn]] void HostExit(int status);


#endif  // TORVAX_HOST_HOST_H_
