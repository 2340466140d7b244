/*
 * Takes a library file apart and puts it together again: a two-byte count, that many headers of
 * kHead bytes, then the bulk with the code. Headers stay raw bytes that the small accessors edit
 * in place. Offsets count from the start of the bulk, so RunFile and Merged shift them whenever
 * code moves to another bulk.
 */
#include "layout.h"

#include <algorithm>
#include <cstdint>

// Lowest byte first: the bytes 34 12 at width 2 give 0x1234. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended.
uint32_t Get(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; i--)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void Put(std::string& bytes, size_t at, int width, uint32_t value) {
  for (int i = 0; i < width; i++)
    bytes[at + i] = static_cast<char>(value >> (8 * i));
}

Library Parse(const std::string& file) {
  Library lib;
  size_t count = Get(file, 0, 2);
  for (size_t i = 0; i < count; i++)
    lib.headers.push_back(file.substr(2 + kHead * i, kHead));
  lib.bulk = file.substr(2 + kHead * count);
  return lib;
}

std::string Build(const Library& lib) {
  std::string file(2, '\0');
  Put(file, 0, 2, static_cast<uint32_t>(lib.headers.size()));
  for (const std::string& h : lib.headers) file += h;
  return file + lib.bulk;
}

int32_t OffsetOf(const std::string& h) {
  return static_cast<int32_t>(Get(h, kOffsetAt, 4));
}
void SetOffset(std::string& h, int64_t offset) {
  Put(h, kOffsetAt, 4, static_cast<uint32_t>(offset));
}
uint32_t SizeOf(const std::string& h) { return Get(h, kSizeAt, 2); }
void SetSize(std::string& h, uint32_t size) { Put(h, kSizeAt, 2, size); }

void SetName(std::string& h, int length, const std::string& text) {
  h[kNameAt] = static_cast<char>(length);
  for (size_t i = 0; i < text.size() && i < 12; i++)
    h[kNameAt + 1 + i] = text[i];
}

// The length byte is part of the key, and a length above 12 still takes only the 12 name bytes.
std::string NameKey(const std::string& h) {
  size_t length = static_cast<unsigned char>(h[kNameAt]);
  return h.substr(kNameAt, 1 + std::min<size_t>(length, 12));
}

// Cuts out the span from the lowest offset to the highest end: code at 100 of size 50 and at 150
// of size 30 gives 80 bytes, with offsets 0 and 50.
std::string RunFile(const Library& lib, size_t first, size_t count) {
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (size_t i = first; i < first + count; i++) {
    low = std::min<int64_t>(low, OffsetOf(lib.headers[i]));
    high = std::max<int64_t>(high,
                             OffsetOf(lib.headers[i]) + SizeOf(lib.headers[i]));
  }
  Library out;
  for (size_t i = first; i < first + count; i++) {
    std::string h = lib.headers[i];
    SetOffset(h, OffsetOf(h) - low);
    out.headers.push_back(h);
  }
  // A run without code takes nothing from the bulk, wherever it is said
  // to lie.
  if (high > low)
    out.bulk = lib.bulk.substr(static_cast<size_t>(low),
                               static_cast<size_t>(high - low));
  return Build(out);
}

std::string Merged(const std::vector<std::string>& files) {
  Library lib;
  for (const std::string& file : files) {
    Library part = Parse(file);
    for (std::string h : part.headers) {
      // The shift is the bulk gathered so far, so it must come before this part's bulk is
      // appended.
      SetOffset(h, OffsetOf(h) + static_cast<int64_t>(lib.bulk.size()));
      lib.headers.push_back(h);
    }
    lib.bulk += part.bulk;
  }
  return Build(lib);
}
