// A new library from its place found to its rename: access given,
// headers and code copied, every input and the place looked at again.
#include "library/writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "library/format.h"
#include "library/runs.h"
#include "support/access.h"
#include "support/failure.h"
#include "support/messages.h"

namespace {

MacroHeader g_headers[kHeadersPerBlock];

// A library that replaces a file keeps that file's owner and group, and
// takes that file's bits and list or what the umask allows, narrowed to
// what every source grants, since it holds every source's macros. Until
// now only the tool's own user could open it.
void GiveAccess(const MergeJob& job, File& out, const Destination& place) {
  const HostStatus& replaced = place.now;
  if (replaced.exists) TakeOwner(out, replaced);
  std::vector<AccessSource> sources;
  for (int k = 0; k < job.input_count; k++)
    sources.push_back({job.inputs[k].read, AclOf(job.inputs[k].file)});
  const AccessSource kept = {replaced,
                             replaced.exists ? AclAt(place.path) : ""};
  // The group it has now: the replaced file's, as far as the system let
  // it be given.
  Access access = AccessFor(NewFilePermissions(), StatusOf(out).group,
                            replaced.exists ? &kept : nullptr, sources);
  // A list the temporary file got from its folder's defaults speaks for
  // none of the sources, and goes where no list of theirs takes its place.
  const std::string acl = access.owner_only ? OwnerOnlyAcl() : access.acl;
  if (!acl.empty() && GiveAcl(out, acl)) return SetPermissions(out, access.bits);
  DropAcl(out);
  SetPermissions(out, access.bare_bits);
}

// Whether an input is still the file that was read, by its descriptor
// and by its name: an editor may have saved over it, or a second run
// replaced it, while this one worked. The name of an input that the
// library is to replace is left to the look at its place, which comes
// last, just before the rename.
bool StillAsRead(const InputSlot& input, const Destination& place) {
  if (LeaseBroken(input.file) || !Unchanged(input.read, StatusOf(input.file)))
    return false;
  bool replaced =
      input.file.path == place.path && Unchanged(input.read, place.now);
  return replaced || Unchanged(input.read, StatusAt(input.file.path));
}

// Whether the library's place is still as it was found: the name still
// leads there, whatever others made meanwhile under any case of it, and
// what stands there is free, or the same unchanged file that may be
// replaced, or a link that still leads nowhere.
bool PlaceAsFound(const Destination& found, const std::string& target) {
  Destination now = FindDestinationAfresh(target);
  if (now.lookup != found.lookup || now.path != found.path) return false;
  if (found.lookup == HostLookup::kAbsent) return true;
  if (!found.now.exists) return !now.now.exists;
  return Unchanged(found.now, now.now) && now.now.regular && now.now.writable;
}

// Deletes the inputs once the library stands complete under its name.
// Never the file the library replaced, nor one file twice, nor one that
// is no longer what the library holds. A deletion is on the disk only
// once its folder is: until then a power cut brings the input back, so
// each folder that lost one is flushed before the run ends well, and a
// failed flush names the first input that went from it.
void DeleteInputs(MergeJob& job, const Destination& target) {
  const InputSlot* gone[kMaxSlots];
  int gone_count = 0;
  for (int k = 0; k < job.input_count; k++) {
    InputSlot& input = job.inputs[k];
    if (target.now.exists && input.read.id == target.now.id) continue;
    bool seen = false;
    for (int j = 0; j < k; j++)
      seen = seen || job.inputs[j].read.id == input.read.id;
    if (seen || !Unchanged(input.read, StatusAt(input.file.path))) continue;
    Delete(input.file);
    CheckIO(UnableToDelete(input.name));
    gone[gone_count++] = &input;
  }
  for (int k = 0; k < gone_count; k++) {
    const std::string folder = DirPart(gone[k]->file.path);
    bool flushed = false;
    for (int j = 0; j < k; j++)
      flushed = flushed || DirPart(gone[j]->file.path) == folder;
    if (flushed) continue;
    FlushDirOf(gone[k]->file.path);
    CheckIO(UnableToDelete(gone[k]->name));
  }
}

// Where the library is to bear an input's name, that input's file:
// looked up again, the name might lead to a file saved meanwhile under
// other letters, which the library would replace while /D deleted the
// input it was to stand for.
Destination PlaceOf(const MergeJob& job, const std::string& target) {
  for (int k = 0; k < job.input_count; k++) {
    const InputSlot& input = job.inputs[k];
    if (input.name == target)
      return {HostLookup::kFound, input.file.path, input.read};
  }
  return FindDestination(target);
}

}  // namespace

void CheckRegular(const InputSlot& input) {
  if (!input.read.regular) FailWith(UnableToReadFrom(input.name));
}

void HoldInputs(MergeJob& job) {
  // Every input for reading only first: a file is leased only while
  // nobody, this run included, has it open to write.
  for (int k = 0; k < job.input_count; k++) KeepForReading(job.inputs[k].file);
  for (int k = 0; k < job.input_count; k++) HoldLease(job.inputs[k].file);
}

void CheckSize(uint64_t headers, int64_t bulk) {
  if (headers > kMaxHeaders) FailWith(kTooManyMacros);
  if (bulk > kMaxBulk) FailWith(kTooMuchCode);
}

void FindPlace(const MergeJob& job, const std::string& target,
               LibraryOut& library) {
  library.target = target;
  library.destination = PlaceOf(job, target);
  // A second run that is to replace the same file waits here until the
  // first has ended, and goes on only if the first left it as it was
  // found: else one run's macros would be lost to the other's library.
  const Destination& found = library.destination;
  if (found.lookup != HostLookup::kFound || !found.now.regular) return;
  LockToReplace(found.path);
  Destination now = FindDestinationAfresh(target);
  if (now.path != found.path || !Unchanged(found.now, now.now))
    FailWith(UnableToRename(target));
}

void BeginLibrary(LibraryOut& library, const std::string& stem,
                  uint32_t headers) {
  // An existing file is replaced only if it is a plain file that may be
  // written; a directory, a device or a read-only file never is.
  const Destination& destination = library.destination;
  if (destination.lookup == HostLookup::kAmbiguous ||
      (destination.now.exists &&
       (!destination.now.regular || !destination.now.writable)))
    FailWith(kUnableToOpenOutput);

  File& out = library.file;
  CreateTemp(out, destination.path, stem);
  CheckIO(kUnableToOpenOutput);

  unsigned char count[kCountSize];
  EncodeCount(static_cast<uint16_t>(headers), count);
  WriteExact(out, count, kCountSize);
  CheckIO(kUnableToWriteOutput);
}

void CopyHeaders(InputSlot& input, File& out, uint32_t count, uint32_t delta) {
  uint32_t left = count;
  while (left > 0) {
    uint32_t n = std::min(left, kHeadersPerBlock);
    ReadExact(input.file, g_headers, n * kHeaderSize);
    CheckIO(UnableToReadFrom(input.name));
    for (uint32_t i = 0; i < n; i++) MoveBulkOffset(g_headers[i], delta);
    WriteExact(out, g_headers, n * kHeaderSize);
    CheckIO(kUnableToWriteOutput);
    left -= n;
  }
}

void CopyCode(InputSlot& input, File& out, int64_t size) {
  CopySide failed = CopyExact(input.file, out, size);
  CheckIO(failed == CopySide::kWrite ? kUnableToWriteOutput
                                     : UnableToReadFrom(input.name));
}

void FinishLibrary(MergeJob& job, LibraryOut& library) {
  File& out = library.file;
  const Destination& destination = library.destination;
  const std::string& target = library.target;
  // Owner and permissions go to the disk with the library's bytes.
  GiveAccess(job, out, destination);
  Flush(out);
  Close(out);
  CheckIO(kUnableToWriteOutput);
  // An input that changed while it was read, or that does not close
  // cleanly, may not be in the library as it stands; a place that another
  // program has taken or changed meanwhile is not the library's to take.
  // Both are named before the library takes anything's place, the place
  // last: a save that slips in after that look is lost to the library.
  for (int k = 0; k < job.input_count; k++) {
    InputSlot& input = job.inputs[k];
    if (!StillAsRead(input, destination))
      FailWith(UnableToReadFrom(input.name));
    Close(input.file);
    CheckIO(UnableToReadFrom(input.name));
  }
  if (!PlaceAsFound(destination, target)) FailWith(UnableToRename(target));

  // One step puts the library in place of the file it replaces, or in a
  // place that was free, failing if that has been taken meanwhile. The
  // folder is flushed before any input may go: until the folder is on the
  // disk, the library is not safely in place. A flush that fails is no
  // failed rename: the library stands under its name by then, only not
  // known to be on the disk, and the run stops as a write that failed.
  if (destination.lookup == HostLookup::kAbsent)
    PlaceNew(out, destination.path);
  else
    Replace(out, destination.path);
  CheckIO(UnableToRename(target));
  FlushDirOf(destination.path);
  CheckIO(kUnableToWriteOutput);

  if (job.delete_inputs) DeleteInputs(job, destination);
  else WriteLine("");
  EndRun(0);
}
