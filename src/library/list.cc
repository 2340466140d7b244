// The listing, library by library: a line for each file, and the fate
// a split would give it.
#include "library/list.h"

#include "library/format.h"
#include "library/runs.h"
#include "support/failure.h"
#include "support/fileops.h"
#include "support/messages.h"

namespace {

// What the split would do with the run, run by run in directory order:
// the probe that the split makes, and then, for a run that it would
// write, the files written before it (which nothing here writes), the
// name taken by what may not be written over, and its code.
const char* Fate(const Run& run, const std::string& dir, int64_t bulk_size,
                 const HostStatus& self,
                 Members<bool>& written) {
  switch (FateOf(run, dir)) {
    case RunFate::kExists:
      return kPassedOverExists;
    case RunFate::kNotPlain:
      return kPassedOverNotPlain;
    case RunFate::kDamaged:
      return kPassedOverDamaged;
    case RunFate::kWrite:
      break;
  }
  // The case-blind lookup finds an earlier file in any case.
  if (FirstOf(written, run) != nullptr) return kPassedOverEarlier;
  // The library itself, which the split never opens to write, whatever
  // its bits, and passes over as a file that exists.
  Destination there = FindDestination(dir + LocalNameOf(run.name));
  if (there.lookup != HostLookup::kAbsent)
    return there.now.exists && there.now.id == self.id ? kPassedOverExists
                                                       : kCannotSplitTaken;
  if (!SplitCanCopy(run, bulk_size)) return kCannotSplitOutside;
  MetBefore(written, run);
  return kWouldBeWritten;
}

bool ListOne(const std::string& lib_name) {
  File library;
  LibraryShape shape;
  if (!OpenToLook(library, lib_name, &shape)) return false;
  if (!shape.count_held || shape.held < shape.count)
    return GiveUp(library, lib_name);
  HeaderWindow& window =
      OpenWindow(library, shape.count, UnableToReadFrom(lib_name));
  window.stop = nullptr;  // a file that fails is given up, not the run
  std::vector<Run> runs;
  uint64_t code = 0;
  for (uint32_t next = 0; next < window.total;) {
    runs.push_back(ScanRun(window, next));
    if (window.failed) return GiveUp(library, lib_name);
    next += runs.back().count;
    code += runs.back().code;
  }
  WriteLine(ListHeading(lib_name, Summary(runs.size(), shape.count, code)));
  std::string dir = SplitDir(lib_name, "");
  Members<bool> written;
  const HostStatus self = StatusOf(library);
  for (const Run& run : runs) {
    const char* fate = Fate(run, dir, shape.bulk_size, self, written);
    WriteLine(ListedFile(run.name.held, run.count, run.code, fate));
  }
  Close(library);
  return !ReportIO(UnableToReadFrom(lib_name));
}

}  // namespace

int RunList(const std::vector<std::string>& libs) {
  int status = 0;
  for (const std::string& lib : libs)
    if (!ListOne(lib)) status = 1;
  return status;
}
