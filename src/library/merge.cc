// The merge: its inputs opened and checked against the limits of one
// library, then the headers of all and the code of all written.
#include "library/merge.h"

#include <algorithm>
#include <cerrno>

#include "library/format.h"
#include "library/runs.h"
#include "support/failure.h"
#include "support/messages.h"
#include "support/names.h"

namespace {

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
    CheckRegular(input);
    // A file too short for its headers fails when they are read.
    bulk_sizes[k] = std::max<int64_t>(
        0, input.read.size - BulkStart(input.header_count));
    headers += input.header_count;
    bulk += bulk_sizes[k];
  }
  CheckSize(headers, bulk);
}

// A library that holds one member in two runs gives back only the first
// when it is split: the later one's file is found written already. Under
// /D that would delete the only file the later macros could be split
// from, so such a merge is refused before anything is written. Runs of
// one name that meet where one input ends and the next begins are one
// run. Headers that an input does not hold are left to the merge, which
// fails to read them.
void RefuseStranding(MergeJob& job) {
  Members<bool> members;
  HeaderName last;  // the name of the run that the library holds last
  bool any = false;
  for (int k = 0; k < job.input_count; k++) {
    InputSlot& input = job.inputs[k];
    HeaderWindow& window =
        OpenWindow(input.file, HeldHeaders(input.header_count, input.read.size),
                   UnableToReadFrom(input.name));
    WalkRuns(window, [&](const Run& run) {
      bool goes_on = run.first == 0 && any && SameName(run.name, last);
      if (!goes_on && MetBefore(members, run) != nullptr)
        FailWith(Stranded(LocalNameOf(run.name)));
      last = run.name;
      any = true;
    });
    // The merge reads the headers from the start again.
    Seek(input.file, BulkStart(0));
    CheckIO(UnableToReadFrom(input.name));
  }
}

void MergeHeaders(InputSlot& input, File& out, uint32_t bulk_base) {
  WriteLine(MergingHeadersOf(input.name));
  CopyHeaders(input, out, input.header_count, bulk_base);
}

// Exactly the bulk that the headers were moved by: an input that holds
// less by now fails to be read, and one that holds more is found changed
// before the library takes anything's place.
void MergeBulk(InputSlot& input, File& out, int64_t size) {
  WriteLine(MergingBulkOf(input.name));
  CopyCode(input, out, size);
}

}  // namespace

void OpenInput(InputSlot& slot, const std::string& name, bool to_write) {
  slot.name = name;
  if (to_write) OpenExisting(slot.file, name);
  else OpenToRead(slot.file, name);
  // Taken before the first read: the bulk is measured by it, and the
  // library takes its place only if the file is still so at the end.
  slot.read = StatusOf(slot.file);
  // A folder opens for reading too, but is no input, as it would not
  // open to be written.
  if (slot.read.directory) RecordFailure(EISDIR);
  CheckIO(InputNotFound(name));
  unsigned char count[kCountSize];
  ReadExact(slot.file, count, kCountSize);
  CheckIO(UnableToReadFrom(name));
  slot.header_count = DecodeCount(count);
}

void OpenInputs(MergeJob& job, const std::vector<std::string>& names,
                bool too_many) {
  const std::string target =
      job.out_name.empty() && !names.empty() ? names.front() : job.out_name;
  for (const std::string& name : names)
    OpenInput(job.inputs[job.input_count++], name,
              job.delete_inputs || name == target);
  // The line has no error prefix: nothing failed, the call was wrong.
  if (too_many) {
    WriteLine(kTooManyInputs);
    EndRun(1);
  }
}

void RunMerge(MergeJob& job) {
  InputSlot& first = job.inputs[0];
  std::string target = job.out_name.empty() ? first.name : job.out_name;
  LibraryOut library;
  FindPlace(job, target, library);

  int64_t bulk_sizes[kMaxSlots];
  CheckLimits(job, bulk_sizes);
  HoldInputs(job);
  if (job.delete_inputs) RefuseStranding(job);

  uint32_t total = 0;
  for (int k = 0; k < job.input_count; k++) total += job.inputs[k].header_count;
  BeginLibrary(library, TempStem(job, target), total);

  uint32_t bulk_base = 0;
  for (int k = 0; k < job.input_count; k++) {
    MergeHeaders(job.inputs[k], library.file, bulk_base);
    bulk_base += static_cast<uint32_t>(bulk_sizes[k]);
  }
  for (int k = 0; k < job.input_count; k++)
    MergeBulk(job.inputs[k], library.file, bulk_sizes[k]);

  FinishLibrary(job, library);
}
