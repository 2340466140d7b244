// How the fuzz target reads its bytes: a first byte of switches, then one
// file, or (switch 1) a 16-bit little-endian length, the first file of
// that length and the second file made of the rest. The seed maker writes
// its samples in the same form.
#ifndef TORVAX_FUZZ_FUZZ_INPUT_H_
#define TORVAX_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct FuzzFiles {
  std::string first;   // the library, and the merge's first input
  std::string second;  // the merge's second input, when `two`
  bool two = false;
};

inline FuzzFiles DecodeFuzzInput(const uint8_t* data, size_t size) {
  FuzzFiles files;
  if (size == 0) return files;
  files.two = (data[0] & 1) != 0;
  const char* at = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  if (!files.two) {
    files.first.assign(at, left);
    return files;
  }
  size_t length = 0;
  if (left >= 2) {
    length = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
    at += 2;
    left -= 2;
  } else {
    left = 0;
  }
  if (length > left) length = left;
  files.first.assign(at, length);
  files.second.assign(at + length, left - length);
  return files;
}

inline std::string EncodeFuzzInput(const FuzzFiles& files) {
  std::string bytes(1, files.two ? '\1' : '\0');
  if (!files.two) return bytes + files.first;
  size_t length = files.first.size();
  bytes += static_cast<char>(length & 0xff);
  bytes += static_cast<char>((length >> 8) & 0xff);
  return bytes + files.first + files.second;
}

#endif  // TORVAX_FUZZ_FUZZ_INPUT_H_
