// The name helpers, how names are shown, patterns, the upper-caser of
// what is typed, and the maker of temporary names.
#include "support/names.h"

#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace {

constexpr size_t kNameLimit = 8;
constexpr size_t kExtLimit = 4;

// A ":" ends the folder part only where the host has drive letters; on
// another host it is one more character of a name.
bool EndsDir(char c) {
  return c == '\\' || c == '/' || (kHostDriveLetters && c == ':');
}

// Bytes that would steer a terminal or break the one-line framing of the
// tool's output, were they ever shown. Bytes from 0x80 up are letters of
// some code page.
bool IsControl(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Whether a C1 control in UTF-8 starts at `text[at]`: 0xC2, then 0x80 to
// 0x9F. A terminal that reads UTF-8 obeys it as it obeys ESC and a
// letter: 0xC2 0x9B is CSI. A single byte from 0x80 up is a letter.
bool IsC1At(const std::string& text, size_t at) {
  return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xc2 &&
         (static_cast<unsigned char>(text[at + 1]) & 0xe0) == 0x80;
}

bool HoldsC1(const std::string& text) {
  for (size_t i = 0; i < text.size(); i++)
    if (IsC1At(text, i)) return true;
  return false;
}

void AppendHex(std::string& shown, char c) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char b = static_cast<unsigned char>(c);
  shown += "\\x";
  shown += kHex[b >> 4];
  shown += kHex[b & 15];
}

// How many bytes the UTF-8 character that `lead` begins takes, or 0 for
// a byte that begins none.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// The first `limit` bytes of `text`, less the start of a UTF-8 character
// that the limit would cut in two: half a letter is no letter, and a host
// that takes names in Unicode refuses the whole name for it. A byte that
// begins no whole character is a character of its own.
std::string CutAtCharacter(const std::string& text, size_t limit) {
  if (limit >= text.size()) return text;
  for (size_t back = 1; back <= 3 && back <= limit; back++) {
    size_t start = limit - back;
    if (IsContinuation(text[start])) continue;
    size_t length = SequenceLength(static_cast<unsigned char>(text[start]));
    if (length <= back || start + length > text.size()) break;
    for (size_t i = start + 1; i < start + length; i++)
      if (!IsContinuation(text[i])) return text.substr(0, limit);
    return text.substr(0, start);
  }
  return text.substr(0, limit);
}

// Whether the exact form shows a byte as it is.
bool IsShownExactly(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return b > ' ' && b < 0x7f && c != '"';
}

}  // namespace

PathParts SplitPath(const std::string& path) {
  size_t rest = 0;
  for (size_t i = path.size(); i > 0; i--) {
    if (EndsDir(path[i - 1])) {
      rest = i;
      break;
    }
  }
  // The directory part is kept whole: cutting it would name another file.
  PathParts parts;
  parts.dir = path.substr(0, rest);
  size_t dot = path.find('.', rest);
  if (dot == std::string::npos) dot = path.size();
  parts.name = CutAtCharacter(path.substr(rest, dot - rest), kNameLimit);
  parts.ext = CutAtCharacter(path.substr(dot), kExtLimit);
  return parts;
}

std::string FolderPart(const std::string& folder) {
  if (folder.empty() || EndsDir(folder.back())) return folder;
  return folder + "\\";
}

std::string DirOf(const std::string& path) { return SplitPath(path).dir; }

std::string ExtOf(const std::string& path) {
  std::string ext = SplitPath(path).ext;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext;
}

std::string StripExt(const std::string& path) {
  PathParts parts = SplitPath(path);
  return parts.dir + parts.name;
}

std::string ShownName(const std::string& name, NameForm form) {
  if (form == NameForm::kExact && name.empty()) return "\"\"";
  std::string shown;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (form == NameForm::kExact) {
      if (c == '\\') shown += "\\\\";
      else if (IsShownExactly(c)) shown += c;
      else AppendHex(shown, c);
    } else if (IsC1At(name, i)) {
      AppendHex(shown, c);
      AppendHex(shown, name[++i]);
    } else if (IsControl(c)) {
      AppendHex(shown, c);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string FoldCase(const std::string& name) { return HostFoldCase(name); }

std::string NameFromHeader(const std::string& bytes) {
  return HostHeaderName(bytes);
}

std::string TempName(const std::string& dir, const std::string& stem) {
  static unsigned serial = 0;
  unsigned mix = 0;
  HostEntropy(&mix, sizeof mix);
  unsigned tag = mix ^ (serial++ * 40503u);
  char tail[16];
  snprintf(tail, sizeof tail, ".%06x~", tag & 0xffffffu);
  // Any name a file system takes (255 bytes, or as many UTF-16 units)
  // has a temporary name beside it: a long stem is cut short, never
  // inside a character.
  size_t room = kTempNameMax - 1 - strlen(tail);
  size_t cut = stem.size() < room ? stem.size() : room;
  while (cut > 0 && cut < stem.size() &&
         (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
    cut--;
  return dir + "." + stem.substr(0, cut) + tail;
}

bool IsPattern(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  // The last "*" met and where the name stood then: on a mismatch the
  // "*" takes one more byte, so no position is tried twice from it.
  size_t p = 0, n = 0, star = std::string::npos, from = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      p++;
      n++;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      from = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++from;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

void UpcaseStr(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A name from a library may have been made on a host with drives.
  for (char c : name)
    if (c == '\\' || c == '/' || c == ':' || IsControl(c)) return false;
  // Where the header's bytes are the file's name, a C1 control in them
  // would reach the terminal in every line that shows the name.
  if (kHostHeaderNamesAsBytes && HoldsC1(name)) return false;
  return !HostNameIsReserved(name);
}
