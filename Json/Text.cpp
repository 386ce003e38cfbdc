#include "World/Json/Text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Movra {
namespace World {
namespace Json {

namespace {

const char kHex[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at `at` (Unicode's table of
// well-formed sequences: no overlong form, no surrogate, nothing above
// U+10FFFF), or 0 when the byte at `at` starts none. `left` >= 1.
std::size_t SequenceLength(const unsigned char* at, std::size_t left) {
  const unsigned int first = at[0];
  if (first < 0x80) return 1;
  const auto continuation = [&](std::size_t i, unsigned int low,
                                unsigned int high) {
    return i < left && at[i] >= low && at[i] <= high;
  };
  if (first >= 0xC2 && first <= 0xDF) {
    return continuation(1, 0x80, 0xBF) ? 2 : 0;
  }
  if (first >= 0xE0 && first <= 0xEF) {
    const unsigned int low = first == 0xE0 ? 0xA0 : 0x80;
    const unsigned int high = first == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (first >= 0xF0 && first <= 0xF4) {
    const unsigned int low = first == 0xF0 ? 0x90 : 0x80;
    const unsigned int high = first == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) &&
                   continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// Writes the escape of a character below U+00A0 that JSON or a terminal
// needs escaped; null, writing nothing, for any other.
char* PutEscape(char* at, unsigned int c) {
  switch (c) {
    case '"':
      return PutLiteral(at, "\\\"");
    case '\\':
      return PutLiteral(at, "\\\\");
    case '\b':
      return PutLiteral(at, "\\b");
    case '\f':
      return PutLiteral(at, "\\f");
    case '\n':
      return PutLiteral(at, "\\n");
    case '\r':
      return PutLiteral(at, "\\r");
    case '\t':
      return PutLiteral(at, "\\t");
    default:
      break;
  }
  // C0, DEL and C1 controls.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    at = PutLiteral(at, "\\u00");
    *at++ = kHex[(c >> 4) & 0xF];
    *at++ = kHex[c & 0xF];
    return at;
  }
  return nullptr;
}

// Printable ASCII that JSON takes as it is.
inline bool IsPlain(unsigned int c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// Writes the pieces of a text: opens and closes the string pieces as runs
// of characters and numbers alternate.
class TPieces {
 public:
  TPieces(char*& cursor, bool array) : at(cursor), pieces(array) {
    if (pieces) *at++ = '[';
  }
  // Opens a string piece if none is open; the cursor to write at.
  char*& Characters() {
    if (!open) {
      if (pieces && any) *at++ = ',';
      *at++ = '"';
      open = true;
      any = true;
    }
    return at;
  }
  void Number(unsigned int value) {
    if (open) {
      *at++ = '"';
      open = false;
    }
    if (any) *at++ = ',';
    any = true;
    at = std::to_chars(at, at + 8, value).ptr;
  }
  void Finish() {
    if (!pieces) {
      if (!open) *at++ = '"';
      *at++ = '"';
      return;
    }
    if (open) *at++ = '"';
    *at++ = ']';
  }

 private:
  char*& at;
  bool pieces;
  bool open = false;
  bool any = false;
};

char* PutCodePoint(char* at, std::uint32_t c) {
  if (c < 0x80) {
    *at++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *at++ = static_cast<char>(0xC0 | (c >> 6));
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *at++ = static_cast<char>(0xE0 | (c >> 12));
    *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | (c >> 18));
    *at++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return at;
}

// A number written by to_chars at `begin`, with ".0" behind an integer.
char* FinishNumber(char* begin, char* end) {
  for (const char* c = begin; c != end; ++c) {
    if (*c == '.' || *c == 'e') return end;
  }
  *end++ = '.';
  *end++ = '0';
  return end;
}

template <class Bits>
char* PutHex(char* at, Bits bits) {
  for (int shift = 8 * sizeof(Bits) - 4; shift >= 0; shift -= 4) {
    *at++ = kHex[(bits >> shift) & 0xF];
  }
  return at;
}

// The string of a NaN: "NaN" and "-NaN" for the quiet NaNs with no payload,
// "NaN:0x" and the hexadecimal bits for every other.
template <class Bits>
char* PutNaN(char* at, Bits bits, Bits quiet) {
  const Bits sign = Bits{1} << (8 * sizeof(Bits) - 1);
  if (bits == quiet) return PutLiteral(at, "\"NaN\"");
  if (bits == (quiet | sign)) return PutLiteral(at, "\"-NaN\"");
  at = PutLiteral(at, "\"NaN:0x");
  at = PutHex(at, bits);
  *at++ = '"';
  return at;
}

template <class Bits>
bool ParseNaN(std::string_view text, Bits quiet, Bits& bits) {
  const Bits sign = Bits{1} << (8 * sizeof(Bits) - 1);
  if (text == "NaN") {
    bits = quiet;
    return true;
  }
  if (text == "-NaN") {
    bits = quiet | sign;
    return true;
  }
  const std::size_t digits = 2 * sizeof(Bits);
  if (text.size() != 6 + digits || text.compare(0, 6, "NaN:0x") != 0) {
    return false;
  }
  Bits value = 0;
  for (std::size_t i = 6; i < text.size(); ++i) {
    const char c = text[i];
    unsigned int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = static_cast<Bits>((value << 4) | digit);
  }
  bits = value;
  return true;
}

// Two digits from 0 to 99; a field below 0 or above 99 in full, with its
// sign, at least two digits.
char* PutField(char* at, std::int64_t value) {
  if (value >= 0 && value <= 99) {
    *at++ = static_cast<char>('0' + value / 10);
    *at++ = static_cast<char>('0' + value % 10);
    return at;
  }
  const bool negative = value < 0;
  const std::uint64_t magnitude = negative
                                      ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  if (negative) *at++ = '-';
  if (magnitude < 10) *at++ = '0';
  return std::to_chars(at, at + 24, magnitude).ptr;
}

char* PutYear(char* at, std::int64_t year) {
  const bool outside = year < 0 || year > 9999;
  if (outside) *at++ = year < 0 ? '-' : '+';
  const std::uint64_t magnitude = year < 0
                                      ? 0 - static_cast<std::uint64_t>(year)
                                      : static_cast<std::uint64_t>(year);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  for (auto length = end - digits; length < 4; ++length) *at++ = '0';
  return PutChars(at, digits, static_cast<std::size_t>(end - digits));
}

char* PutIso(char* at, const struct tm& value) {
  at = PutYear(at, std::int64_t{value.tm_year} + 1900);
  *at++ = '-';
  at = PutField(at, std::int64_t{value.tm_mon} + 1);
  *at++ = '-';
  at = PutField(at, value.tm_mday);
  *at++ = 'T';
  at = PutField(at, value.tm_hour);
  *at++ = ':';
  at = PutField(at, value.tm_min);
  *at++ = ':';
  return PutField(at, value.tm_sec);
}

// A text of 16-bit units, each got by `unit(i)`.
template <class Unit>
char* PutUnits(char* at, std::size_t length, const Unit& unit) {
  bool valid = true;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned int u = unit(i);
    if (u < 0xD800 || u > 0xDFFF) continue;
    if (u <= 0xDBFF && i + 1 < length && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      ++i;
      continue;
    }
    valid = false;
    break;
  }
  TPieces pieces(at, !valid);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned int u = unit(i);
    if (u < 0xA0) {
      char*& characters = pieces.Characters();
      if (char* escaped = PutEscape(characters, u)) {
        characters = escaped;
      } else {
        *characters++ = static_cast<char>(u);
      }
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (u <= 0xDBFF && i + 1 < length && unit(i + 1) >= 0xDC00 &&
          unit(i + 1) <= 0xDFFF) {
        const std::uint32_t c =
            0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
        char*& characters = pieces.Characters();
        characters = PutCodePoint(characters, c);
        ++i;
      } else {
        pieces.Number(u);
      }
      continue;
    }
    char*& characters = pieces.Characters();
    characters = PutCodePoint(characters, u);
  }
  pieces.Finish();
  return at;
}

// Reads an optionally signed decimal field at `at`; false when there are
// no digits or more than 18.
bool ReadField(const char*& at, const char* end, bool plus,
               std::int64_t& value) {
  bool negative = false;
  if (at != end && (*at == '-' || (plus && *at == '+'))) {
    negative = *at == '-';
    ++at;
  }
  const char* digits = at;
  std::int64_t result = 0;
  while (at != end && *at >= '0' && *at <= '9') {
    if (at - digits == 18) return false;
    result = result * 10 + (*at - '0');
    ++at;
  }
  if (at == digits) return false;
  value = negative ? -result : result;
  return true;
}

bool FitsInt(std::int64_t value) {
  return value >= std::numeric_limits<int>::min() &&
         value <= std::numeric_limits<int>::max();
}

const char* const kKindNames[] = {"Double", "Float",   "Long",
                                  "Short",  "Int",     "Char",
                                  "String", "WString", "DateTime"};

}  // namespace

// ------------------------------------------------------------------ texts

char* PutText(char* at, const char* text, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  bool valid = true;
  for (std::size_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t run = SequenceLength(bytes + i, length - i);
    if (run == 0) {
      valid = false;
      break;
    }
    i += run;
  }
  TPieces pieces(at, !valid);
  for (std::size_t i = 0; i < length;) {
    const unsigned int c = bytes[i];
    if (IsPlain(c)) {
      std::size_t run = i + 1;
      while (run < length && IsPlain(bytes[run])) ++run;
      char*& characters = pieces.Characters();
      characters = PutChars(characters, text + i, run - i);
      i = run;
      continue;
    }
    if (c < 0x80) {
      char*& characters = pieces.Characters();
      characters = PutEscape(characters, c);
      ++i;
      continue;
    }
    const std::size_t run = SequenceLength(bytes + i, length - i);
    if (run == 0) {
      pieces.Number(c);
      ++i;
      continue;
    }
    char*& characters = pieces.Characters();
    // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F.
    if (run == 2 && c == 0xC2 && bytes[i + 1] < 0xA0) {
      characters = PutEscape(characters, bytes[i + 1]);
    } else {
      characters = PutChars(characters, text + i, run);
    }
    i += run;
  }
  pieces.Finish();
  return at;
}

char* PutWideText(char* at, const unsigned char* units, std::size_t length) {
  return PutUnits(at, length, [units](std::size_t i) {
    return static_cast<unsigned int>(units[2 * i] | (units[2 * i + 1] << 8));
  });
}

char* PutWideText(char* at, const unsigned short* units, std::size_t length) {
  return PutUnits(at, length, [units](std::size_t i) {
    return static_cast<unsigned int>(units[i]);
  });
}

char* PutWideText(char* at, const char16_t* units, std::size_t length) {
  return PutUnits(at, length, [units](std::size_t i) {
    return static_cast<unsigned int>(units[i]);
  });
}

void PutText(std::string& out, const std::string& text) {
  const std::size_t size = out.size();
  out.resize(size + TextBound(text.size()));
  char* end = PutText(&out[size], text.data(), text.size());
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string TextOf(const std::string& text) {
  std::string out;
  PutText(out, text);
  return out;
}

bool AppendUtf16(std::u16string& out, const char* text, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length;) {
    const std::size_t run = SequenceLength(bytes + i, length - i);
    if (run == 0) return false;
    std::uint32_t c;
    switch (run) {
      case 1:
        c = bytes[i];
        break;
      case 2:
        c = ((bytes[i] & 0x1Fu) << 6) | (bytes[i + 1] & 0x3Fu);
        break;
      case 3:
        c = ((bytes[i] & 0x0Fu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6) |
            (bytes[i + 2] & 0x3Fu);
        break;
      default:
        c = ((bytes[i] & 0x07u) << 18) | ((bytes[i + 1] & 0x3Fu) << 12) |
            ((bytes[i + 2] & 0x3Fu) << 6) | (bytes[i + 3] & 0x3Fu);
        break;
    }
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    i += run;
  }
  return true;
}

// ---------------------------------------------------------------- numbers

char* PutDouble(char* at, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (std::isnan(value)) {
    return PutNaN<std::uint64_t>(at, bits, 0x7FF8000000000000ull);
  }
  if (std::isinf(value)) {
    return value < 0 ? PutLiteral(at, "\"-Infinity\"")
                     : PutLiteral(at, "\"Infinity\"");
  }
  return FinishNumber(at, std::to_chars(at, at + 32, value).ptr);
}

char* PutFloat(char* at, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (std::isnan(value)) return PutNaN<std::uint32_t>(at, bits, 0x7FC00000u);
  if (std::isinf(value)) {
    return value < 0 ? PutLiteral(at, "\"-Infinity\"")
                     : PutLiteral(at, "\"Infinity\"");
  }
  char* end = std::to_chars(at, at + 32, value).ptr;
  // The shortest form reads back to the float itself, and through a double
  // (as a JSON reader of another language reads it, then narrows it) to
  // the same float for every float but two (checked on all 2^32 bit
  // patterns): 7.038531e-26 and its negative read back through a double as
  // the next float. They get the shortest longer form that reads back.
  if (bits == 0x15AE43FDu || bits == 0x95AE43FDu) {
    const auto readsBack = [&](const char* stop) {
      double wide = 0;
      std::from_chars(at, stop, wide);
      const float narrow = static_cast<float>(wide);
      return std::memcmp(&narrow, &value, sizeof value) == 0;
    };
    for (int precision = 8; !readsBack(end) && precision <= 9; ++precision) {
      end = std::to_chars(at, at + 32, value, std::chars_format::general,
                          precision)
                .ptr;
    }
  }
  return FinishNumber(at, end);
}

char* PutInteger(char* at, std::int64_t value) {
  return std::to_chars(at, at + 24, value).ptr;
}

bool ParseSpecialDouble(std::string_view text, double& value) {
  if (text == "Infinity" || text == "-Infinity") {
    value = text[0] == '-' ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
    return true;
  }
  std::uint64_t bits;
  if (!ParseNaN<std::uint64_t>(text, 0x7FF8000000000000ull, bits)) {
    return false;
  }
  std::memcpy(&value, &bits, sizeof value);
  return std::isnan(value);
}

bool ParseSpecialFloat(std::string_view text, float& value) {
  if (text == "Infinity" || text == "-Infinity") {
    value = text[0] == '-' ? -std::numeric_limits<float>::infinity()
                           : std::numeric_limits<float>::infinity();
    return true;
  }
  std::uint32_t bits;
  if (!ParseNaN<std::uint32_t>(text, 0x7FC00000u, bits)) return false;
  std::memcpy(&value, &bits, sizeof value);
  return std::isnan(value);
}

// ------------------------------------------------------------- date-times

char* PutDateTime(char* at, const struct tm& value) {
  at = PutLiteral(at, "{\"iso\":\"");
  at = PutIso(at, value);
  at = PutLiteral(at, "\",\"wday\":");
  at = PutInteger(at, value.tm_wday);
  at = PutLiteral(at, ",\"yday\":");
  at = PutInteger(at, value.tm_yday);
  at = PutLiteral(at, ",\"isdst\":");
  at = PutInteger(at, value.tm_isdst);
  *at++ = '}';
  return at;
}

bool ParseIsoText(std::string_view text, struct tm& value) {
  const char* at = text.data();
  const char* end = at + text.size();
  std::int64_t fields[6];
  const char separators[] = {'-', '-', 'T', ':', ':'};
  for (int i = 0; i < 6; ++i) {
    if (!ReadField(at, end, i == 0, fields[i])) return false;
    if (i < 5) {
      if (at == end || *at != separators[i]) return false;
      ++at;
    }
  }
  if (at != end) return false;
  const std::int64_t year = fields[0] - 1900;
  const std::int64_t month = fields[1] - 1;
  if (!FitsInt(year) || !FitsInt(month)) return false;
  for (int i = 2; i < 6; ++i) {
    if (!FitsInt(fields[i])) return false;
  }
  value.tm_year = static_cast<int>(year);
  value.tm_mon = static_cast<int>(month);
  value.tm_mday = static_cast<int>(fields[2]);
  value.tm_hour = static_cast<int>(fields[3]);
  value.tm_min = static_cast<int>(fields[4]);
  value.tm_sec = static_cast<int>(fields[5]);
  return true;
}

// ------------------------------------------------------------------ names

const char* KindName(unsigned int typeID) {
  return typeID < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[typeID]
                                                           : nullptr;
}

bool KindID(const std::string& name, unsigned int& typeID) {
  for (unsigned int i = 0; i < sizeof kKindNames / sizeof kKindNames[0]; ++i) {
    if (name == kKindNames[i]) {
      typeID = i;
      return true;
    }
  }
  return false;
}

}  // namespace Json
}  // namespace World
}  // namespace Movra
