// Updating a library in place: /UPDATE puts the members of macro files
// in the place of the library's own of those names and adds those it
// lacks; /DELETE takes members out. Every other run stays where it is,
// carried as a split takes it out, and the new library is what a merge
// of the runs it keeps, in their order, gives. It is written as a merge
// writes its library, and replaces the old one only if nothing changed
// meanwhile.
#ifndef TORVAX_LIBRARY_UPDATE_H_
#define TORVAX_LIBRARY_UPDATE_H_

#include <string>
#include <vector>

struct UpdateJob {
  std::string lib_name;              // as typed
  std::vector<std::string> files;    // /UPDATE: upper case, at most ten
  bool too_many = false;             // more files followed them
  std::vector<std::string> names;    // /DELETE: upper case
  bool delete_inputs = false;        // /UPDATE /D: the files go at the end
};

// Each ends the run.
[[noreturn]] void RunUpdate(const UpdateJob& job);
[[noreturn]] void RunDelete(const UpdateJob& job);

#endif  // TORVAX_LIBRARY_UPDATE_H_
