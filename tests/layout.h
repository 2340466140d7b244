// The layout of macro files and libraries as the tests read and write
// it, apart from the tool's own routines, and libraries put together
// from macro files made by macrogen.
#ifndef TORVAX_TESTS_LAYOUT_H_
#define TORVAX_TESTS_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kCountBytes = 2;  // the count of headers, first
inline constexpr size_t kHead = 41;
inline constexpr size_t kNameAt = 17;     // the length byte, then the name
inline constexpr size_t kNameRoom = 12;   // characters the name field holds
inline constexpr size_t kOffsetAt = 30;
inline constexpr size_t kSizeAt = 35;
// The most headers a count can say, and the most bulk an offset reaches.
inline constexpr uint32_t kMostHeaders = 0xffff;
inline constexpr int64_t kMostBulk = 0x7fffffff;

// Little-endian numbers of `width` bytes.
uint32_t Get(const std::string& bytes, size_t at, int width);
void Put(std::string& bytes, size_t at, int width, uint32_t value);

// A macro file or library taken apart: its headers and its bulk.
struct Library {
  std::vector<std::string> headers;  // 41 bytes each
  std::string bulk;
};

Library Parse(const std::string& file);
std::string Build(const Library& lib);

int32_t OffsetOf(const std::string& h);
void SetOffset(std::string& h, int64_t offset);
uint32_t SizeOf(const std::string& h);
void SetSize(std::string& h, uint32_t size);

// Sets the length byte and as many characters as fit in the field.
void SetName(std::string& h, int length, const std::string& text);

// The whole name field: two headers belong to one file when it matches
// in the length byte and the characters that the length counts.
std::string NameKey(const std::string& h);

// The file a split must write for the run of `lib`'s headers [first,
// first + count): those headers, moved back by the run's lowest offset,
// and the bulk from there to the run's highest code end.
std::string RunFile(const Library& lib, size_t first, size_t count);

// Made up for the tests (in samples.cc): a macro file of one run, such as
// "A.MAC=100,50".
std::string MacroFile(const std::string& run, uint32_t seed);

// `size` bytes of made-up code.
std::string Code(size_t size, uint32_t seed);

// A library of the files, put together as a merge does: all headers, each
// one's offset moved past the bulks before its own, then all bulks.
std::string Merged(const std::vector<std::string>& files);

// The two ways a library comes to lose macros in a split without a word:
// `updated`, LIB.MCC of EDIT.MAC (100 and 50 bytes) and KEYS.MAC (10) into
// which the tool has merged a newer EDIT.MAC (70) again; and `cases`, of
// runs EDIT.MAC (5, 6), edit.mac (7), KEYS.MAC (8) and EDIT.MAC (9).
struct LosingLibraries {
  std::string updated;
  std::string cases;
};
const LosingLibraries& Losing();

#endif  // TORVAX_TESTS_LAYOUT_H_
