// The checks of the values of one line of a document, read with simdjson's
// DOM: each turns an element into a value of the format or throws TJsonError
// naming the document, the line and the field. Internal to the JSON
// library; not installed.
#ifndef WORLD_JSON_LINE_H_
#define WORLD_JSON_LINE_H_

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "World/Json/Json.h"
#include "World/Json/Text.h"

namespace Movra {
namespace World {
namespace Json {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

inline std::string Quoted(const std::string& name) {
  return TJsonWriter::FormatName(name);
}

// Where in a line a value is, written out only for an error: built on every
// value, so it holds pointers and numbers and allocates nothing.
//   Field("attributes").Of(7)          "attributes of object 7"
//   Field("attribute", 3, &name).Of(7)  "attribute 3 \"title\" of object 7"
struct TField {
  TField() = default;
  // NOLINTNEXTLINE: a literal or a text stands for its field.
  TField(const char* whatField) : what(whatField) {}
  // A field written out already (the head's and the classes' lines, which
  // are few). The text must outlive the field: a temporary lasts for the
  // call it is given to.
  TField(const std::string& field) : text(&field) {}
  TField(const char* whatField, unsigned int fieldID,
         const std::string* fieldName = nullptr)
      : what(whatField), id(fieldID), hasID(true), name(fieldName) {}

  TField Of(unsigned int object) const {
    TField result = *this;
    result.objectID = object;
    result.ofObject = true;
    return result;
  }
  TField Part(const char* part) const {
    TField result = *this;
    result.suffix = part;
    return result;
  }

  std::string Write() const {
    std::string out = text != nullptr ? *text : std::string(what);
    if (hasID) out += " " + std::to_string(id);
    if (name != nullptr) out += " " + Quoted(*name);
    if (ofObject) out += " of object " + std::to_string(objectID);
    if (suffix != nullptr) {
      out += ", ";
      out += suffix;
    }
    return out;
  }

  const char* what = "";
  const std::string* text = nullptr;
  unsigned int id = 0;
  bool hasID = false;
  const std::string* name = nullptr;
  unsigned int objectID = 0;
  bool ofObject = false;
  const char* suffix = nullptr;
};

// Checks and converts the values of one line; every fault throws TJsonError
// naming the document, the line and the field.
class TLine {
 public:
  TLine(const std::string& documentName, std::size_t lineNumber)
      : name(documentName), line(lineNumber) {}

  [[noreturn]] void Fail(const TField& field, const std::string& detail) const {
    throw TJsonError(name, line, field.Write(), detail);
  }

  object Object(element value, const TField& field) const {
    object result;
    if (value.get(result) != simdjson::SUCCESS) Fail(field, "not an object");
    return result;
  }
  array Array(element value, const TField& field) const {
    array result;
    if (value.get(result) != simdjson::SUCCESS) Fail(field, "not an array");
    return result;
  }
  // An array of `least` to `most` elements, copied into `items`.
  void Tuple(element value, const TField& field, std::size_t least,
             std::size_t most, element* items, std::size_t& count) const {
    count = 0;
    const array elements = Array(value, field);
    for (element item : elements) {
      if (count == most) {
        count = most + 1;
        break;
      }
      items[count++] = item;
    }
    if (count < least || count > most) {
      Fail(field, least == most
                      ? "not an array of " + std::to_string(least) + " elements"
                      : "not an array of " + std::to_string(least) + " to " +
                            std::to_string(most) + " elements");
    }
  }

  std::int64_t Integer(element value, const TField& field, std::int64_t low,
                       std::int64_t high, const char* what) const {
    std::int64_t result = 0;
    if (value.get(result) == simdjson::SUCCESS && result >= low &&
        result <= high) {
      return result;
    }
    if (value.type() != element_type::INT64 &&
        value.type() != element_type::UINT64) {
      Fail(field, std::string("not ") + what);
    }
    Fail(field, std::string("out of range for ") + what + " (" +
                    std::to_string(low) + " to " + std::to_string(high) + ")");
  }

  unsigned int ID(element value, const TField& field,
                  std::int64_t low = 0) const {
    return static_cast<unsigned int>(
        Integer(value, field, low, 0xFFFFFFFFll, "an ID"));
  }

  bool Bool(element value, const TField& field) const {
    bool result = false;
    if (value.get(result) != simdjson::SUCCESS)
      Fail(field, "not true or false");
    return result;
  }

  std::string_view String(element value, const TField& field) const {
    std::string_view result;
    if (value.get(result) != simdjson::SUCCESS) Fail(field, "not a string");
    return result;
  }

  // A text: a string, or an array of pieces, strings and the numbers of
  // bytes (1 to 255) that are not part of valid UTF-8.
  void Text(element value, const TField& field, std::string& text) const {
    std::string_view piece;
    if (value.get(piece) == simdjson::SUCCESS) {
      text.assign(piece.data(), piece.size());
    } else if (value.type() == element_type::ARRAY) {
      text.clear();
      for (element item : Array(value, field)) {
        if (item.get(piece) == simdjson::SUCCESS) {
          text.append(piece.data(), piece.size());
        } else {
          text += static_cast<char>(Integer(item, field, 1, 255, "a byte"));
        }
      }
    } else {
      Fail(field, "not a text (a string or an array of pieces)");
    }
    if (std::memchr(text.data(), 0, text.size()) != nullptr) {
      Fail(field, "a text holds a zero character");
    }
  }
  std::string Text(element value, const TField& field) const {
    std::string text;
    Text(value, field, text);
    return text;
  }

  // The same for 16-bit units: the numbers of lone surrogates (or any unit
  // but 0).
  void WideText(element value, const TField& field,
                std::u16string& text) const {
    text.clear();
    std::string_view piece;
    const auto append = [&](std::string_view characters) {
      if (!AppendUtf16(text, characters.data(), characters.size())) {
        Fail(field, "a text that is not valid UTF-8");
      }
    };
    if (value.get(piece) == simdjson::SUCCESS) {
      append(piece);
    } else if (value.type() == element_type::ARRAY) {
      for (element item : Array(value, field)) {
        if (item.get(piece) == simdjson::SUCCESS) {
          append(piece);
        } else {
          text += static_cast<char16_t>(
              Integer(item, field, 1, 0xFFFF, "a 16-bit unit"));
        }
      }
    } else {
      Fail(field, "not a text (a string or an array of pieces)");
    }
    for (char16_t unit : text) {
      if (unit == 0) Fail(field, "a text holds a zero character");
    }
  }

  // A name: a text, or null for none.
  void Name(element value, const TField& field, bool& named,
            std::string& text) const {
    named = !value.is_null();
    if (named) {
      Text(value, field, text);
    } else {
      text.clear();
    }
  }

  // Checks that a name given again in an object line is the model's.
  void SameName(element value, const TField& field, bool named,
                const std::string& expected, const char* what) const {
    std::string_view given;
    if (named && value.get(given) == simdjson::SUCCESS && given == expected) {
      return;
    }
    bool isNamed = false;
    std::string text;
    Name(value, field, isNamed, text);
    if (isNamed != named || text != expected) {
      Fail(field, std::string("the name differs from the model's, which ") +
                      (named ? "names the " + std::string(what) + " " +
                                   Quoted(expected)
                             : "gives it no name"));
    }
  }

  double Double(element value, const TField& field) const {
    double result = 0;
    std::string_view special;
    switch (value.type()) {
      case element_type::DOUBLE:
      case element_type::INT64:
      case element_type::UINT64:
        if (value.get(result) == simdjson::SUCCESS) return result;
        break;
      case element_type::STRING:
        if (value.get(special) == simdjson::SUCCESS &&
            ParseSpecialDouble(special, result)) {
          return result;
        }
        break;
      default:
        break;
    }
    Fail(field,
         "a value of the wrong kind: Double expected (a number, "
         "\"NaN\", \"-NaN\", \"NaN:0x\" and 16 hexadecimal digits, "
         "\"Infinity\" or \"-Infinity\")");
  }

  float Float(element value, const TField& field) const {
    std::string_view special;
    float result = 0;
    if (value.get(special) == simdjson::SUCCESS) {
      if (ParseSpecialFloat(special, result)) return result;
    } else if (value.type() == element_type::DOUBLE ||
               value.type() == element_type::INT64 ||
               value.type() == element_type::UINT64) {
      double wide = 0;
      if (value.get(wide) == simdjson::SUCCESS) {
        result = static_cast<float>(wide);
        if (std::isinf(result)) Fail(field, "out of range for Float");
        return result;
      }
    }
    Fail(field,
         "a value of the wrong kind: Float expected (a number, "
         "\"NaN\", \"-NaN\", \"NaN:0x\" and 8 hexadecimal digits, "
         "\"Infinity\" or \"-Infinity\")");
  }

  struct tm DateTime(element value, const TField& field) const {
    if (value.type() != element_type::OBJECT) {
      Fail(field,
           "a value of the wrong kind: DateTime expected ({\"iso\": "
           "..., \"wday\": ..., \"yday\": ..., \"isdst\": ...})");
    }
    struct tm t = {};
    unsigned int seen = 0;
    const std::int64_t low = std::numeric_limits<int>::min();
    const std::int64_t high = std::numeric_limits<int>::max();
    for (auto member : Object(value, field)) {
      const std::string_view key = member.key;
      unsigned int bit = 0;
      if (key == "iso") {
        bit = 1;
        const std::string_view text = String(member.value, field.Part("iso"));
        if (!ParseIsoText(text, t)) {
          Fail(field.Part("iso"), "not a date and time YYYY-MM-DDThh:mm:ss: " +
                                      Quoted(std::string(text)));
        }
      } else if (key == "wday") {
        bit = 2;
        t.tm_wday = static_cast<int>(
            Integer(member.value, field.Part("wday"), low, high, "an int"));
      } else if (key == "yday") {
        bit = 4;
        t.tm_yday = static_cast<int>(
            Integer(member.value, field.Part("yday"), low, high, "an int"));
      } else if (key == "isdst") {
        bit = 8;
        t.tm_isdst = static_cast<int>(
            Integer(member.value, field.Part("isdst"), low, high, "an int"));
      } else {
        Fail(field, "an unknown member " + Quoted(std::string(key)));
      }
      if ((seen & bit) != 0) {
        Fail(field, "the member " + Quoted(std::string(key)) + " twice");
      }
      seen |= bit;
    }
    if (seen != 15) Fail(field, "needs iso, wday, yday and isdst");
    return t;
  }

  // Reads the members of `value` by the keys in `keys`: `visit(index,
  // value)` for each, once; an unknown or repeated key fails.
  template <std::size_t N, class Visit>
  void Members(object value, const char* const (&names)[N], const TField& field,
               const Visit& visit) const {
    std::string_view keys[N];
    for (std::size_t i = 0; i < N; ++i) keys[i] = names[i];
    bool seen[N] = {};
    for (auto member : value) {
      std::size_t index = 0;
      while (index < N && member.key != keys[index]) ++index;
      if (index == N) {
        Fail(field, "an unknown member " + Quoted(std::string(member.key)));
      }
      if (seen[index]) {
        Fail(field, "the member " + Quoted(std::string(member.key)) + " twice");
      }
      seen[index] = true;
      visit(index, member.value);
    }
  }

 private:
  const std::string& name;
  std::size_t line;
};

inline unsigned int Enumerator(const TLine& line, element value,
                               const std::string& field, const char* zero,
                               const char* one) {
  std::string_view text;
  if (value.get(text) == simdjson::SUCCESS) {
    if (text == zero) return 0;
    if (text == one) return 1;
    line.Fail(field, std::string("not \"") + zero + "\" or \"" + one + "\"");
  }
  return line.ID(value, field);
}

}  // namespace Json
}  // namespace World
}  // namespace Movra

#endif  // WORLD_JSON_LINE_H_
