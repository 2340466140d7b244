#include "library/merge.h"

#include <algorithm>
#include <string>
#include <vector>

#include "library/format.h"
#include "support/failure.h"
#include "support/messages.h"
#include "support/names.h"

namespace {

// Headers move between the files a block at a time.
constexpr uint32_t kHeadersPerBlock = 1024;
MacroHeader g_headers[kHeadersPerBlock];

// The library is first written under a temporary name made from the name
// it would have had on a system that cannot replace a file in one step.
std::string TempStem(const MergeJob& job, const std::string& target) {
  std::string name = target;
  if (target == job.inputs[0].name) name = StripExt(target) + ".MCC";
  return name.substr(DirOf(name).size());
}

// Refuses, before anything is written, inputs that one library cannot hold.
void CheckLimits(MergeJob& job, int64_t* bulk_sizes) {
  uint32_t headers = 0;
  int64_t bulk = 0;
  for (int k = 0; k < job.input_count; k++) {
    InputSlot& input = job.inputs[k];
    // Only a regular file knows its length; a device would report one
    // that is not what reading it gives.
    if (!input.read.regular) FailWith(UnableToReadFrom(input.name));
    // A file too short for its headers fails when they are read.
    bulk_sizes[k] = std::max<int64_t>(
        0, input.read.size - BulkStart(input.header_count));
    headers += input.header_count;
    bulk += bulk_sizes[k];
  }
  if (headers > kMaxHeaders) FailWith(kTooManyMacros);
  if (bulk > kMaxBulk) FailWith(kTooMuchCode);
}

void MergeHeaders(InputSlot& input, File& out, uint32_t bulk_base) {
  WriteLine(MergingHeadersOf(input.name));
  uint32_t left = input.header_count;
  while (left > 0) {
    uint32_t n = std::min(left, kHeadersPerBlock);
    ReadExact(input.file, g_headers, n * kHeaderSize);
    CheckIO(UnableToReadFrom(input.name));
    for (uint32_t i = 0; i < n; i++) MoveBulkOffset(g_headers[i], bulk_base);
    WriteExact(out, g_headers, n * kHeaderSize);
    CheckIO(kUnableToWriteOutput);
    left -= n;
  }
}

// Exactly the bulk that the headers were moved by: an input that holds
// less by now fails to be read, and one that holds more is found changed
// before the library takes anything's place.
void MergeBulk(InputSlot& input, File& out, int64_t size) {
  WriteLine(MergingBulkOf(input.name));
  CopySide failed = CopyExact(input.file, out, size);
  CheckIO(failed == CopySide::kWrite ? kUnableToWriteOutput
                                     : UnableToReadFrom(input.name));
}

// A library that replaces a file keeps that file's owner and group; its
// bits, those of that file or what the umask allows, lose every bit that
// an input lacks, since it holds every input's macros. Until now only the
// tool's own user could open it.
void GiveAccess(const MergeJob& job, File& out, const Destination& place) {
  const HostStatus& replaced = place.now;
  unsigned bits = replaced.exists ? replaced.permissions : NewFilePermissions();
  for (int k = 0; k < job.input_count; k++)
    bits &= job.inputs[k].read.permissions;
  if (replaced.exists) TakeOwner(out, replaced);
  // A list of access grants or denies by name, and with one the group
  // bits are the most it grants anyone named. Only a list that every
  // source shares is handed on with the bits; otherwise one source's list
  // would speak for another's macros, and the library stays its owner's,
  // keeping the replaced file's list for all to see, granting nothing.
  std::vector<std::string> acls;  // the replaced file's first, if any
  if (replaced.exists) acls.push_back(AclAt(place.path));
  for (int k = 0; k < job.input_count; k++)
    acls.push_back(AclOf(job.inputs[k].file));
  auto listed = [](const std::string& acl) { return !acl.empty(); };
  if (std::none_of(acls.begin(), acls.end(), listed))
    return SetPermissions(out, bits);
  auto same = [&](const std::string& acl) { return acl == acls.front(); };
  bool alike = std::all_of(acls.begin(), acls.end(), same);
  if (!alike) bits &= 0700;
  SetPermissions(out, bits & 0700);
  if ((alike || replaced.exists) && GiveAcl(out, acls.front()))
    SetPermissions(out, bits);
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
  return replaced || Unchanged(input.read, HostStat(input.file.path));
}

// Whether the library's place is still as it was found: free, or the same
// unchanged file that may be replaced, or a link that still leads nowhere.
bool PlaceAsFound(const Destination& found, const std::string& target) {
  if (found.lookup == HostLookup::kAbsent) {
    Destination now = FindDestinationAfresh(target);
    return now.lookup == HostLookup::kAbsent && now.path == found.path;
  }
  HostStatus now = HostStat(found.path);
  if (!found.now.exists) return !now.exists;
  return Unchanged(found.now, now) && now.regular && now.writable;
}

// Deletes the inputs once the library stands complete under its name.
// Never the file the library replaced, nor one file twice, nor one that
// is no longer what the library holds.
void DeleteInputs(MergeJob& job, const Destination& target) {
  for (int k = 0; k < job.input_count; k++) {
    InputSlot& input = job.inputs[k];
    if (target.now.exists && input.read.id == target.now.id) continue;
    bool seen = false;
    for (int j = 0; j < k; j++)
      seen = seen || job.inputs[j].read.id == input.read.id;
    if (seen || !Unchanged(input.read, HostStat(input.file.path))) continue;
    Delete(input.file);
    CheckIO(UnableToDelete(input.name));
  }
}

}  // namespace

void OpenInput(InputSlot& slot, const std::string& name) {
  slot.name = name;
  OpenExisting(slot.file, name);
  CheckIO(InputNotFound(name));
  // Taken before the first read: the bulk is measured by it, and the
  // library takes its place only if the file is still so at the end.
  slot.read = StatusOf(slot.file);
  unsigned char count[kCountSize];
  ReadExact(slot.file, count, kCountSize);
  CheckIO(UnableToReadFrom(name));
  slot.header_count = DecodeCount(count);
}

void RunMerge(MergeJob& job) {
  InputSlot& first = job.inputs[0];
  std::string target = job.out_name.empty() ? first.name : job.out_name;

  int64_t bulk_sizes[kMaxInputs];
  CheckLimits(job, bulk_sizes);
  // Every input for reading only first: a file is leased only while
  // nobody, this run included, has it open to write.
  for (int k = 0; k < job.input_count; k++) KeepForReading(job.inputs[k].file);
  for (int k = 0; k < job.input_count; k++) HoldLease(job.inputs[k].file);

  // An existing file is replaced only if it is a plain file that may be
  // written; a directory, a device or a read-only file never is.
  Destination destination = FindDestination(target);
  if (destination.lookup == HostLookup::kAmbiguous ||
      (destination.now.exists &&
       (!destination.now.regular || !destination.now.writable)))
    FailWith(kUnableToOpenOutput);

  File out;
  CreateTemp(out, destination.path, TempStem(job, target));
  CheckIO(kUnableToOpenOutput);

  uint32_t total = 0;
  for (int k = 0; k < job.input_count; k++) total += job.inputs[k].header_count;
  unsigned char count[kCountSize];
  EncodeCount(static_cast<uint16_t>(total), count);
  WriteExact(out, count, kCountSize);
  CheckIO(kUnableToWriteOutput);

  uint32_t bulk_base = 0;
  for (int k = 0; k < job.input_count; k++) {
    MergeHeaders(job.inputs[k], out, bulk_base);
    bulk_base += static_cast<uint32_t>(bulk_sizes[k]);
  }
  for (int k = 0; k < job.input_count; k++)
    MergeBulk(job.inputs[k], out, bulk_sizes[k]);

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
  // disk, the library is not safely in place.
  if (destination.lookup == HostLookup::kAbsent)
    PlaceNew(out, destination.path);
  else
    Replace(out, destination.path);
  FlushDirOf(destination.path);
  CheckIO(UnableToRename(target));

  if (job.delete_inputs) DeleteInputs(job, destination);
  else WriteLine("");
  EndRun(0);
}
