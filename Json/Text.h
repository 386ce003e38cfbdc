// The text forms of the format's values, shared by the writer, the reader
// and the diff: texts as JSON strings (or arrays of pieces when they are not
// valid UTF-8 or UTF-16), numbers in their shortest exact form, the strings
// of NaNs and infinities, date-times as ISO 8601 with every field, and the
// names of the value kinds. Internal to the JSON library; not installed.
//
// The Put functions write at a cursor without checking for room: the caller
// makes room for the bound the matching ...Bound function gives (a line is
// written into room made once for all of it). The std::string forms append.
#ifndef WORLD_JSON_TEXT_H_
#define WORLD_JSON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace Movra {
namespace World {
namespace Json {

// ---------------------------------------------------------------- writing

// The most a number, a date-time and an ID take.
constexpr std::size_t kNumberBound = 40;
constexpr std::size_t kDateTimeBound = 200;
constexpr std::size_t kIDBound = 10;

// The most a text of `length` bytes or units takes (an invalid byte costs
// `","255,"` at the worst, a lone surrogate `",55296,"`).
constexpr std::size_t TextBound(std::size_t length) { return 8 * length + 8; }
constexpr std::size_t WideTextBound(std::size_t length) {
  return 10 * length + 8;
}

// `text` (bytes, any) as a JSON string, or, when it holds bytes that are not
// part of a valid UTF-8 sequence, as an array of its pieces: runs of valid
// UTF-8 as strings, each other byte as its number (1 to 255). Control
// characters (C0, DEL, C1) are escaped.
char* PutText(char* at, const char* text, std::size_t length);
// The same for 16-bit units, here in little-endian bytes: valid UTF-16
// (surrogate pairs included) as strings, each lone surrogate as its number
// (55296 to 57343).
char* PutWideText(char* at, const unsigned char* units, std::size_t length);
char* PutWideText(char* at, const char16_t* units, std::size_t length);
char* PutWideText(char* at, const unsigned short* units, std::size_t length);

// A double in the shortest form that reads back to the same bits, with ".0"
// behind an integer ("1.0", "-0.0"); NaNs and infinities as strings:
// "NaN" and "-NaN" for the quiet NaNs without payload, "NaN:0x" and the 16
// hexadecimal digits of the bits for any other, "Infinity", "-Infinity".
char* PutDouble(char* at, double value);
// A float the same way (8 hexadecimal digits for a NaN), in the shortest
// form that reads back to the same float through a double, as a JSON reader
// reads it, then narrowed.
char* PutFloat(char* at, float value);
char* PutInteger(char* at, std::int64_t value);

// A date-time: {"iso":"YYYY-MM-DDThh:mm:ss","wday":..,"yday":..,"isdst":..}.
char* PutDateTime(char* at, const struct tm& value);

template <std::size_t N>
inline char* PutLiteral(char* at, const char (&text)[N]) {
  std::memcpy(at, text, N - 1);
  return at + N - 1;
}
inline char* PutChars(char* at, const char* text, std::size_t length) {
  std::memcpy(at, text, length);
  return at + length;
}

// The std::string forms.
void PutText(std::string& out, const std::string& text);
std::string TextOf(const std::string& text);

// ---------------------------------------------------------------- reading

// The value of a NaN or infinity string ("NaN", "-NaN", "NaN:0x..",
// "Infinity", "-Infinity"): false for any other text.
bool ParseSpecialDouble(std::string_view text, double& value);
bool ParseSpecialFloat(std::string_view text, float& value);

// Reads the ISO text of a date-time's first six fields, as PutDateTime
// writes it (fields outside their usual range keep their value: a year
// outside 0 to 9999 has a sign, "+10000", "-0001", a field below 0 or above
// 99 is written in full, "-01", "100"), into the first six fields of
// `value`; false when it is not one or a field is out of the range of int.
bool ParseIsoText(std::string_view text, struct tm& value);

// Appends the UTF-16 units of valid UTF-8 `text`: false when it is not valid.
bool AppendUtf16(std::u16string& out, const char* text, std::size_t length);

// ------------------------------------------------------------------ names

// "Double" ... "DateTime" for 0 to 8; null otherwise.
const char* KindName(unsigned int typeID);
// The type ID of a built-in kind's name: false for another name.
bool KindID(const std::string& name, unsigned int& typeID);

}  // namespace Json
}  // namespace World
}  // namespace Movra

#endif  // WORLD_JSON_TEXT_H_
