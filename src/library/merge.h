// Merging: up to ten macro files or libraries into one library, the
// headers of all inputs first, in order, then their code in the same order.
#ifndef TORVAX_LIBRARY_MERGE_H_
#define TORVAX_LIBRARY_MERGE_H_

#include <string>
#include <vector>

#include "library/writer.h"

// Opens an input and reads its count, stopping the run when either fails:
// for reading and writing where the run is to replace or delete it, else
// for reading alone, so that a read-only file is read as well as any.
void OpenInput(InputSlot& slot, const std::string& name, bool to_write);

// Opens each of `names` into the job's next slot, in order; then, when
// more names followed them than a job takes (`too_many`), stops the run
// with the line that says so. The job's library replaces the input that
// bears its name, the first unless "/O" named it.
void OpenInputs(MergeJob& job, const std::vector<std::string>& names,
                bool too_many);

// Builds the library from the opened inputs and ends the run.
[[noreturn]] void RunMerge(MergeJob& job);

#endif  // TORVAX_LIBRARY_MERGE_H_
