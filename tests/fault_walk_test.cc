// Walks every host call that a merge and a split make, failing one call at
// a time, and checks what the user is promised after each: an error line
// in the words of the step that failed and exit status 1, every input
// intact (or deleted under /D only once the library stands complete), no
// file under a real name that is partial, and no temporary file left.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "host/host.h"
#include "macrogen.h"
#include "support/messages.h"
#include "split/newfiles.h"

namespace {

constexpr int kOps = static_cast<int>(HostOp::kCount);
const char* const kOpNames[kOps] = {"open",  "create", "read",   "write",
                                    "seek",  "flush",  "close",  "delete",
                                    "rename", "link",  "attrs",  "folder"};

// The nth write writes `partial` bytes, and the disk is full from then on.
HostFault DiskFullAt(int n, int64_t partial) {
  HostFault fault = FaultAt(HostOp::kWrite, n, ENOSPC);
  fault.partial = partial;
  return fault;
}

// Counts of every host call that the child makes, in memory the child
// shares with the test.
struct Tally {
  Tally() : counts(MakeSharedCounts(kOps)) { HostFaultTally(counts); }
  ~Tally() {
    HostFaultTally(nullptr);
    FreeSharedCounts(counts, kOps);
  }
  int* counts;
};

// A fault that never comes: while any fault is armed the file system is
// flushed file by file, so a clean run counted this way makes the same
// calls as the runs that fail one of them.
HostFault NeverFails() { return FaultAt(HostOp::kOpen, INT_MAX); }

// The end of a failed run: what came before the error line, and its text.
struct Stop {
  bool one_error_line = false;
  std::string before;
  std::string message;
};

Stop ParseStop(const std::string& out) {
  const std::string mark = "\r\nERROR:  ";
  Stop stop;
  size_t at = out.rfind(mark);
  if (at == std::string::npos || out.size() < at + mark.size() + 2 ||
      out.compare(out.size() - 2, 2, "\r\n") != 0)
    return stop;
  stop.before = out.substr(0, at);
  stop.message =
      out.substr(at + mark.size(), out.size() - 2 - at - mark.size());
  stop.one_error_line = stop.message.find('\n') == std::string::npos &&
                        stop.message.find('\r') == std::string::npos &&
                        out.find("ERROR:") == at + 2;
  return stop;
}

// The last line of `text` (lines ended by CR LF), or "" when there is none.
std::string LastLine(const std::string& text) {
  if (text.size() < 2) return "";
  size_t end = text.size() - 2;
  size_t start = text.rfind("\r\n", end == 0 ? 0 : end - 1);
  start = start == std::string::npos || end == 0 ? 0 : start + 2;
  return text.substr(start, end - start);
}

std::string After(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0
             ? line.substr(prefix.size())
             : std::string();
}

// ------------------------------------------------------------ scenarios

// A run walked call by call: a merge, an update or delete of a library,
// or a split. What is laid out, the arguments, the messages that a failed
// call may end the run with, and what the files must show after it.
struct Walk;
using Messages = std::set<std::string> (*)(const Walk& run, HostOp op, int n,
                                           const Stop& stop,
                                           const Files& after);
using Check = void (*)(const Walk& run, HostOp op, int n, const Stop& stop,
                       const Files& after);

void WriteMergeInputs(const std::string& dir, bool old_library);
std::set<std::string> MergeMessages(const Walk& run, HostOp op, int n,
                                    const Stop& stop, const Files& after);
void CheckMergeStop(const Walk& run, HostOp op, int n, const Stop& stop,
                    const Files& after);

struct Scenario {
  const char* label;
  std::vector<std::string> args;
  const char* target;       // a library's name as the tool holds it
  const char* target_disk;  // and as it stands on disk
  bool old_library;         // an older lib.mcc stands there before
  bool deletes;
  // What is laid out; the files that the run reads, as the tool names
  // them, in the order it opens them; the files laid out but for the
  // library, which only /D may delete, in the order it deletes them; and
  // the messages that a failed call may end the run with.
  void (*lay)(const std::string& dir, bool old_library) = WriteMergeInputs;
  std::vector<std::string> read = {"A.MAC", "B.MAC", "C.MAC"};
  std::vector<std::string> kept = {"a.mac", "b.mac", "c.mac"};
  Messages messages = MergeMessages;
  Check check = CheckMergeStop;
  int seeks = 0;  // the fewest seeks a clean run makes
  // The folder calls after the first are a thread's place, where the
  // file system gives places (xfs): one that fails is given up, and the
  // run ends as a clean one.
  bool places = false;
};

struct Walk {
  const Scenario& c;
  Files before;
  Files clean;  // the files after a clean run
  std::string clean_out;
  std::vector<std::string> written;  // a split's files, in the order made
};

Walk Prepare(const Scenario& c) {
  Walk run{c, {}, {}, {}, {}};
  Scratch s;
  c.lay(s.dir, c.old_library);
  run.before = Snapshot(s.dir);
  RunResult clean = RunInProcess(s.dir, c.args, {NeverFails()});
  EXPECT_EQ(clean.code, 0) << clean.out;
  run.clean_out = clean.out;
  run.clean = Snapshot(s.dir);
  return run;
}

// Runs the scenario with `faults` armed and checks everything a failure
// must leave.
// A disk that fills with the last write's last byte fails nothing; then
// (`may_finish`) the run must be exactly a clean one.
void CheckFault(const Walk& run, HostOp op, int n,
                const std::vector<HostFault>& faults, bool may_finish = false) {
  Scratch s;
  run.c.lay(s.dir, run.c.old_library);
  RunResult r = RunInProcess(s.dir, run.c.args, faults);
  Files after = Snapshot(s.dir);
  if (may_finish && r.exited && r.code == 0) {
    EXPECT_EQ(r.out, run.clean_out);
    // A thread's place that could not be removed stays, empty: the disk
    // refused, and the place was given up.
    if (op == HostOp::kFolder)
      for (auto it = after.begin(); it != after.end();)
        it = it->first.rfind(".TORVAX.", 0) == 0 &&
                     std::filesystem::is_empty(s.Path(it->first))
                 ? after.erase(it)
                 : std::next(it);
    EXPECT_TRUE(after == run.clean) << "a finished run left other files";
    return;
  }
  Stop stop = ParseStop(r.out);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  ASSERT_TRUE(stop.one_error_line) << "output: " << r.out;
  EXPECT_EQ(run.clean_out.compare(0, stop.before.size(), stop.before), 0)
      << "lines before the error are not those of a clean run: " << r.out;
  std::set<std::string> expected = run.c.messages(run, op, n, stop, after);
  EXPECT_TRUE(expected.count(stop.message))
      << "message \"" << stop.message << "\" not expected here";
  run.c.check(run, op, n, stop, after);
}

// Counts every host call of a clean run of the scenario.
RunResult CountCalls(const Scenario& c, int* counts) {
  Tally tally;
  Scratch s;
  c.lay(s.dir, c.old_library);
  RunResult counted = RunInProcess(s.dir, c.args, {NeverFails()});
  std::copy(tally.counts, tally.counts + kOps, counts);
  return counted;
}

// Fails every call of every kind in turn (but `skip`, walked on its own);
// one call past the last of each kind fails nothing, for the count was
// the whole of it.
void WalkEveryCall(const Walk& run, const int* counts,
                   HostOp skip = HostOp::kCount) {
  const Scenario& c = run.c;
  for (int op = 0; op < kOps; op++) {
    if (op == static_cast<int>(skip)) continue;
    HostOp call = static_cast<HostOp>(op);
    // A file that takes another's place is first given its owner, and
    // a failure to is passed over: the library is then the runner's.
    const bool owner_given =
        call == HostOp::kAttrs && run.before.count(c.target_disk) > 0;
    for (int n = 1; n <= counts[op]; n++) {
      SCOPED_TRACE(std::string(kOpNames[op]) + " #" + std::to_string(n));
      const bool place = c.places && call == HostOp::kFolder && n > 1;
      CheckFault(run, call, n, {FaultAt(call, n, n % 2 ? EIO : ENOSPC)},
                 (owner_given && n == 1) || place);
    }
    Scratch s;
    c.lay(s.dir, c.old_library);
    RunResult r = RunInProcess(s.dir, c.args, {FaultAt(call, counts[op] + 1)});
    EXPECT_EQ(r.code, 0) << kOpNames[op] << " " << r.out;
    EXPECT_EQ(r.out, run.clean_out);
  }
}

// The disk fills part way through a write: what was written of it stays
// in the temporary file, which goes with it.
void WalkFullDisk(const Walk& run, const int* counts) {
  for (int n = 1; n <= counts[static_cast<int>(HostOp::kWrite)]; n++) {
    for (int64_t partial : {int64_t{1}, int64_t{40000}}) {
      SCOPED_TRACE("write #" + std::to_string(n) + " fills the disk after " +
                   std::to_string(partial));
      CheckFault(run, HostOp::kWrite, n, {DiskFullAt(n, partial)},
                 partial > 1);
    }
  }
}

// ---------------------------------------------------------------- merge

// Three inputs: one whose code takes several copy chunks, a small one, and
// one with more headers than move in one block.
const char* const kInputDisk[] = {"a.mac", "b.mac", "c.mac"};
const char* const kInputName[] = {"A.MAC", "B.MAC", "C.MAC"};

void WriteMergeInputs(const std::string& dir, bool old_library) {
  WriteFile(dir + "/a.mac", Made({"A.MAC=60000x5"}, 11));
  WriteFile(dir + "/b.mac", Made({"B.MAC=10,20,30"}, 12));
  WriteFile(dir + "/c.mac", Made({"C.MAC=5x1100"}, 13));
  if (old_library)
    WriteFile(dir + "/lib.mcc", Made({"OLD.MAC=77,88"}, 14));
}

std::set<std::string> AnyInputUnread() {
  std::set<std::string> messages;
  for (const char* name : kInputName) messages.insert(UnableToReadFrom(name));
  return messages;
}

// The messages that a failure of the nth call of `op` may end a merge
// with, given what the run printed before.
std::set<std::string> MergeMessages(const Walk& run, HostOp op, int n,
                                    const Stop& stop, const Files& after) {
  std::string last = LastLine(stop.before);
  std::string shown = After(last, "Merging headers of ");
  if (shown.empty()) shown = After(last, "Merging bulk of ");
  switch (op) {
    case HostOp::kOpen:
      // The inputs are opened in order, first of all.
      if (n <= 3) return {InputNotFound(kInputName[n - 1])};
      return {};
    case HostOp::kRead:
      // Before any line, the nth read is the count of the nth input, and
      // under /D the reads after those walk the inputs' directories;
      // afterwards it is the input whose headers or code are under way.
      if (stop.before.empty() && n <= 3)
        return {UnableToReadFrom(kInputName[n - 1])};
      if (stop.before.empty() && run.c.deletes) return AnyInputUnread();
      return {UnableToReadFrom(shown)};
    case HostOp::kSeek:
      // Only a merge under /D seeks: it walks each input's directory,
      // before any line, and goes back to the input's first header.
      if (stop.before.empty() && run.c.deletes) return AnyInputUnread();
      return {};
    case HostOp::kCreate:
      return {kUnableToOpenOutput};
    case HostOp::kWrite:
      return {kUnableToWriteOutput};
    case HostOp::kFlush:
      // The library's own flush; then the folder's once it has its name,
      // which fails as a write, the rename having been done; under /D,
      // the folder's again once the inputs are gone, named by the first
      // that went.
      if (n == 3 && run.c.deletes)
        return {UnableToDelete(run.c.target_disk == std::string(kInputDisk[0])
                                   ? kInputName[1]
                                   : kInputName[0])};
      return {kUnableToWriteOutput};
    case HostOp::kFolder:
      // A folder is opened to be flushed: each opening fails as the flush
      // it is for.
      return MergeMessages(run, HostOp::kFlush, n + 1, stop, after);
    case HostOp::kAttrs:
      return {kUnableToWriteOutput};
    case HostOp::kClose:
      // The library's close is its last write; then the inputs close in
      // order, each answering for itself.
      if (n == 1) return {kUnableToWriteOutput};
      if (n <= 4) return {UnableToReadFrom(kInputName[n - 2])};
      return {};
    case HostOp::kRename:
    case HostOp::kLink:
      // Replacing a file, or taking a name that was free.
      return {UnableToRename(run.c.target)};
    case HostOp::kDelete:
      // The inputs go in order: the one named is the first still there.
      for (int k = 0; k < 3; k++)
        if (kInputDisk[k] != std::string(run.c.target_disk) &&
            after.count(kInputDisk[k]))
          return {UnableToDelete(kInputName[k])};
      return {};
    default:
      return {};
  }
}

// The data promise after a merge that stopped (or ended) in any way.
// `folder_flushed` tells a stop at the flush of the library's folder,
// which comes once the library has its name and before any input goes.
void CheckMergeFiles(const Walk& run, const Files& after,
                     const std::string& message, bool folder_flushed = false) {
  const std::string target = run.c.target_disk;
  for (const auto& [name, bytes] : after) {
    EXPECT_FALSE(IsTempName(name)) << "temporary file left: " << name;
    EXPECT_TRUE(run.before.count(name) || name == target)
        << "unexpected file " << name;
  }
  bool placed = after.count(target) && after.at(target) == run.clean.at(target);
  if (after.count(target) && !placed) {
    ASSERT_TRUE(run.before.count(target)) << "partial library under its name";
    EXPECT_TRUE(after.at(target) == run.before.at(target))
        << "the file under the library's name is neither old nor new";
  }
  if (!after.count(target)) {
    EXPECT_FALSE(run.before.count(target)) << "the file to replace is gone";
  }
  // Until the library has been put in place, nothing else may have changed.
  bool before_placing =
      message == kUnableToWriteOutput || message == kUnableToOpenOutput ||
      message.rfind("Unable to read from ", 0) == 0 ||
      message.rfind("Input file ", 0) == 0;
  if (folder_flushed) {
    EXPECT_TRUE(placed) << "the library's folder was flushed before its rename";
    for (const std::string& input : run.c.kept)
      EXPECT_TRUE(input == target || after.count(input))
          << input << " deleted before the library's folder was flushed";
  } else if (before_placing) {
    EXPECT_FALSE(placed) << "library in place after: " << message;
  }
  if (message.rfind("Unable to delete ", 0) == 0) {
    EXPECT_TRUE(placed) << "an input failed to go before the library stood";
  }

  bool gap = false;  // the inputs go in order, so the deleted ones lead
  for (const std::string& input : run.c.kept) {
    if (input == target) continue;
    if (!after.count(input)) {
      EXPECT_TRUE(run.c.deletes) << input << " deleted without /D";
      EXPECT_TRUE(placed) << input << " deleted before the library stood";
      EXPECT_FALSE(gap) << input << " deleted after a later one was kept";
    } else {
      gap = true;
      EXPECT_TRUE(after.at(input) == run.before.at(input))
          << input << " changed";
    }
  }
}

void CheckMergeStop(const Walk& run, HostOp op, int n, const Stop& stop,
                    const Files& after) {
  CheckMergeFiles(run, after, stop.message,
                  (op == HostOp::kFlush && n == 2) ||
                      (op == HostOp::kFolder && n == 1));
}

// ------------------------------------------------------ update, delete

// A library of four runs: A.MAC takes several copy chunks, B.MAC is
// replaced by b.mac, K.MAC has more headers than one block, and Q.MAC is
// small; c.mac, more headers than a block too, is added.
void WriteUpdateInputs(const std::string& dir, bool) {
  WriteFile(dir + "/lib.mcc",
            Made({"A.MAC=60000x5", "B.MAC=10,20,30", "K.MAC=5x1100",
                  "Q.MAC=77,88"},
                 15));
  WriteFile(dir + "/b.mac", Made({"B.MAC=40,50"}, 16));
  WriteFile(dir + "/c.mac", Made({"C.MAC=5x1100"}, 17));
}

std::set<std::string> UpdateMessages(const Walk& run, HostOp op, int n,
                                     const Stop&, const Files& after) {
  const std::vector<std::string>& read = run.c.read;
  std::set<std::string> unread;
  for (const std::string& name : read) unread.insert(UnableToReadFrom(name));
  switch (op) {
    case HostOp::kOpen:
      // The library and then the files, in order, first of all.
      if (n <= static_cast<int>(read.size())) return {InputNotFound(read[n - 1])};
      return {};
    case HostOp::kRead:
    case HostOp::kSeek:
      // Counts, directories, then headers and code, each named by its file.
      return unread;
    case HostOp::kCreate:
      return {kUnableToOpenOutput};
    case HostOp::kWrite:
      return {kUnableToWriteOutput};
    case HostOp::kFlush:
      // As for a merge: the library, its folder, and the files' folder.
      if (n == 3 && run.c.deletes) return {UnableToDelete(read[1])};
      return {kUnableToWriteOutput};
    case HostOp::kFolder:
      // Each opening of a folder to flush it fails as that flush.
      if (n == 2 && run.c.deletes) return {UnableToDelete(read[1])};
      return {kUnableToWriteOutput};
    case HostOp::kAttrs:
      return {kUnableToWriteOutput};
    case HostOp::kClose:
      // The library's own close is its last write; then what was read
      // closes in order, each answering for itself.
      if (n == 1) return {kUnableToWriteOutput};
      if (n <= static_cast<int>(read.size()) + 1)
        return {UnableToReadFrom(read[n - 2])};
      return {};
    case HostOp::kRename:
      return {UnableToRename(run.c.target)};
    case HostOp::kDelete:
      // The files go in order: the one named is the first still there.
      for (size_t k = 0; k < run.c.kept.size(); k++)
        if (after.count(run.c.kept[k])) return {UnableToDelete(read[k + 1])};
      return {};
    default:
      return {};
  }
}

// ---------------------------------------------- merge, update and delete

// The merges, then the updates and the delete, which write their library
// as a merge does. An update seeks to each piece before it copies it.
const Scenario kScenarios[] = {
    {"in place of input 1", {"a", "b", "c"}, "A.MAC", "a.mac", false, false},
    {"/O new", {"/O", "lib.mcc", "a", "b", "c"}, "LIB.MCC", "LIB.MCC", false,
     false},
    {"/O over an older library", {"/o", "LIB.MCC", "a", "b", "c"}, "LIB.MCC",
     "lib.mcc", true, false},
    {"/D in place of input 1", {"/D", "a", "b", "c"}, "A.MAC", "a.mac", false,
     true},
    {"/O with /D", {"/O", "lib.mcc", "/D", "a", "b", "c"}, "LIB.MCC",
     "LIB.MCC", false, true},
    {"/UPDATE", {"/UPDATE", "lib.mcc", "b", "c"}, "lib.mcc", "lib.mcc", false,
     false, WriteUpdateInputs, {"lib.mcc", "B.MAC", "C.MAC"},
     {"b.mac", "c.mac"}, UpdateMessages, CheckMergeStop, 4},
    {"/UPDATE /D", {"/update", "/D", "lib.mcc", "b", "c"}, "lib.mcc",
     "lib.mcc", false, true, WriteUpdateInputs, {"lib.mcc", "B.MAC", "C.MAC"},
     {"b.mac", "c.mac"}, UpdateMessages, CheckMergeStop, 4},
    {"/DELETE", {"/DELETE", "lib.mcc", "b"}, "lib.mcc", "lib.mcc", false,
     false, WriteUpdateInputs, {"lib.mcc"}, {"b.mac", "c.mac"},
     UpdateMessages, CheckMergeStop, 4},
};

TEST(FaultWalkTest, MergeAndUpdateStopSafelyAtEveryFailedCall) {
  for (const Scenario& c : kScenarios) {
    SCOPED_TRACE(c.label);
    Walk run = Prepare(c);
    // The library must really be new, or the walk proves nothing.
    const std::string target = c.target_disk;
    ASSERT_TRUE(run.clean.count(target));
    ASSERT_GT(run.clean.at(target).size(), size_t{300000});
    const bool replaces = run.before.count(target) > 0;
    if (replaces) {
      ASSERT_TRUE(run.clean.at(target) != run.before.at(target));
    }
    int counts[kOps];
    RunResult counted = CountCalls(c, counts);
    EXPECT_EQ(counted.code, 0) << counted.out;
    auto count = [&](HostOp op) { return counts[static_cast<int>(op)]; };
    // Every kind of check point is met: the code of A.MAC alone takes
    // several chunks, and C.MAC's (and K.MAC's) headers more than one
    // block.
    EXPECT_GE(count(HostOp::kRead), 10);
    EXPECT_GE(count(HostOp::kWrite), 8);
    EXPECT_GE(count(HostOp::kSeek), c.seeks);
    // Under /D every file laid out goes but the one the library replaces.
    const long deletable = std::count_if(
        c.kept.begin(), c.kept.end(),
        [&](const std::string& name) { return name != target; });
    EXPECT_EQ(count(HostOp::kDelete), c.deletes ? deletable : 0);
    // The library's flush, its folder's once it has its name, and under
    // /D the folder's again once the files are gone from it.
    EXPECT_EQ(count(HostOp::kFlush), c.deletes ? 3 : 2);
    // A library that replaces a file is renamed over it; one whose name
    // is free takes it by a link.
    EXPECT_EQ(count(HostOp::kRename), replaces ? 1 : 0);
    EXPECT_EQ(count(HostOp::kLink), replaces ? 0 : 1);
    WalkEveryCall(run, counts);
  }
}

// The disk fills part way through a library's write.
TEST(FaultWalkTest, MergeAndUpdateSurviveAFullDiskAtEveryWrite) {
  for (const Scenario& c : kScenarios) {
    SCOPED_TRACE(c.label);
    Walk run = Prepare(c);
    int counts[kOps];
    RunResult counted = CountCalls(run.c, counts);
    EXPECT_EQ(counted.code, 0) << counted.out;
    ASSERT_GT(counts[static_cast<int>(HostOp::kWrite)], 0);
    WalkFullDisk(run, counts);
  }
}

// The library's own flush and close are the last of its writes: when
// either fails, it never takes its name. (Every temporary name ends in
// "~", and no other file the tool touches does.)
TEST(FaultWalkTest, MergeAndUpdateNeverPlaceALibraryWhoseFlushOrCloseFailed) {
  for (const Scenario& c : kScenarios) {
    SCOPED_TRACE(c.label);
    Walk run = Prepare(c);
    for (HostOp op : {HostOp::kFlush, HostOp::kClose}) {
      SCOPED_TRACE(kOpNames[static_cast<int>(op)]);
      HostFault fault;
      fault.op = op;
      fault.path_part = "~";
      Scratch s;
      c.lay(s.dir, c.old_library);
      RunResult r = RunInProcess(s.dir, c.args, {fault});
      Files after = Snapshot(s.dir);
      EXPECT_EQ(r.code, 1);
      Stop stop = ParseStop(r.out);
      ASSERT_TRUE(stop.one_error_line) << r.out;
      EXPECT_EQ(stop.message, kUnableToWriteOutput);
      CheckMergeFiles(run, after, stop.message);
    }
  }
}

// Every call on one input fails: the stop names that input.
TEST(FaultWalkTest, MergeNamesTheInputThatCannotBeRead) {
  const Scenario& c = kScenarios[0];
  Walk run = Prepare(c);
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(kInputDisk[k]);
    HostFault fault;
    fault.op = HostOp::kRead;
    fault.path_part = kInputDisk[k];
    Scratch s;
    c.lay(s.dir, c.old_library);
    RunResult r = RunInProcess(s.dir, c.args, {fault});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, ErrorLine(UnableToReadFrom(kInputName[k])));
    CheckMergeFiles(run, Snapshot(s.dir), UnableToReadFrom(kInputName[k]));
  }
}

// Under /D the inputs are deleted once the library stands, and each
// folder they went from is flushed before the run ends well: until it
// is on the disk, a power cut brings them back after exit status 0. The
// flush that fails here is the last one of a clean run, or the one of a
// folder that only an input stands in; it comes when every input of its
// folder is gone, with the library in place, and its failure is the
// run's, named by the first input that went from that folder.
TEST(FaultWalkTest, DeletionsReachTheDiskBeforeTheRunEndsWell) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* library;               // as it stands on disk
    std::vector<std::string> deleted;  // on disk, in the order they go
    const char* named;                 // by the error line
    const char* folder_only;  // a flush of this folder fails, else the last
  };
  const Case cases[] = {
      {"in place of input 1", {"/D", "a", "b", "c"}, "a.mac",
       {"b.mac", "c.mac"}, "B.MAC", nullptr},
      {"/O with /D", {"/O", "lib.mcc", "/D", "a", "b", "c"}, "LIB.MCC",
       {"a.mac", "b.mac", "c.mac"}, "A.MAC", nullptr},
      {"/UPDATE /D", {"/update", "/D", "lib.mcc", "b", "c"}, "lib.mcc",
       {"b.mac", "c.mac"}, "B.MAC", nullptr},
      {"an input in a folder of its own", {"/O", "lib.mcc", "/D", "sub/a", "b"},
       "LIB.MCC", {"SUB/a.mac", "b.mac"}, "SUB/A.MAC", "SUB/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bool update = c.args[0] == "/update";
    auto lay = [&](const std::string& dir) {
      if (update) return WriteUpdateInputs(dir, false);
      WriteMergeInputs(dir, false);
      // In capitals, as Windows spells a folder that is typed so.
      MakeDir(dir + "/SUB");
      WriteFile(dir + "/SUB/a.mac", Made({"A.MAC=60000x5"}, 11));
    };
    std::string library;
    int flushes = 0;
    {
      Tally tally;
      Scratch s;
      lay(s.dir);
      RunResult clean = RunInProcess(s.dir, c.args, {NeverFails()});
      ASSERT_EQ(clean.code, 0) << clean.out;
      library = ReadFile(s.Path(c.library));
      flushes = tally.counts[static_cast<int>(HostOp::kFlush)];
    }
    HostFault fault = FaultAt(HostOp::kFlush, flushes);
    if (c.folder_only != nullptr) fault.path_part = c.folder_only;
    Scratch s;
    lay(s.dir);
    RunResult r = RunInProcess(s.dir, c.args, {fault});
    EXPECT_EQ(r.code, 1);
    Stop stop = ParseStop(r.out);
    ASSERT_TRUE(stop.one_error_line) << r.out;
    EXPECT_EQ(stop.message, UnableToDelete(c.named));
    EXPECT_TRUE(ReadFile(s.Path(c.library)) == library)
        << "the library does not stand whole";
    for (const std::string& input : c.deleted)
      EXPECT_FALSE(Exists(s.Path(input))) << input << " is still there";
  }
}

// ---------------------------------------------------------------- split

// A library of seven runs: A.MAC and C.MAC stand beside it already, B.MAC
// and E.MAC take several copy chunks, D.MAC has more headers than one
// block, so the directory is read in more than one piece, and F.MAC and
// G.MAC are small.
const char* const kExisting[] = {"A.MAC", "C.MAC"};

void WriteSplitFiles(const std::string& dir, bool = false) {
  WriteFile(dir + "/LIB.MCC",
            Made({"A.MAC=100,200", "B.MAC=60000x3", "C.MAC=50",
                  "D.MAC=3x1100", "E.MAC=40000x4", "F.MAC=5", "G.MAC=6,7"},
                 21));
  WriteFile(dir + "/A.MAC", Made({"A.MAC=9"}, 22));
  WriteFile(dir + "/C.MAC", Made({"C.MAC=8,7"}, 23));
}

std::set<std::string> SplitMessages(const Walk& run, HostOp op, int n,
                                    const Stop& stop, const Files& after);
void CheckSplitStop(const Walk& run, HostOp op, int n, const Stop& stop,
                    const Files& after);

const Scenario kSplit = {"split", {"/split", "LIB.MCC"}, "", "", false,
                         false, WriteSplitFiles, {}, {}, SplitMessages,
                         CheckSplitStop, 0, true};

// The ways a split may make its files: all in one batch or in batches of
// two, without a name until placed or under a temporary name first; small
// files without a name made aside on threads where the host does so here,
// or each at once.
struct SplitMode {
  const char* label;
  int batch;
  bool named;
  bool aside = true;
};

const SplitMode kSplitModes[] = {
    {"one batch, unnamed", kNewFileSlots, false},
    {"batches of two, unnamed", 2, false},
    {"batches of two, unnamed, at once", 2, false, false},
    {"batches of two, named", 2, true},
    {"one batch, named", kNewFileSlots, true},
};

// Sets a mode in this process, which the forked runs inherit.
// Whether the host can make files the mode's way: Windows makes no file
// without a name.
#ifdef _WIN32
constexpr bool kUnnamedFiles = false;
#else
constexpr bool kUnnamedFiles = true;
#endif
bool Applies(const SplitMode& mode) { return mode.named || kUnnamedFiles; }

struct UseMode {
  explicit UseMode(const SplitMode& mode) {
    g_new_file_settings.files = mode.batch;
    g_new_file_settings.milliseconds = 600000;
    g_new_file_settings.unnamed = !mode.named;
    g_new_file_settings.aside = mode.aside;
  }
  ~UseMode() { g_new_file_settings = NewFileSettings(); }
};

Walk PrepareSplit() {
  Walk run = Prepare(kSplit);
  const std::string& clean_out = run.clean_out;
  run.written = {"B.MAC", "D.MAC", "E.MAC", "F.MAC", "G.MAC"};
  EXPECT_EQ(clean_out,
            Lines({"Splitting LIB.MCC", "Writing B.MAC", "Writing D.MAC",
                   "Writing E.MAC", "Writing F.MAC", "Writing G.MAC"}));
  return run;
}

#ifdef _WIN32
constexpr int kFirstOpens = 2;
#else
constexpr int kFirstOpens = 1;
#endif

std::set<std::string> SplitMessages(const Walk& run, HostOp op, int n,
                                    const Stop& stop, const Files&) {
  std::string writing = After(LastLine(stop.before), "Writing ");
  // The run that is next to be made when no "Writing " line names it yet.
  std::string next = run.written[0];
  for (size_t i = 0; i + 1 < run.written.size(); i++)
    if (run.written[i] == writing) next = run.written[i + 1];
  switch (op) {
    case HostOp::kOpen:
      // The library first, and on Windows the folder, which opens as a
      // file does there; then the probes of the files that exist, in
      // order: a name that answers but cannot be opened is refused.
      if (n <= kFirstOpens) return {kUnableToOpenInput};
      return {UnableToOpen(kExisting[n - kFirstOpens - 1])};
    case HostOp::kFolder:
      // The folder the files go into; a thread's place after it fails
      // nothing.
      if (n == 1) return {kUnableToOpenInput};
      return {};
    case HostOp::kRead:
    case HostOp::kSeek:
      return {kUnableToReadInput};
    case HostOp::kWrite:
    case HostOp::kFlush:
    case HostOp::kAttrs:  // a new file's bits are the last of its making
      return {kUnableToWriteOutput};
    case HostOp::kClose:
      // A new file's close is its last write; a probe's close is unchecked
      // and surfaces at the next check: the creation of the next run, or
      // the next read of the directory.
      return {kUnableToWriteOutput, UnableToOpen(next), kUnableToReadInput};
    case HostOp::kCreate:
      return {UnableToOpen(next)};
    case HostOp::kLink:
      return {UnableToOpen(writing)};
    default:
      return {};
  }
}

// What stands agrees with the lines shown: a new file stands only if its
// line is out, and every file whose line is out stands, but for the run
// in hand when the run stopped, whose line is the last one. When the
// folder could not be flushed after a batch took its names, that batch
// stands, whole, without lines: names that may not be on the disk are
// not reported (a file's own failed flush is walked by name elsewhere).
void CheckSplitAgrees(const Walk& run, const Files& after,
                      const std::string& out, bool stopped,
                      bool unflushed_names = false) {
  std::string last = After(LastLine(out), "Writing ");
  for (const std::string& name : run.written) {
    bool shown = out.find("Writing " + name + "\r\n") != std::string::npos;
    bool stands = after.count(name) > 0;
    EXPECT_TRUE(!stands || shown || unflushed_names)
        << name << " stands without its line";
    EXPECT_TRUE(stands || !shown || (stopped && name == last))
        << name << " has its line but does not stand";
  }
  // A last line for a file that does not stand names the first such.
  if (stopped && !last.empty() && after.count(last) == 0) {
    auto first_absent = std::find_if(
        run.written.begin(), run.written.end(),
        [&](const std::string& name) { return after.count(name) == 0; });
    EXPECT_TRUE(first_absent != run.written.end() && *first_absent == last)
        << "the last line names " << last
        << ", not the first file that does not stand";
  }
}

void CheckSplitFiles(const Walk& run, const Files& after) {
  for (const auto& [name, bytes] : after) {
    EXPECT_FALSE(IsTempName(name)) << "temporary file left: " << name;
    bool made = std::find(run.written.begin(), run.written.end(), name) !=
                run.written.end();
    EXPECT_TRUE(run.before.count(name) || made) << "unexpected file " << name;
  }
  for (const auto& [name, bytes] : run.before) {
    ASSERT_TRUE(after.count(name)) << name << " is gone";
    EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
  }
  bool gap = false;  // earlier runs' files are complete, later ones absent
  for (const std::string& name : run.written) {
    if (after.count(name)) {
      EXPECT_FALSE(gap) << name << " made after an earlier run failed";
      EXPECT_TRUE(after.at(name) == run.clean.at(name))
          << name << " stands under its name but is not whole";
    } else {
      gap = true;
    }
  }
}

void CheckSplitStop(const Walk& run, HostOp op, int, const Stop& stop,
                    const Files& after) {
  CheckSplitFiles(run, after);
  CheckSplitAgrees(run, after, stop.before, true, op == HostOp::kFlush);
}

TEST(FaultWalkTest, SplitStopsSafelyAtEveryFailedCall) {
  for (const SplitMode& mode : kSplitModes) {
    if (!Applies(mode)) continue;
    SCOPED_TRACE(mode.label);
    UseMode use(mode);
    Walk run = PrepareSplit();
    int counts[kOps];
    ASSERT_EQ(CountCalls(kSplit, counts).code, 0);
    // Five files are made, each put in place by a no-replace step.
    EXPECT_EQ(counts[static_cast<int>(HostOp::kCreate)], 5);
    EXPECT_EQ(counts[static_cast<int>(HostOp::kLink)], 5);
    EXPECT_GE(counts[static_cast<int>(HostOp::kRead)], 8);
    WalkEveryCall(run, counts, HostOp::kSeek);  // seeks are walked below
  }
}

// Every seek in a split moves the library to code or headers to be read:
// when one fails, the stop says the library could not be read, and the
// file in hand is not put in place.
TEST(FaultWalkTest, SplitSeekFailureIsAReadFailure) {
  for (const SplitMode& mode : kSplitModes) {
    if (!Applies(mode)) continue;
    SCOPED_TRACE(mode.label);
    UseMode use(mode);
    Walk run = PrepareSplit();
    int counts[kOps];
    ASSERT_EQ(CountCalls(kSplit, counts).code, 0);
    int seeks = counts[static_cast<int>(HostOp::kSeek)];
    EXPECT_GE(seeks, 4);  // the directory twice, and the code of every run
    for (int n = 1; n <= seeks; n++) {
      SCOPED_TRACE("seek #" + std::to_string(n));
      CheckFault(run, HostOp::kSeek, n, {FaultAt(HostOp::kSeek, n)});
    }
  }
}

TEST(FaultWalkTest, SplitSurvivesAFullDiskAtEveryWrite) {
  for (const SplitMode& mode : kSplitModes) {
    if (!Applies(mode)) continue;
    SCOPED_TRACE(mode.label);
    UseMode use(mode);
    Walk run = PrepareSplit();
    int counts[kOps];
    ASSERT_EQ(CountCalls(kSplit, counts).code, 0);
    WalkFullDisk(run, counts);
  }
}

// The same for each file a split makes: when B.MAC's flush fails, B.MAC
// never appears, nor anything after it. So too when its close fails,
// where the close comes before the placing; a file placed by its
// descriptor is closed after, whole and on the disk by then.
TEST(FaultWalkTest, SplitNeverPlacesAFileWhoseFlushOrCloseFailed) {
  for (const SplitMode& mode : kSplitModes) {
    if (!Applies(mode)) continue;
    SCOPED_TRACE(mode.label);
    UseMode use(mode);
    Walk run = PrepareSplit();
    for (HostOp op : {HostOp::kFlush, HostOp::kClose}) {
      SCOPED_TRACE(kOpNames[static_cast<int>(op)]);
      HostFault fault;
      fault.op = op;
      fault.path_part = "B.MAC";
      fault.path_part += mode.named ? "." : "~";
      Scratch s;
      WriteSplitFiles(s.dir);
      RunResult r = RunInProcess(s.dir, kSplit.args, {fault});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", "Writing B.MAC"}) +
                           ErrorLine(kUnableToWriteOutput));
      Files after = Snapshot(s.dir);
      CheckSplitFiles(run, after);
      bool placed_first = op == HostOp::kClose && !mode.named;
      EXPECT_EQ(Exists(s.Path("B.MAC")), placed_first);
      EXPECT_FALSE(Exists(s.Path("D.MAC")));
    }
  }
}

// A disk that fills as the split goes: E.MAC's flush fails, and so does
// a later write, of G.MAC, which the run may meet first, E.MAC's batch
// still in flight or waiting for its names. What stands is still B.MAC
// and D.MAC alone, and the last line names E.MAC, the first file that
// does not stand, as a split of one file at a time would have stopped.
TEST(FaultWalkTest, SplitStopsAtTheFirstFileThatCannotStand) {
  for (const SplitMode& mode : kSplitModes) {
    if (!Applies(mode)) continue;
    SCOPED_TRACE(mode.label);
    UseMode use(mode);
    Walk run = PrepareSplit();
    const std::string tail = mode.named ? "." : "~";
    HostFault flush;
    flush.op = HostOp::kFlush;
    flush.path_part = "E.MAC" + tail;
    flush.error = ENOSPC;
    HostFault write;
    write.op = HostOp::kWrite;
    write.path_part = "G.MAC" + tail;
    write.error = ENOSPC;
    Scratch s;
    WriteSplitFiles(s.dir);
    RunResult r = RunInProcess(s.dir, kSplit.args, {flush, write});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Lines({"Splitting LIB.MCC", "Writing B.MAC",
                            "Writing D.MAC", "Writing E.MAC"}) +
                         ErrorLine(kUnableToWriteOutput));
    Files after = Snapshot(s.dir);
    CheckSplitFiles(run, after);
    EXPECT_TRUE(Exists(s.Path("D.MAC")));
    EXPECT_FALSE(Exists(s.Path("E.MAC")));
  }
}

}  // namespace
