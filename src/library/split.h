// Splitting: a library back into macro files, one for each run of
// consecutive headers that name the same file, written beside the
// library or into a chosen folder, every one or only those asked for. A
// file that exists is never touched.
#ifndef TORVAX_LIBRARY_SPLIT_H_
#define TORVAX_LIBRARY_SPLIT_H_

#include <string>
#include <vector>

struct SplitJob {
  std::string lib_name;            // as typed
  std::string folder;              // as typed; empty: the library's own
  std::vector<std::string> names;  // upper case; empty: every file
};

// Splits the library and returns; a failure ends the run.
void RunSplit(const SplitJob& job);

#endif  // TORVAX_LIBRARY_SPLIT_H_
