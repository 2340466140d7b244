// Merging: up to ten macro files or libraries into one library, the
// headers of all inputs first, in order, then their code in the same order.
#ifndef TORVAX_LIBRARY_MERGE_H_
#define TORVAX_LIBRARY_MERGE_H_

#include <string>
#include <vector>

#include "library/writer.h"

// Opens an input and reads its count, stopping the run when either fails.
void OpenInput(InputSlot& slot, const std::string& name);

// Opens each of `names` into the job's next slot, in order; then, when
// more names followed them than a job takes (`too_many`), stops the run
// with the line that says so.
void OpenInputs(MergeJob& job, const std::vector<std::string>& names,
                bool too_many);

// Builds the library from the opened inputs and ends the run.
[[noreturn]] void RunMerge(MergeJob& job);

#endif  // TORVAX_LIBRARY_MERGE_H_
