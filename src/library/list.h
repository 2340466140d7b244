// The listing: what a library holds, file by file, and what a split of
// it beside the library would do with each file. It only reads.
#ifndef TORVAX_LIBRARY_LIST_H_
#define TORVAX_LIBRARY_LIST_H_

#include <string>
#include <vector>

// Lists each library (named as typed) and gives the exit status: 0 when
// every one could be read whole, 1 otherwise.
int RunList(const std::vector<std::string>& libs);

#endif  // TORVAX_LIBRARY_LIST_H_
