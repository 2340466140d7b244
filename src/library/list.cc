#include "library/list.h"

#include <unordered_set>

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
                 std::unordered_set<std::string>& written) {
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
  std::string key = LookupKey(run.name.text);
  if (written.count(key) != 0) return kPassedOverEarlier;
  if (FindDestination(dir + LocalNameOf(run.name)).lookup !=
      HostLookup::kAbsent)
    return kCannotSplitTaken;
  if (!SplitCanCopy(run, bulk_size)) return kCannotSplitOutside;
  written.insert(key);
  return kWouldBeWritten;
}

bool ListOne(const std::string& lib_name) {
  File library;
  LibraryShape shape;
  if (!OpenToLook(library, lib_name, &shape)) return false;
  if (!shape.count_held || shape.held < shape.count) {
    Close(library);
    WriteErrorLine(UnableToReadFrom(lib_name));
    return false;
  }
  HeaderWindow& window =
      OpenWindow(library, shape.count, UnableToReadFrom(lib_name));
  std::vector<Run> runs;
  uint64_t code = 0;
  for (uint32_t next = 0; next < window.total;) {
    runs.push_back(ScanRun(window, next));
    next += runs.back().count;
    code += runs.back().code;
  }
  WriteLine(ListHeading(lib_name, Summary(runs.size(), shape.count, code)));
  std::string dir = SplitDir(lib_name, "");
  std::unordered_set<std::string> written;
  for (const Run& run : runs) {
    const char* fate = Fate(run, dir, shape.bulk_size, written);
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
