// The checked operations on names rather than open files: where a name
// leads, whether it is a folder, and the making of a missing one.
#include "support/fileops.h"

#include "support/failure.h"

Destination FindDestination(const std::string& name) {
  HostName host = HostResolve(name);
  Destination destination;
  destination.lookup = host.lookup;
  destination.path = host.path;
  if (host.lookup == HostLookup::kFound) destination.now = HostStat(host.path);
  return destination;
}

bool IsFolder(const std::string& name) {
  HostName host = HostResolve(name);
  return host.lookup == HostLookup::kFound && HostStat(host.path).directory;
}

namespace {

// The host name of a folder called `name`, without the separators that
// may end it.
HostName FolderName(const std::string& name) {
  HostName host = HostResolve(name);
  while (host.path.size() > 1 &&
         (host.path.back() == '/' || host.path.back() == '\\'))
    host.path.pop_back();
  return host;
}

}  // namespace

bool FolderMayBeMade(const std::string& name) {
  HostName host = FolderName(name);
  if (host.lookup != HostLookup::kAbsent) return false;
  const std::string parent = DirPart(host.path);
  return parent.empty() || IsFolder(parent);
}

void MakeFolder(const std::string& name) {
  HostName host = FolderName(name);
  if (int e = HostMakeFolder(host.path)) return RecordFailure(e);
  FlushDirOf(host.path);
}

Destination FindDestinationAfresh(const std::string& name) {
  HostForgetFolders();
  return FindDestination(name);
}
