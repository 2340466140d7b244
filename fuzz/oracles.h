// What the tool promises whatever bytes it is given, checked on one fuzz
// input: the files it describes are laid out in a scratch folder and the
// tool splits and merges them there, or lists, checks and splits them
// otherwise, as the input's switches say, run by RunToolHere. The first broken
// promise is named on standard error and the process aborts, which the
// fuzzer takes for a finding and a test for a failure.
//   - a split writes nothing outside the library's folder, changes no
//     file that was there, leaves no temporary file, and every file it
//     writes is a well-formed macro file holding one run of the library's
//     headers (offsets moved) and exactly that run's code;
//   - it writes every run it owes (the first of each plain name nothing
//     answers to) and ends well whenever the library holds their code;
//     with a folder (/O) it writes only there, and with names only their
//     runs, or nothing at all when one of them has no run;
//   - a merge gives exactly the library that the inputs make, and deletes
//     the inputs it was asked to, or, when they cannot make one, an error
//     line and nothing new, nothing gone;
//   - /LIST and /CHECK change nothing; a listing ends well exactly when
//     it reads the library whole, and then tells the files the split
//     wrote and whether it could split; a check says "sound" exactly when
//     it ends well, a sound library comes back whole from its split
//     files, and one laid out as a merge of sound files is sound;
//   - every run ends with exit status 0, or 1 after one error line (a
//     check may end with 1 after its fault lines alone).
#ifndef TORVAX_FUZZ_ORACLES_H_
#define TORVAX_FUZZ_ORACLES_H_

#include <cstddef>
#include <cstdint>
#include <string>

// `scratch` is an existing folder the check may empty and fill.
void CheckFuzzInput(const std::string& scratch, const uint8_t* data,
                    size_t size);

#endif  // TORVAX_FUZZ_ORACLES_H_
