// The header fields that the tool reads and changes, on headers built
// byte by byte here.
#include "library/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A header whose every byte differs from its neighbours, so that a field
// read or written at the wrong place shows.
MacroHeader Patterned() {
  MacroHeader header;
  for (size_t i = 0; i < kHeaderSize; i++)
    header.bytes[i] = static_cast<unsigned char>(0xa0 + i);
  return header;
}

void PutOffset(MacroHeader& header, uint32_t value) {
  for (int i = 0; i < 4; i++)
    header.bytes[30 + i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetOffset(const MacroHeader& header) {
  uint32_t value = 0;
  for (int i = 0; i < 4; i++)
    value |= static_cast<uint32_t>(header.bytes[30 + i]) << (8 * i);
  return value;
}

TEST(FormatTest, BulkOffsetsMoveWithWrapAt32BitsAndTouchNothingElse) {
  struct MoveCase {
    uint32_t offset;
    uint32_t delta;
    uint32_t moved;
  };
  const MoveCase cases[] = {
      {0, 0, 0},
      {60, 100, 160},
      {0x7fffffffu, 1, 0x80000000u},  // past the signed top
      {0xffffffffu, 1, 0},            // past the unsigned top
      {0xffffffc0u, 100, 0x24},
      {0x80000000u, 0x80000000u, 0},
      {0x12345678u, 0xfedcba98u, 0x11111110u},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.offset);
    MacroHeader header = Patterned();
    PutOffset(header, c.offset);
    MacroHeader before = header;
    MoveBulkOffset(header, c.delta);
    EXPECT_EQ(GetOffset(header), c.moved);
    EXPECT_EQ(BulkOffset(header), static_cast<int32_t>(c.moved));
    EXPECT_EQ(std::memcmp(header.bytes, before.bytes, 30), 0);
    EXPECT_EQ(std::memcmp(header.bytes + 34, before.bytes + 34, 7), 0);
  }
}

TEST(FormatTest, OffsetsAreSignedAndSizesUnsignedLittleEndian) {
  MacroHeader header = Patterned();
  SetBulkOffset(header, -2);
  EXPECT_EQ(GetOffset(header), 0xfffffffeu);
  EXPECT_EQ(BulkOffset(header), -2);
  header.bytes[35] = 0x34;
  header.bytes[36] = 0xff;
  EXPECT_EQ(CodeSize(header), 0xff34);
  EXPECT_EQ(header.bytes[34], 0xa0 + 34);  // the byte between is left alone

  unsigned char count[2];
  EncodeCount(0xfffe, count);
  EXPECT_EQ(count[0], 0xfe);
  EXPECT_EQ(count[1], 0xff);
  EXPECT_EQ(DecodeCount(count), 0xfffe);
}

TEST(FormatTest, FileNamesAreTheCountedCharactersOfTheField) {
  struct NameCase {
    unsigned char length;
    bool valid;
    std::string text;
  };
  const std::string all = "EDITMACR.MAC";  // fills the 12 bytes
  const NameCase cases[] = {
      {0, true, ""},
      {4, true, "EDIT"},
      {12, true, all},
      // A damaged length byte: the name would run past its field.
      {13, false, ""},
      {255, false, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.length));
    MacroHeader header = Patterned();
    header.bytes[17] = c.length;
    std::memcpy(header.bytes + 18, all.data(), 12);
    HeaderName name = FileNameOf(header);
    EXPECT_EQ(name.valid, c.valid);
    EXPECT_EQ(name.text, c.text);
  }
}

}  // namespace
