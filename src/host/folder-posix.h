// What the POSIX host's folder files share: the folder a split writes
// into, held by its descriptor, and the slots of its new files. A stop
// finds the temporary names to remove on the list of host/stops.h.
#ifndef TORVAX_HOST_FOLDER_POSIX_H_
#define TORVAX_HOST_FOLDER_POSIX_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host.h"

// A slot's new file: its temporary name (empty when it has none), the
// path that links a file without a name, and the name it is to take.
struct Slot {
  char temp[32];
  char source[32];
  char name[32];
  int stop;  // the temporary name's entry on a stop's list; 0 for none
  unsigned bits;  // its final permission bits
  int fd;
  bool alone;  // flushed by itself, not with the whole file system
  int error;   // of its flush
  // Made aside: its mode and its bytes (the caller's until it is
  // collected); then what became of it.
  bool aside;
  mode_t mode;
  const unsigned char* bytes;
  size_t n;
  bool created;
  int made_error;
};

extern Slot g_slots[kHostSlots];
// Slots from 0 up to this one have been used since the folder was opened:
// the end looks at those alone, not at every slot there is.
extern int g_slots_used;
extern int g_folder_fd;

struct Folder {
  std::string path;  // as opened, ending in "/"
  bool unnamed = true;    // O_TMPFILE works here
  bool by_descriptor = false;  // a file without a name is linked as such
  std::string acl;             // the source's list of access, if any
  bool linked_unnamed = false;  // its link counts need a flush of all
  bool placed_any = false;
  bool whole_flush = false;  // a batch is flushed by one syncfs
  // What stood in the folder when it was opened, by names in capitals.
  std::unordered_map<std::string, std::vector<std::string>> entries;
  unsigned umask = 022;
  bool aside = false;  // files are made aside, on the caller's threads
};

extern Folder g_folder;
void CopyName(char* to, size_t room, const std::string& from);

// The file system the folder `dir` is on.
HostFileSystem FileSystemOf(int dir);
// Whether a file without a name may be linked at all, and how first.
bool ProcIsTheKernels();
bool MayLinkDescriptors();

// Grows the table of descriptors to hold a split's files.
void ReserveDescriptors(int dir);

// Whether files are made aside here, by `makers` threads of the caller's:
// only where they are made without a name.
void ProbeMakingAside(int dir, int makers);

// Forgets the last batch flushed.
void FolderForgetFlush();

#endif  // TORVAX_HOST_FOLDER_POSIX_H_
