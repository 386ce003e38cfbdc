// The text forms of the format's values, shared by the writer and the
// reader: texts as JSON strings (or arrays of pieces when they are not valid
// UTF-8 or UTF-16), numbers in their shortest exact form, the strings of NaNs
// and infinities, date-times as ISO 8601 with every field, and the names of
// the value kinds, multiplicities and associations. Internal to the JSON
// library; not installed.
#ifndef WORLD_JSON_TEXT_H_
#define WORLD_JSON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace Movra {
namespace World {
namespace Json {

// ---------------------------------------------------------------- writing

// Appends `text` (bytes, any) as a JSON string, or, when it holds bytes that
// are not part of a valid UTF-8 sequence, as an array of its pieces: runs of
// valid UTF-8 as strings, each other byte as its number (1 to 255).
void PutText(std::string& out, const char* text, std::size_t length);
inline void PutText(std::string& out, const std::string& text) {
  PutText(out, text.data(), text.size());
}
// The same for 16-bit units: valid UTF-16 (surrogate pairs included) as
// strings, each lone surrogate as its number (55296 to 57343).
void PutWideText(std::string& out, const char16_t* text, std::size_t length);

// A double in the shortest form that reads back to the same bits, with ".0"
// behind an integer ("1.0", "-0.0"); NaNs and infinities as strings (see
// PutSpecial).
void PutDouble(std::string& out, double value);
// A float in the shortest form that reads back to the same float through a
// double (as a JSON reader reads it, then narrowed).
void PutFloat(std::string& out, float value);
void PutInteger(std::string& out, std::int64_t value);

// A date-time: {"iso":"YYYY-MM-DDThh:mm:ss","wday":..,"yday":..,"isdst":..}.
void PutDateTime(std::string& out, const struct tm& value);

// The ISO text of the first six fields. Fields outside their usual range
// keep their value: a year outside 0 to 9999 has a sign ("+10000", "-0001"),
// a field below 0 or above 99 is written in full ("-01", "100").
std::string IsoText(const struct tm& value);

// ---------------------------------------------------------------- reading

// The value of a NaN or infinity string ("NaN", "-NaN", "NaN:0x..",
// "Infinity", "-Infinity"): false for any other text.
bool ParseSpecialDouble(const std::string& text, double& value);
bool ParseSpecialFloat(const std::string& text, float& value);

// Reads an ISO text that IsoText writes into the first six fields of
// `value`; false when it is not one or a field is out of the range of int.
bool ParseIsoText(const std::string& text, struct tm& value);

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
