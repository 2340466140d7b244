// The layout of macro files and macro libraries, which is one and the same:
//
//   offset 0                 2 bytes   count of headers (unsigned, little-endian)
//   offset 2                 41 each   the macro headers, one after another
//   offset 2 + 41 * count    the rest  the bulk: the macros' code
//
// A macro header, 41 bytes:
//
//   0   17  head bytes, carried unchanged
//   17  13  file name: a length byte (0 to 12), then 12 character bytes;
//           the macro file that the macro belongs to, without a directory
//   30  4   bulk offset: signed, where the code starts in the bulk
//   34  1   a byte carried unchanged
//   35  2   code size: unsigned, the code's length in bytes
//   37  4   tail bytes, carried unchanged
//
// All numbers are little-endian. Only the name, the bulk offset and the
// code size mean anything to the tool; every other byte is carried as is.
// In a well-formed library the headers of one macro file stand together,
// in ascending order of bulk offset, and each file's code follows the
// previous file's with nothing before or between.
#ifndef TORVAX_LIBRARY_FORMAT_H_
#define TORVAX_LIBRARY_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kCountSize = 2;
constexpr size_t kHeaderSize = 41;
constexpr size_t kNameField = 17;
constexpr size_t kNameFieldSize = 13;
constexpr size_t kNameMax = 12;
constexpr size_t kBulkOffsetField = 30;
constexpr size_t kCodeSizeField = 35;

// What one library can hold: a 16-bit count, and offsets that are signed
// 32-bit numbers.
constexpr uint32_t kMaxHeaders = 0xffff;
constexpr int64_t kMaxBulk = 0x7fffffff;

struct MacroHeader {
  unsigned char bytes[kHeaderSize];
};

uint16_t DecodeCount(const unsigned char* bytes);
void EncodeCount(uint16_t count, unsigned char* bytes);

int32_t BulkOffset(const MacroHeader& header);
void SetBulkOffset(MacroHeader& header, int32_t offset);
uint16_t CodeSize(const MacroHeader& header);

// Moves a header's code offset by `delta`, wrapping at 32 bits.
void MoveBulkOffset(MacroHeader& header, uint32_t delta);

// The file name's length byte and its counted characters; `valid` is false
// when the length byte claims more than the field holds, and `text` is
// then empty. `held` is what the field holds as it stands (every one of
// its characters when the length byte is damaged), for showing it.
struct HeaderName {
  bool valid = false;
  std::string text;
  unsigned length = 0;
  std::string held;
};
HeaderName FileNameOf(const MacroHeader& header);

// The start of the bulk in a file of `count` headers.
inline int64_t BulkStart(uint32_t count) {
  return static_cast<int64_t>(kCountSize) +
         static_cast<int64_t>(kHeaderSize) * count;
}

// How many of its `count` headers a file of `size` bytes holds whole.
uint32_t HeldHeaders(uint32_t count, int64_t size);

// Where a macro's code ends in the bulk; never wraps.
inline int64_t CodeEnd(const MacroHeader& header) {
  return static_cast<int64_t>(BulkOffset(header)) + CodeSize(header);
}

// Whether the stretch [start, end) lies inside a bulk of `bulk_size` bytes.
inline bool InBulk(int64_t start, int64_t end, int64_t bulk_size) {
  return start >= 0 && end <= bulk_size;
}

#endif  // TORVAX_LIBRARY_FORMAT_H_
