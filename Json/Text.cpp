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

// Appends the escape of a character below U+00A0 that JSON or a terminal
// needs escaped; false, appending nothing, for any other.
bool PutEscape(std::string& out, unsigned int c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      break;
  }
  // C0, DEL and C1 controls.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    char escape[6] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
    out.append(escape, 6);
    return true;
  }
  return false;
}

// Printable ASCII that JSON takes as it is.
inline bool IsPlain(unsigned int c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// Writes the pieces of a text: opens and closes the string pieces as runs
// of characters and numbers alternate.
class TPieces {
 public:
  TPieces(std::string& output, bool array) : out(output), pieces(array) {
    if (pieces) out += '[';
  }
  // Opens a string piece if none is open.
  std::string& Characters() {
    if (!open) {
      if (pieces && any) out += ',';
      out += '"';
      open = true;
      any = true;
    }
    return out;
  }
  void Number(unsigned int value) {
    if (open) {
      out += '"';
      open = false;
    }
    if (any) out += ',';
    any = true;
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  }
  void Finish() {
    if (!pieces) {
      if (!open) out += '"';
      out += '"';
      return;
    }
    if (open) out += '"';
    out += ']';
  }

 private:
  std::string& out;
  bool pieces;
  bool open = false;
  bool any = false;
};

void PutCodePoint(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Appends a number written by to_chars, with ".0" behind an integer.
void PutNumberText(std::string& out, const char* begin, const char* end) {
  out.append(begin, end);
  if (std::memchr(begin, '.', end - begin) == nullptr &&
      std::memchr(begin, 'e', end - begin) == nullptr) {
    out += ".0";
  }
}

template <class Bits>
void PutHex(std::string& out, Bits bits) {
  for (int shift = 8 * sizeof(Bits) - 4; shift >= 0; shift -= 4) {
    out += kHex[(bits >> shift) & 0xF];
  }
}

// The string of a NaN: "NaN" and "-NaN" for the quiet NaNs with no payload,
// "NaN:0x" and the hexadecimal bits for every other.
template <class Bits>
void PutNaN(std::string& out, Bits bits, Bits quiet) {
  const Bits sign = Bits{1} << (8 * sizeof(Bits) - 1);
  if (bits == quiet) {
    out += "\"NaN\"";
  } else if (bits == (quiet | sign)) {
    out += "\"-NaN\"";
  } else {
    out += "\"NaN:0x";
    PutHex(out, bits);
    out += '"';
  }
}

template <class Bits>
bool ParseNaN(const std::string& text, Bits quiet, Bits& bits) {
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
void PutField(std::string& out, std::int64_t value) {
  const bool negative = value < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
  if (negative) out += '-';
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  if (end - digits < 2) out += '0';
  out.append(digits, end);
}

void PutYear(std::string& out, std::int64_t year) {
  const bool outside = year < 0 || year > 9999;
  if (outside) out += year < 0 ? '-' : '+';
  const std::uint64_t magnitude = year < 0
                                      ? 0 - static_cast<std::uint64_t>(year)
                                      : static_cast<std::uint64_t>(year);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  for (auto length = end - digits; length < 4; ++length) out += '0';
  out.append(digits, end);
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

const char* const kKindNames[] = {"Double", "Float",  "Long",
                                  "Short",  "Int",    "Char",
                                  "String", "WString", "DateTime"};

}  // namespace

// ------------------------------------------------------------------ texts

void PutText(std::string& out, const char* text, std::size_t length) {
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
  TPieces pieces(out, !valid);
  for (std::size_t i = 0; i < length;) {
    const unsigned int c = bytes[i];
    if (IsPlain(c)) {
      std::size_t run = i + 1;
      while (run < length && IsPlain(bytes[run])) ++run;
      pieces.Characters().append(text + i, run - i);
      i = run;
      continue;
    }
    if (c < 0x80) {
      PutEscape(pieces.Characters(), c);
      ++i;
      continue;
    }
    const std::size_t run = SequenceLength(bytes + i, length - i);
    if (run == 0) {
      pieces.Number(c);
      ++i;
      continue;
    }
    // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F.
    if (run == 2 && c == 0xC2 && bytes[i + 1] < 0xA0) {
      PutEscape(pieces.Characters(), bytes[i + 1]);
    } else {
      pieces.Characters().append(text + i, run);
    }
    i += run;
  }
  pieces.Finish();
}

void PutWideText(std::string& out, const char16_t* text, std::size_t length) {
  bool valid = true;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned int u = text[i];
    if (u < 0xD800 || u > 0xDFFF) continue;
    if (u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    valid = false;
    break;
  }
  TPieces pieces(out, !valid);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned int u = text[i];
    if (u < 0xA0) {
      std::string& characters = pieces.Characters();
      if (!PutEscape(characters, u)) characters += static_cast<char>(u);
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        const std::uint32_t c =
            0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        PutCodePoint(pieces.Characters(), c);
        ++i;
      } else {
        pieces.Number(u);
      }
      continue;
    }
    PutCodePoint(pieces.Characters(), u);
  }
  pieces.Finish();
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

void PutDouble(std::string& out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (std::isnan(value)) {
    PutNaN<std::uint64_t>(out, bits, 0x7FF8000000000000ull);
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "\"-Infinity\"" : "\"Infinity\"";
    return;
  }
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  PutNumberText(out, text, end);
}

void PutFloat(std::string& out, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (std::isnan(value)) {
    PutNaN<std::uint32_t>(out, bits, 0x7FC00000u);
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "\"-Infinity\"" : "\"Infinity\"";
    return;
  }
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  // The shortest form reads back to the float itself; through a double it
  // does too but for a few floats (7.038531e-26 is one), which get the
  // shortest longer form that does.
  const auto readsBack = [&](const char* stop) {
    double wide = 0;
    std::from_chars(text, stop, wide);
    const float narrow = static_cast<float>(wide);
    return std::memcmp(&narrow, &value, sizeof value) == 0;
  };
  for (int precision = 1; !readsBack(end) && precision <= 9; ++precision) {
    end = std::to_chars(text, text + sizeof text, value,
                        std::chars_format::general, precision)
              .ptr;
  }
  PutNumberText(out, text, end);
}

void PutInteger(std::string& out, std::int64_t value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

bool ParseSpecialDouble(const std::string& text, double& value) {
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

bool ParseSpecialFloat(const std::string& text, float& value) {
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

std::string IsoText(const struct tm& value) {
  std::string out;
  PutYear(out, std::int64_t{value.tm_year} + 1900);
  out += '-';
  PutField(out, std::int64_t{value.tm_mon} + 1);
  out += '-';
  PutField(out, value.tm_mday);
  out += 'T';
  PutField(out, value.tm_hour);
  out += ':';
  PutField(out, value.tm_min);
  out += ':';
  PutField(out, value.tm_sec);
  return out;
}

void PutDateTime(std::string& out, const struct tm& value) {
  out += "{\"iso\":\"";
  out += IsoText(value);
  out += "\",\"wday\":";
  PutInteger(out, value.tm_wday);
  out += ",\"yday\":";
  PutInteger(out, value.tm_yday);
  out += ",\"isdst\":";
  PutInteger(out, value.tm_isdst);
  out += '}';
}

bool ParseIsoText(const std::string& text, struct tm& value) {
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
  return typeID < sizeof kKindNames / sizeof kKindNames[0]
             ? kKindNames[typeID]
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
