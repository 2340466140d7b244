// The check, file by file: its count, every header and run, and the
// code the headers cover, each fault told as it is met.
#include "library/check.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "library/format.h"
#include "library/runs.h"
#include "support/failure.h"
#include "support/fileops.h"
#include "support/messages.h"

namespace {

std::string Text(int64_t n) { return std::to_string(n); }

// The first run of each plain name, by its lookup key: a split finds a
// file of a name in any case.
struct FirstRun {
  uint32_t header = 0;
  std::string text;
};

// One file under check: its faults are written as they are found.
struct Checked {
  std::string name;
  int faults = 0;
  bool whole = false;  // the whole directory is there, so the bulk is known
  int64_t bulk_size = 0;
  Members<FirstRun> first_runs;
  std::vector<std::pair<int64_t, int64_t>> code;  // what the bulk holds of each
  int64_t previous_end = 0;  // where the previous run's code ends
  uint32_t runs = 0;
  uint64_t code_bytes = 0;
};

void Fault(Checked& file, const std::string& what) {
  WriteLine(FileFault(file.name, what));
  file.faults++;
}

void HeaderFaultAt(Checked& file, uint32_t index, const MacroHeader& header,
                   const std::string& what) {
  WriteLine(HeaderFault(file.name, Text(index + 1),
                        FileNameOf(header).held, what));
  file.faults++;
}

void CheckName(Checked& file, const Run& run, const MacroHeader& header) {
  const HeaderName& name = run.name;
  if (!name.valid)
    return HeaderFaultAt(file, run.first, header,
                         NameTooLong(Text(name.length), Text(kNameMax)));
  if (name.text.empty())
    return HeaderFaultAt(file, run.first, header, kNameEmpty);
  if (!IsPlainRunName(name.text))
    return HeaderFaultAt(file, run.first, header, kNameNotPlain);
  const FirstRun* first =
      MetBefore(file.first_runs, run, FirstRun{run.first, name.text});
  if (first == nullptr) return;
  HeaderFaultAt(file, run.first, header,
                first->text == name.text
                    ? RunAgain(Text(first->header + 1))
                    : SameButForCase(Text(first->header + 1), first->text));
}

// Reports the stretches of the bulk that no macro's code covers.
void CheckCovered(Checked& file) {
  auto& code = file.code;
  std::sort(code.begin(), code.end());
  int64_t covered = 0;
  code.push_back({file.bulk_size, file.bulk_size});
  for (const auto& [start, end] : code) {
    if (start > covered) Fault(file, Unclaimed(Text(covered), Text(start - 1)));
    covered = std::max(covered, end);
  }
}

// The order of the run's code, and each macro's code against the bulk.
void CheckCode(Checked& file, HeaderWindow& window, const Run& run) {
  int64_t start = BulkOffset(HeaderAt(window, run.first));
  if (start != file.previous_end)
    HeaderFaultAt(file, run.first, HeaderAt(window, run.first),
                  RunStartsAt(Text(start), Text(file.previous_end)));
  file.previous_end = run.high;
  int64_t previous_offset = start;
  for (uint32_t i = run.first; i < run.first + run.count; i++) {
    const MacroHeader& header = HeaderAt(window, i);
    int64_t offset = BulkOffset(header), end = CodeEnd(header);
    if (offset < previous_offset)
      HeaderFaultAt(file, i, header,
                    OffsetBelow(Text(offset), Text(previous_offset)));
    previous_offset = offset;
    if (!file.whole) continue;
    if (!InBulk(offset, end, file.bulk_size))
      HeaderFaultAt(file, i, header,
                    CodeOutside(Text(CodeSize(header)), Text(offset),
                                Text(file.bulk_size)));
    // What the bulk holds of a macro cut off is still that macro's.
    int64_t from = std::max<int64_t>(offset, 0);
    int64_t to = std::min(end, file.bulk_size);
    if (to > from) file.code.push_back({from, to});
  }
}

bool CheckOne(const std::string& file_name) {
  File library;
  LibraryShape shape;
  if (!OpenToLook(library, file_name, &shape)) return false;
  Checked file;
  file.name = file_name;
  if (!shape.count_held) Fault(file, kNoCount);
  else if (shape.held < shape.count)
    Fault(file, HeadersHeld(Text(shape.held), Text(shape.count)));
  file.whole = shape.count_held && shape.held == shape.count;
  file.bulk_size = shape.bulk_size;

  HeaderWindow& window =
      OpenWindow(library, shape.held, UnableToReadFrom(file_name));
  window.stop = nullptr;  // a file that fails is given up, not the run
  for (uint32_t next = 0; next < window.total;) {
    Run run = ScanRun(window, next);
    if (window.failed) return GiveUp(library, file_name);
    next += run.count;
    file.runs++;
    file.code_bytes += run.code;
    CheckName(file, run, HeaderAt(window, run.first));
    CheckCode(file, window, run);
  }
  if (file.whole) CheckCovered(file);
  if (file.faults == 0)
    WriteLine(SoundLine(file_name,
                        Summary(file.runs, shape.count, file.code_bytes)));
  Close(library);
  return !ReportIO(UnableToReadFrom(file_name)) && file.faults == 0;
}

}  // namespace

int RunCheck(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& file : files)
    if (!CheckOne(file)) status = 1;
  return status;
}
