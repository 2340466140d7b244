// The check: each file against the rules of a well-formed library. It
// only reads.
#ifndef TORVAX_LIBRARY_CHECK_H_
#define TORVAX_LIBRARY_CHECK_H_

#include <string>
#include <vector>

// Checks each file (named as typed) and gives the exit status: 0 when
// every one is sound, 1 otherwise.
int RunCheck(const std::vector<std::string>& files);

#endif  // TORVAX_LIBRARY_CHECK_H_
