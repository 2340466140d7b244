// Splitting: a library back into macro files, one for each run of
// consecutive headers that name the same file, written beside the
// library. A file that exists is never touched.
#ifndef TORVAX_LIBRARY_SPLIT_H_
#define TORVAX_LIBRARY_SPLIT_H_

#include <string>

// Splits the library called `lib_name` (as typed) and returns; a failure
// ends the run.
void RunSplit(const std::string& lib_name);

#endif  // TORVAX_LIBRARY_SPLIT_H_
