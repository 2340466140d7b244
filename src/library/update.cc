// /UPDATE and /DELETE: the plan of the pieces kept and given, in order,
// and the new library written from it.
#include "library/update.h"

#include <algorithm>
#include <cstdint>

#include "library/format.h"
#include "library/merge.h"
#include "library/runs.h"
#include "library/writer.h"
#include "support/failure.h"
#include "support/messages.h"
#include "support/names.h"

namespace {

// What one update works on: its files, the library in the first slot
// and the macro files after it, and the new library, which takes the old
// one's place.
struct Rewrite {
  MergeJob job;
  LibraryOut library;
};

// Runs carried into the new library, each as a split takes it out of the
// file it stands in: its headers, and its code from its lowest offset to
// its highest end, where the split's file would start its bulk.
struct Piece {
  int slot = 0;
  uint32_t first = 0;
  uint32_t count = 0;
  int64_t low = 0;
  int64_t high = 0;
};

// A member that the files give: the first run of it in them, which takes
// the place of the library's first run of it.
struct Member {
  Piece piece;
  std::string shown;
  bool replaces = false;
};

void OpenAll(Rewrite& rewrite, const UpdateJob& ask,
             const std::vector<std::string>& files) {
  MergeJob& job = rewrite.job;
  job.out_name = ask.lib_name;
  job.delete_inputs = ask.delete_inputs;
  WriteLine(Updating(ask.lib_name));
  std::vector<std::string> names = {ask.lib_name};
  names.insert(names.end(), files.begin(), files.end());
  OpenInputs(job, names, ask.too_many);
  FindPlace(job, ask.lib_name, rewrite.library);
  for (int k = 0; k < job.input_count; k++) CheckRegular(job.inputs[k]);
  HoldInputs(job);
}

// The runs of a slot's file, found as the split finds them; a header
// that cannot be read stops the run, naming the file.
template <typename Take>
void WalkSlot(MergeJob& job, int slot, Take take) {
  InputSlot& input = job.inputs[slot];
  WalkRuns(OpenWindow(input.file, input.header_count,
                      UnableToReadFrom(input.name)),
           take);
}

// A run to be carried, whose code must be there to take out, as for the
// split; a file that does not hold it is refused before anything is
// written.
Piece Carried(const MergeJob& job, int slot, const Run& run) {
  const InputSlot& input = job.inputs[slot];
  if (!SplitCanCopy(run, input.read.size - BulkStart(input.header_count)))
    FailWith(UnableToReadFrom(input.name));
  return {slot, run.first, run.count, run.low, run.high};
}

// Adds a piece to the plan, joined to the one before where it goes on
// from it in both its headers and its code, so that the runs a library
// keeps in a row are copied at once, as a merge copies a whole input.
void Carry(std::vector<Piece>& plan, const Piece& piece) {
  if (!plan.empty()) {
    Piece& last = plan.back();
    if (last.slot == piece.slot && last.first + last.count == piece.first &&
        last.high == piece.low) {
      last.count += piece.count;
      last.high = piece.high;
      return;
    }
  }
  plan.push_back(piece);
}

// The count of the new library's headers, once it is sure that one
// library holds them and their code.
uint32_t HeadersOf(const std::vector<Piece>& plan) {
  uint64_t headers = 0;
  int64_t code = 0;
  for (const Piece& piece : plan) {
    headers += piece.count;
    code += piece.high - piece.low;
  }
  CheckSize(headers, code);
  return static_cast<uint32_t>(headers);
}

// The library of the pieces, as a merge of their split files gives it:
// every header, its offset moved from its run's start to where the run's
// code goes, then all the code in the same order.
void WritePieces(MergeJob& job, const std::vector<Piece>& plan, File& out) {
  uint32_t base = 0;
  for (const Piece& piece : plan) {
    InputSlot& input = job.inputs[piece.slot];
    Seek(input.file, BulkStart(piece.first));
    CheckIO(UnableToReadFrom(input.name));
    CopyHeaders(input, out, piece.count,
                base - static_cast<uint32_t>(piece.low));
    base += static_cast<uint32_t>(piece.high - piece.low);
  }
  for (const Piece& piece : plan) {
    // Code of no length needs nothing from the file.
    if (piece.high == piece.low) continue;
    InputSlot& input = job.inputs[piece.slot];
    Seek(input.file, BulkStart(input.header_count) + piece.low);
    CheckIO(UnableToReadFrom(input.name));
    CopyCode(input, out, piece.high - piece.low);
  }
}

// The new library replaces the old one under its name as typed; its
// temporary file is named after it.
[[noreturn]] void Write(Rewrite& rewrite, const UpdateJob& ask,
                        const std::vector<Piece>& plan,
                        const std::vector<std::string>& lines) {
  const std::string& name = ask.lib_name;
  LibraryOut& library = rewrite.library;
  BeginLibrary(library, name.substr(DirOf(name).size()), HeadersOf(plan));
  for (const std::string& line : lines) WriteLine(line);
  WritePieces(rewrite.job, plan, library.file);
  FinishLibrary(rewrite.job, library);
}

}  // namespace

void RunUpdate(const UpdateJob& ask) {
  Rewrite rewrite;
  MergeJob& job = rewrite.job;
  OpenAll(rewrite, ask, ask.files);
  // The members the files give, in the order of the command line.
  std::vector<Member> members;
  Members<size_t> given;
  for (int k = 1; k < job.input_count; k++) {
    WalkSlot(job, k, [&](const Run& run) {
      const size_t* first = MetBefore(given, run, members.size());
      if (first == nullptr) {
        members.push_back({Carried(job, k, run), LocalNameOf(run.name)});
        return;
      }
      // A later run of a member has no place: the first one stands for
      // it. Deleting its file would lose its macros.
      if (job.delete_inputs) FailWith(GivenTwice(members[*first].shown));
    });
  }
  std::vector<Piece> plan;
  WalkSlot(job, 0, [&](const Run& run) {
    const size_t* at = FirstOf(given, run);
    if (at == nullptr) return Carry(plan, Carried(job, 0, run));
    // The member's first run is replaced, and every later one goes.
    Member& member = members[*at];
    if (!member.replaces) Carry(plan, member.piece);
    member.replaces = true;
  });
  std::vector<std::string> lines;
  for (const Member& member : members) {
    if (!member.replaces) Carry(plan, member.piece);
    lines.push_back(member.replaces ? Replacing(member.shown)
                                    : Adding(member.shown));
  }
  Write(rewrite, ask, plan, lines);
}

void RunDelete(const UpdateJob& ask) {
  Rewrite rewrite;
  MergeJob& job = rewrite.job;
  OpenAll(rewrite, ask, {});
  InputSlot& library = job.inputs[0];
  const Selection selection =
      CheckSelection(OpenWindow(library.file, library.header_count,
                                UnableToReadFrom(library.name)),
                     ask.names);
  std::vector<Piece> plan;
  WalkSlot(job, 0, [&](const Run& run) {
    if (!Selected(run, selection)) Carry(plan, Carried(job, 0, run));
  });
  // A name typed twice is deleted once; a pattern names the members it
  // matches, in the library's order.
  std::vector<std::string> lines;
  auto say = [&lines](const std::string& name) {
    if (std::find(lines.begin(), lines.end(), Deleting(name)) == lines.end())
      lines.push_back(Deleting(name));
  };
  for (const std::string& name : ask.names) {
    if (!IsPattern(name)) {
      say(name);
      continue;
    }
    WalkSlot(job, 0, [&](const Run& run) {
      if (run.name.valid &&
          MatchesPattern(TypedKey(name), LookupKey(run.name.text)))
        say(LocalNameOf(run.name));
    });
  }
  Write(rewrite, ask, plan, lines);
}
