// The encodings of the layout: counts, offsets and sizes, little-endian,
// a header's file name, and how many headers a file of a size can hold.
#include "library/format.h"

#include <algorithm>

namespace {

uint32_t Load32(const unsigned char* p) {
  // Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a signed
  // int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Store32(uint32_t value, unsigned char* p) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

uint16_t DecodeCount(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

void EncodeCount(uint16_t count, unsigned char* bytes) {
  bytes[0] = static_cast<unsigned char>(count);
  bytes[1] = static_cast<unsigned char>(count >> 8);
}

int32_t BulkOffset(const MacroHeader& header) {
  return static_cast<int32_t>(Load32(header.bytes + kBulkOffsetField));
}

void SetBulkOffset(MacroHeader& header, int32_t offset) {
  Store32(static_cast<uint32_t>(offset), header.bytes + kBulkOffsetField);
}

uint16_t CodeSize(const MacroHeader& header) {
  return DecodeCount(header.bytes + kCodeSizeField);
}

void MoveBulkOffset(MacroHeader& header, uint32_t delta) {
  unsigned char* field = header.bytes + kBulkOffsetField;
  // Added unsigned, where wrapping is defined: a stored -1 moved by 5 gives 4.
  Store32(Load32(field) + delta, field);
}

HeaderName FileNameOf(const MacroHeader& header) {
  HeaderName name;
  const char* chars =
      reinterpret_cast<const char*>(header.bytes + kNameField + 1);
  name.length = header.bytes[kNameField];
  // A length byte of 200 still holds 12 characters, but leaves the name invalid; 0 is valid and
  // empty.
  name.held.assign(chars, name.length > kNameMax ? kNameMax : name.length);
  if (name.length > kNameMax) return name;
  name.valid = true;
  name.text = name.held;
  return name;
}

uint32_t HeldHeaders(uint32_t count, int64_t size) {
  // With 90 bytes and a count of 3, 88 / 41 gives 2 whole headers.
  int64_t room = (size - static_cast<int64_t>(kCountSize)) /
                 static_cast<int64_t>(kHeaderSize);
  return static_cast<uint32_t>(
      std::clamp<int64_t>(room, 0, static_cast<int64_t>(count)));
}
