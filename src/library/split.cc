#include "library/split.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "library/format.h"
#include "library/runs.h"
#include "support/failure.h"
#include "support/fileops.h"
#include "support/messages.h"

namespace {

MacroHeader g_out_headers[kHeadersPerBlock];

void WriteHeaders(HeaderWindow& window, const Run& run, File& out) {
  uint32_t filled = 0;
  for (uint32_t i = 0; i < run.count; i++) {
    MacroHeader header = HeaderAt(window, run.first + i);
    SetBulkOffset(header, static_cast<int32_t>(BulkOffset(header) - run.low));
    g_out_headers[filled++] = header;
    if (filled == kHeadersPerBlock || i + 1 == run.count) {
      WriteExact(out, g_out_headers, filled * kHeaderSize);
      CheckIO(kUnableToWriteOutput);
      filled = 0;
    }
  }
}

// Writes the run's file under a temporary name and puts it in place only
// when it is whole, by a step that fails if the name has been taken.
void WriteRun(HeaderWindow& window, const Run& run, const std::string& dir) {
  const std::string& name = run.name.text;
  // A name that answers to something the probe could not open (a
  // read-only file, a folder, two names that differ in case) is refused
  // before anything is written; one that appears later is refused when
  // the file is put in place.
  std::string host_name = HostHeaderName(name);
  Destination destination = FindDestination(dir + host_name);
  if (destination.lookup != HostLookup::kAbsent) FailWith(UnableToOpen(name));
  File out;
  CreateTemp(out, destination.path, host_name);
  CheckIO(UnableToOpen(name));
  WriteLine(Writing(name));

  unsigned char count[kCountSize];
  EncodeCount(static_cast<uint16_t>(run.count), count);
  WriteExact(out, count, kCountSize);
  CheckIO(kUnableToWriteOutput);
  WriteHeaders(window, run, out);

  // Code that the library does not hold is a failed read, never a short file.
  File& library = *window.library;
  if (run.low < 0) FailWith(kUnableToReadInput);
  Seek(library, BulkStart(window.total) + run.low);
  // A failed seek is a failed read, never blamed on the copy's writes.
  CheckIO(kUnableToReadInput);
  CopySide failed = CopyExact(library, out, run.high - run.low);
  CheckIO(failed == CopySide::kWrite ? kUnableToWriteOutput : kUnableToReadInput);

  // The file was made for the tool's user alone; now it is whole, it gets
  // what the umask allows a new file.
  SetPermissions(out, NewFilePermissions());
  Flush(out);
  Close(out);
  CheckIO(kUnableToWriteOutput);
  PlaceNew(out, destination.path);
  CheckIO(UnableToOpen(name));
}

// A name asked for is in capitals; a run's name answers to it in any case.
bool Answers(const Run& run, const std::string& name) {
  return run.name.valid && LookupKey(run.name.text) == name;
}

// Whether a run is one of those asked for; no names asks for every run.
bool Selected(const Run& run, const std::vector<std::string>& names) {
  auto answers = [&](const std::string& name) { return Answers(run, name); };
  return names.empty() || std::any_of(names.begin(), names.end(), answers);
}

// Every name asked for is found in the directory before anything is
// written; the walk stops as soon as all are.
void CheckSelection(HeaderWindow& window,
                    const std::vector<std::string>& names) {
  std::vector<std::string> missing = names;
  for (uint32_t next = 0; next < window.total && !missing.empty();) {
    Run run = ScanRun(window, next);
    next += run.count;
    std::erase_if(missing,
                  [&](const std::string& name) { return Answers(run, name); });
  }
  if (!missing.empty()) FailWith(NotInLibrary(missing.front()));
}

}  // namespace

void RunSplit(const SplitJob& job) {
  static File library;
  const std::string& lib_name = job.lib_name;
  OpenExisting(library, lib_name);
  WriteLine(Splitting(lib_name));
  CheckIO(kUnableToOpenInput);
  if (!job.folder.empty() && !IsFolder(job.folder))
    FailWith(FolderNotFound(job.folder));

  unsigned char count[kCountSize];
  ReadExact(library, count, kCountSize);
  CheckIO(kUnableToReadInput);

  HeaderWindow& window =
      OpenWindow(library, DecodeCount(count), kUnableToReadInput);
  CheckSelection(window, job.names);
  std::string dir = SplitDir(lib_name, job.folder);
  for (uint32_t next = 0; next < window.total;) {
    Run run = ScanRun(window, next);
    next += run.count;
    if (Selected(run, job.names) && FateOf(run, dir) == RunFate::kWrite)
      WriteRun(window, run, dir);
  }
}
