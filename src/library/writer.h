// Writing a library: it is built in a temporary file beside its place,
// given its owner and permissions, flushed, and put in place in one step,
// and only if every file it was made from is still the file that was read
// and its place is as it was found; then, under /D, those files go. A
// merge writes its library so, and so do /UPDATE and /DELETE.
#ifndef TORVAX_LIBRARY_WRITER_H_
#define TORVAX_LIBRARY_WRITER_H_

#include <cstdint>
#include <string>

#include "support/fileops.h"

constexpr int kMaxInputs = 10;
// Slots for a job's files: an update's library comes before its files.
constexpr int kMaxSlots = kMaxInputs + 1;

struct InputSlot {
  std::string name;  // upper case, with its default extension
  File file;
  uint16_t header_count = 0;
  HostStatus read;  // the file as it was opened, before a byte was read
};

// The files a library is made from: a merge's inputs, or the library that
// an update rewrites followed by the files it takes runs from.
struct MergeJob {
  InputSlot inputs[kMaxSlots];
  int input_count = 0;
  std::string out_name;  // empty unless "/O" gave one
  bool delete_inputs = false;
};

// The library being written: the name it is to take, where that is and
// what stood there at the start, and the temporary file it is built in.
struct LibraryOut {
  std::string target;
  Destination destination;
  File file;
};

// Only a regular file knows its length; a device would report one that
// is not what reading it gives. Stops the run for any other input.
void CheckRegular(const InputSlot& input);

// Has every input open for reading only, and leased where the host can:
// a program that opens one to write is then seen to have done so.
void HoldInputs(MergeJob& job);

// Stops the run when one library cannot hold so much.
void CheckSize(uint64_t headers, int64_t bulk);

// Finds the library's place as the run begins, once its files are open:
// where the library is to bear an input's name, the very file opened as
// that input; else whatever `target` names now, or the free name. The
// library takes that place or none.
void FindPlace(const MergeJob& job, const std::string& target,
               LibraryOut& library);

// Refuses a place that may not be replaced, creates the temporary file
// beside it from `stem`, and writes the count of `headers` into it.
void BeginLibrary(LibraryOut& library, const std::string& stem,
                  uint32_t headers);

// Copies `count` headers from the input's position into the library, a
// block at a time, each code offset moved by `delta` (wrapping at 32 bits).
void CopyHeaders(InputSlot& input, File& out, uint32_t count, uint32_t delta);

// Copies exactly `size` bytes of code from the input's position.
void CopyCode(InputSlot& input, File& out, int64_t size);

// Puts the finished library in place, deletes the inputs under /D (else
// ends the lines with an empty one), and ends the run.
[[noreturn]] void FinishLibrary(MergeJob& job, LibraryOut& library);

#endif  // TORVAX_LIBRARY_WRITER_H_
