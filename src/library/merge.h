// Merging: up to ten macro files or libraries into one library, the
// headers of all inputs first, in order, then their code in the same order.
#ifndef TORVAX_LIBRARY_MERGE_H_
#define TORVAX_LIBRARY_MERGE_H_

#include <cstdint>
#include <string>

#include "host/host.h"
#include "support/fileops.h"

constexpr int kMaxInputs = 10;

struct InputSlot {
  std::string name;  // upper case, with its default extension
  File file;
  uint16_t header_count = 0;
  HostStatus read;  // the file as it was opened, before a byte was read
};

struct MergeJob {
  InputSlot inputs[kMaxInputs];
  int input_count = 0;
  std::string out_name;  // empty unless "/O" gave one
  bool delete_inputs = false;
};

// Opens an input and reads its count, stopping the run when either fails.
void OpenInput(InputSlot& slot, const std::string& name);

// Builds the library from the opened inputs and ends the run.
[[noreturn]] void RunMerge(MergeJob& job);

#endif  // TORVAX_LIBRARY_MERGE_H_
