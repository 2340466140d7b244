// What the POSIX host's folder files share: the folder a split writes
// into, held by its descriptor. A stop finds the temporary names to
// remove on the list of host/stops.h.
#ifndef TORVAX_HOST_FOLDER_POSIX_H_
#define TORVAX_HOST_FOLDER_POSIX_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host.h"
#include "host/posix.h"

extern int g_folder_fd;

struct Folder {
  std::string path;  // as opened, ending in "/"
  bool unnamed = true;    // O_TMPFILE works here
  bool by_descriptor = false;  // a file without a name is linked as such
  std::string acl;             // the source's list of access, if any
  bool inherits = false;       // new files get the folder's default list
  bool linked_unnamed = false;  // its link counts need a flush of all
  bool placed_any = false;
  // What stood in the folder when it was opened, by names in capitals.
  FolderEntries entries;
  unsigned umask = 022;
};

extern Folder g_folder;

// Whether a file without a name may be linked at all, and how first.
bool ProcIsTheKernels();
bool MayLinkDescriptors();

// Grows the table of descriptors to hold a split's files: as many as
// HostRaiseFileLimit was last asked for.
void ReserveDescriptors(int dir);

#endif  // TORVAX_HOST_FOLDER_POSIX_H_
