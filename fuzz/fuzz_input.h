// How the fuzz target reads its bytes: a first byte of switches, a second
// one where the first says kMore, then one file, or (kTwoFiles) a 16-bit
// little-endian length, the first file of that length and the second
// file made of the rest. The other switches choose how the tool is called
// on the files. The seed maker writes its samples in the same form.
#ifndef TORVAX_FUZZ_FUZZ_INPUT_H_
#define TORVAX_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The switches, one bit each.
enum : uint8_t {
  kTwoFiles = 1,        // a second file, X.MAC, beside the library
  kMergeInPlace = 2,    // the merge replaces its first input (no /O)
  kMergeDeletes = 4,    // ... and deletes its inputs
  kMergeTwice = 8,      // the library is named twice, the second time in
                        // lower case, as the merge's last input
  kLowerSwitches = 16,  // the tool's switches in lower case
  kDashD = 32,          // "-D" in place of "/D"
  kMore = 128,          // a second byte of switches follows
};

// The second byte: the library is also looked at, split otherwise, and
// updated in place.
enum : uint8_t {
  kList = 1,         // listed
  kCheck = 2,        // checked
  kSplitInto = 4,    // split into a folder of its own (/O)
  kSplitChosen = 8,  // split for the files of its first and last runs
  kUpdate = 16,      // updated (/UPDATE) from X.MAC, or from itself when
                     // there is no X.MAC or kMergeTwice says so too; /D
                     // as kMergeDeletes and kDashD say
  kDelete = 32,      // the files of its first and last runs deleted
                     // from it (/DELETE)
  // The top two bits 10: the split's files made on threads, as they are
  // for a library of more headers than an input holds. A thread costs
  // more than the rest of an input: one value of the two bits in four,
  // and one that the inputs kept so far seldom hold.
  kThreadsMask = 128 | 64,
  kThreads = 128,
};

struct FuzzFiles {
  std::string first;   // the library, and the merge's first input
  std::string second;  // the merge's second input, when `two`
  bool two = false;
  uint8_t switches = 0;  // kTwoFiles agrees with `two`
  uint8_t more = 0;      // the second byte, 0 without kMore
};

inline FuzzFiles DecodeFuzzInput(const uint8_t* data, size_t size) {
  FuzzFiles files;
  if (size == 0) return files;
  files.switches = data[0];
  files.two = (data[0] & kTwoFiles) != 0;
  const char* at = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  if ((files.switches & kMore) && left > 0) {
    files.more = data[1];
    at++;
    left--;
  }
  if (!files.two) {
    files.first.assign(at, left);
    return files;
  }
  size_t length = 0;
  if (left >= 2) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(at);
    length = static_cast<size_t>(bytes[0]) | static_cast<size_t>(bytes[1]) << 8;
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
  int switches = files.two ? files.switches | kTwoFiles
                           : files.switches & ~kTwoFiles;
  if (files.more != 0) switches |= kMore;
  std::string bytes(1, static_cast<char>(switches));
  if (switches & kMore) bytes += static_cast<char>(files.more);
  if (!files.two) return bytes + files.first;
  size_t length = files.first.size();
  bytes += static_cast<char>(length & 0xff);
  bytes += static_cast<char>((length >> 8) & 0xff);
  return bytes + files.first + files.second;
}

#endif  // TORVAX_FUZZ_FUZZ_INPUT_H_
