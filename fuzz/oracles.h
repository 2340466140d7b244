// What the tool promises whatever bytes it is given, checked on one fuzz
// input: the files it describes are laid out in a scratch folder and the
// tool splits and merges them there, run by RunToolHere. The first broken
// promise is named on standard error and the process aborts, which the
// fuzzer takes for a finding and a test for a failure.
//   - a split writes nothing outside the library's folder, changes no
//     file that was there, leaves no temporary file, and every file it
//     writes is a well-formed macro file holding one run of the library's
//     headers (offsets moved) and exactly that run's code;
//   - a merge gives exactly the library that the inputs make, and deletes
//     the inputs it was asked to, or, when they cannot make one, an error
//     line and nothing new, nothing gone;
//   - every run ends with exit status 0, or 1 after one error line.
#ifndef TORVAX_FUZZ_ORACLES_H_
#define TORVAX_FUZZ_ORACLES_H_

#include <cstddef>
#include <cstdint>
#include <string>

// `scratch` is an existing folder the check may empty and fill.
void CheckFuzzInput(const std::string& scratch, const uint8_t* data,
                    size_t size);

#endif  // TORVAX_FUZZ_ORACLES_H_
