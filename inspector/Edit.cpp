#include "inspector/Edit.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>
#include <system_error>
#include <type_traits>

#include "World/Class.h"
#include "World/Dynamic.h"
#include "World/Object.h"
#include "World/Observers.h"
#include "World/Store/Model.h"
#include "World/Store/Rows.h"
#include "World/Store/Store.h"
#include "World/Type.h"
#include "World/World.h"
#include "inspector/Common.h"
#include "inspector/Inspector.h"

namespace Movra {
namespace World {
namespace Inspector {

using namespace Internal;

TRefusal::~TRefusal() = default;

namespace {

// A value in the form its kind's typed write takes.
struct TValue {
  unsigned int typeID = 0;
  double real = 0;
  // A Float's value as it is parsed: a NaN's bits stay as they are.
  float single = 0;
  long integer = 0;
  char character = 0;
  std::string text;
  std::vector<unsigned short> wide;
  std::tm dateTime = {};
};

// ------------------------------------------------------------------ values

bool IsDecimal(const std::string& text) {
  return !text.empty() && text.size() <= 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// A decimal integer within [low, high]; false with `why` otherwise.
bool ParseInteger(const std::string& text, long long low, long long high,
                  long& value, std::string& why) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') {
    ++first;
  }
  long long number = 0;
  const std::from_chars_result result = std::from_chars(first, last, number);
  if (result.ec == std::errc::invalid_argument || result.ptr != last) {
    why = "not a decimal integer: \"" + text + "\"";
    return false;
  }
  if (result.ec == std::errc::result_out_of_range || number < low ||
      number > high) {
    why = text + " is out of range (" + std::to_string(low) + " to " +
          std::to_string(high) + ")";
    return false;
  }
  value = static_cast<long>(number);
  return true;
}

// "nan(0x7f800001)": a NaN of the floating kind T by its bits, as show prints
// one other than the quiet NaN, read back exactly.
template <class T>
bool ParseNaNBits(const std::string& text, T& value, std::string& why) {
  using TBits = typename std::conditional<sizeof(T) == 4, std::uint32_t,
                                          std::uint64_t>::type;
  constexpr std::size_t kDigits = 2 * sizeof(T);
  why = "not a NaN's bits (" + std::to_string(kDigits) +
        " hex digits at the most, as show prints them: \"nan(0x" +
        (sizeof(T) == 4 ? "7f800001" : "7ff0000000000001") + ")\"): \"" + text +
        "\"";
  const std::string prefix = "nan(0x";
  if (text.size() < prefix.size() + 2 ||
      text.compare(0, prefix.size(), prefix) != 0 || text.back() != ')') {
    return false;
  }
  const char* first = text.data() + prefix.size();
  const char* last = text.data() + text.size() - 1;
  if (static_cast<std::size_t>(last - first) > kDigits) return false;
  TBits bits = 0;
  const std::from_chars_result result = std::from_chars(first, last, bits, 16);
  if (result.ec != std::errc() || result.ptr != last) return false;
  T number;
  std::memcpy(&number, &bits, sizeof number);
  if (number == number) return false;  // not a NaN
  value = number;
  return true;
}

// A number as std::to_chars writes it (the inspector's own form), read as
// the floating kind T; a NaN by its bits as show prints one.
template <class T>
bool ParseFloating(const std::string& text, T& value, std::string& why) {
  // The sign of a NaN by its bits is among the bits.
  const std::size_t nan = text.find("nan(");
  if (nan == 0 || (nan == 1 && (text[0] == '-' || text[0] == '+'))) {
    return ParseNaNBits(text, value, why);
  }
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') {
    ++first;
  }
  const std::from_chars_result result = std::from_chars(first, last, value);
  if (result.ec == std::errc::invalid_argument || result.ptr != last) {
    why = "not a number: \"" + text + "\"";
    return false;
  }
  if (result.ec == std::errc::result_out_of_range) {
    char largest[64];
    const std::to_chars_result written = std::to_chars(
        largest, largest + sizeof largest, std::numeric_limits<T>::max());
    why = text + " is out of range (at most " +
          std::string(largest, written.ptr) + " in magnitude)";
    return false;
  }
  return true;
}

// One byte, or one of the escapes the inspector prints a byte with.
bool ParseCharacter(const std::string& text, char& value, std::string& why) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() == 1) {
    value = text[0];
    return true;
  }
  if (text.size() == 2 && text[0] == '\\') {
    const char* const escapes = "n\nt\tr\r\\\\";
    for (const char* at = escapes; *at != '\0'; at += 2) {
      if (text[1] == at[0]) {
        value = at[1];
        return true;
      }
    }
  }
  if (text.size() == 4 && text[0] == '\\' && text[1] == 'x' &&
      hex(text[2]) >= 0 && hex(text[3]) >= 0) {
    value = static_cast<char>(hex(text[2]) * 16 + hex(text[3]));
    return true;
  }
  why = "not one character (one byte, or an escape as show prints one): \"" +
        text + "\"";
  return false;
}

// The UTF-16 units of a UTF-8 text; false when it is not valid UTF-8.
bool Utf16(const std::string& text, std::vector<unsigned short>& units) {
  units.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) {
      return static_cast<unsigned char>(text[k]);
    };
    const unsigned char lead = byte(i);
    std::uint32_t codePoint = 0;
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
      codePoint = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      codePoint = lead & 0x1F;
      length = 2;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      codePoint = lead & 0x0F;
      length = 3;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      codePoint = lead & 0x07;
      length = 4;
      least = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    if (codePoint < least || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    if (codePoint < 0x10000) {
      units.push_back(static_cast<unsigned short>(codePoint));
    } else {
      codePoint -= 0x10000;
      units.push_back(static_cast<unsigned short>(0xD800 + (codePoint >> 10)));
      units.push_back(
          static_cast<unsigned short>(0xDC00 + (codePoint & 0x3FF)));
    }
    i += length;
  }
  return true;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yearOfEra = year - era * 400;
  const long long dayOfYear =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long long dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

bool IsLeapYear(long long year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// "YYYY-MM-DD HH:MM:SS" (or with a T), as the inspector prints a date.
bool ParseDateTime(const std::string& text, std::tm& value, std::string& why) {
  why = "not a date and time (YYYY-MM-DD HH:MM:SS): \"" + text + "\"";
  std::size_t at = 0;
  auto number = [&](std::size_t minDigits, std::size_t maxDigits,
                    long long& out) {
    const std::size_t start = at;
    out = 0;
    while (at < text.size() && at - start < maxDigits && text[at] >= '0' &&
           text[at] <= '9') {
      out = out * 10 + (text[at] - '0');
      ++at;
    }
    return at - start >= minDigits;
  };
  auto expect = [&](const char* any) {
    if (at < text.size() && std::strchr(any, text[at]) != nullptr) {
      ++at;
      return true;
    }
    return false;
  };
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  long long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(1, 12, year) || !expect("-") || !number(2, 2, month) ||
      !expect("-") || !number(2, 2, day) || !expect(" T") ||
      !number(2, 2, hour) || !expect(":") || !number(2, 2, minute) ||
      !expect(":") || !number(2, 2, second) || at != text.size()) {
    return false;
  }
  if (negative) year = -year;
  if (year == 1900 && month == 1 && day == 0 && hour == 0 && minute == 0 &&
      second == 0) {
    value = std::tm();
    return true;
  }
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = IsLeapYear(year);
  if (month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 ||
      minute > 59 || second > 60) {
    why = "no such date and time: \"" + text + "\"";
    return false;
  }
  if (year - 1900 < std::numeric_limits<int>::min() ||
      year - 1900 > std::numeric_limits<int>::max()) {
    why = "the year is out of range: \"" + text + "\"";
    return false;
  }
  const long long days = DaysFromCivil(year, static_cast<unsigned>(month),
                                       static_cast<unsigned>(day));
  value = std::tm();
  value.tm_year = static_cast<int>(year - 1900);
  value.tm_mon = static_cast<int>(month - 1);
  value.tm_mday = static_cast<int>(day);
  value.tm_hour = static_cast<int>(hour);
  value.tm_min = static_cast<int>(minute);
  value.tm_sec = static_cast<int>(second);
  value.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970: Thursday
  value.tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
  value.tm_isdst = 0;
  return true;
}

// Which objects the edits reached, and which they deleted, in order.
class TReached : public TWorldObserver {
 public:
  void OnCreateObject(TWorld&, TObject& object) override {
    reached.insert(object.GetID());
  }
  void OnRecallObject(TWorld&, TObject& object) override {
    reached.insert(object.GetID());
  }
  void OnForgetObject(TWorld&, TObject& object) override {
    reached.insert(object.GetID());
  }
  void OnDeleteObject(TWorld&, TObject& object) override {
    reached.insert(object.GetID());
    deleted.push_back(object.GetID());
  }

  std::set<unsigned int> reached;
  std::vector<unsigned int> deleted;
};

}  // namespace

struct TWorldFileEditor::TData {
  explicit TData(const std::string& filePath)
      : path(filePath), model(TWorldFile::ReadModel(filePath)) {
    world.reset(model->InstantiateWorld(model->GetWorldID()));
    binding.reset(new TLazyWorldFile(*world, path));
    world->AddObserver(reached);
  }
  ~TData() {
    binding.reset();
    if (world) world->RemoveObserver(reached);
    world.reset();
  }

  [[noreturn]] void Refuse(const std::string& why) const {
    throw TRefusal(path + ": " + why);
  }
  [[noreturn]] void Lack(const std::string& what) const {
    throw TLookupError(path + ": " + what);
  }

  // The object under `objectID`, recalled from the file when it is there
  // forgotten.
  TObject& Object(unsigned int objectID) {
    TObject* object = world->GetObjectByID(objectID);
    if (object == nullptr &&
        world->GetForgottenObjects().count(objectID) != 0) {
      object = world->RecallObject(objectID);
    }
    if (object == nullptr) Lack("no object " + std::to_string(objectID));
    return *object;
  }

  // "object 3 (Part)".
  std::string Describe(unsigned int objectID) const {
    std::string text = "object " + std::to_string(objectID);
    if (const TClass* cls = ClassOf(objectID)) {
      text += " (" + cls->GetName() + ")";
    }
    return text;
  }

  // The class of a live or forgotten object; null for no object.
  const TClass* ClassOf(unsigned int objectID) const {
    if (const TObject* object = world->GetObjectByID(objectID)) {
      return &object->GetClass();
    }
    auto record = world->GetForgottenObjects().find(objectID);
    if (record == world->GetForgottenObjects().end()) return nullptr;
    auto found = world->GetMetaWorld().GetClasses().find(record->second);
    return found != world->GetMetaWorld().GetClasses().end() ? found->second
                                                             : nullptr;
  }

  // The attribute `name` of `cls`: by name, failing that by decimal ID.
  const TAttribute* FindAttribute(const TClass& cls,
                                  const std::string& name) const {
    const auto& attributes = cls.GetAllAttributes();
    for (const auto& entry : attributes) {
      if (entry.second.GetName() == name) return &entry.second;
    }
    if (IsDecimal(name)) {
      const unsigned long long id = std::strtoull(name.c_str(), nullptr, 10);
      if (id <= UINT_MAX) {
        auto found = attributes.find(static_cast<unsigned int>(id));
        if (found != attributes.end()) return &found->second;
      }
    }
    return nullptr;
  }

  // The value `text` for `attribute` of `what` (an object's description),
  // parsed and checked by its kind; refused otherwise.
  TValue Parse(const TAttribute& attribute, const std::string& what,
               const std::string& text) const {
    TValue value;
    value.typeID = attribute.GetTypeID();
    const std::string kind = KindText(value.typeID);
    const std::string title =
        what + ": \"" + attribute.GetName() + "\" is " +
        (std::strchr("AEIOU", kind[0]) != nullptr ? "an " : "a ") + kind + ": ";
    if (TType::FindBuiltIn(value.typeID) != &attribute.GetType()) {
      Refuse(what + ": \"" + attribute.GetName() +
             "\" is of a kind of the host's own (" +
             KindText(value.typeID, attribute.GetType().GetName()) +
             "), whose values no world file holds");
    }
    std::string why;
    bool parsed = false;
    switch (value.typeID) {
      case TType::Double:
        parsed = ParseFloating(text, value.real, why);
        break;
      case TType::Float:
        parsed = ParseFloating(text, value.single, why);
        break;
      case TType::Long:
      case TType::Int:
        parsed = ParseInteger(text, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max(),
                              value.integer, why);
        break;
      case TType::Short:
        parsed = ParseInteger(text, std::numeric_limits<std::int16_t>::min(),
                              std::numeric_limits<std::int16_t>::max(),
                              value.integer, why);
        break;
      case TType::Char:
        parsed = ParseCharacter(text, value.character, why);
        break;
      case TType::String:
        value.text = text;
        parsed = true;
        if (text.size() + 1 > attribute.GetCapacity()) {
          parsed = false;
          why = Fits(attribute, text.size(), "bytes");
        }
        break;
      case TType::WString:
        parsed = Utf16(text, value.wide);
        if (!parsed) {
          why = "the text is not valid UTF-8: \"" + text + "\"";
        } else if (value.wide.size() + 1 > attribute.GetCapacity()) {
          parsed = false;
          why = Fits(attribute, value.wide.size(), "UTF-16 units");
        }
        value.wide.push_back(0);
        break;
      case TType::DateTime:
        parsed = ParseDateTime(text, value.dateTime, why);
        break;
      default:
        break;
    }
    if (!parsed) Refuse(title + why);
    return value;
  }

  static std::string Fits(const TAttribute& attribute, std::size_t length,
                          const char* units) {
    const unsigned int capacity = attribute.GetCapacity();
    return "the text is too long: " + std::to_string(length) + " " + units +
           ", and the attribute holds at most " +
           std::to_string(capacity != 0 ? capacity - 1 : 0);
  }

  // Writes a parsed value through the object's observed typed writes.
  static void Write(TObject& object, const TAttribute& attribute,
                    const TValue& value) {
    switch (value.typeID) {
      case TType::Double:
        object.WriteDouble(attribute, value.real);
        break;
      case TType::Float:
        object.WriteFloat(attribute, value.single);
        break;
      case TType::Long:
        object.WriteLong(attribute, value.integer);
        break;
      case TType::Int:
        object.WriteInt(attribute, static_cast<int>(value.integer));
        break;
      case TType::Short:
        object.WriteShort(attribute, static_cast<short>(value.integer));
        break;
      case TType::Char:
        object.WriteChar(attribute, value.character);
        break;
      case TType::String:
        object.WriteString(attribute, value.text);
        break;
      case TType::WString:
        object.WriteWideString(attribute, value.wide.data());
        break;
      case TType::DateTime:
        object.WriteDateTime(attribute, value.dateTime);
        break;
      default:
        break;
    }
  }

  // The relation `name` of `cls`, as a relation or a back relation: by
  // name, failing that by decimal ID. Its ID, or false.
  static bool FindRelation(const TClass& cls, const std::string& name,
                           unsigned int& relationID) {
    for (const auto* relations :
         {&cls.GetAllRelations(), &cls.GetAllBackRelations()}) {
      for (const auto& entry : *relations) {
        if (entry.second.GetName() == name) {
          relationID = entry.first;
          return true;
        }
      }
    }
    if (!IsDecimal(name)) return false;
    const unsigned long long id = std::strtoull(name.c_str(), nullptr, 10);
    if (id > UINT_MAX) return false;
    relationID = static_cast<unsigned int>(id);
    return cls.HasRelation(relationID) || cls.HasBackRelation(relationID);
  }

  // "relation parts (1)", or "relation 9" when no class names it.
  static std::string RelationName(const TClass& owner, const TClass& other,
                                  unsigned int relationID) {
    const TRelation* relation = nullptr;
    for (const TClass* cls : {&owner, &other}) {
      if (relation == nullptr && cls->HasRelation(relationID)) {
        relation = &cls->GetRelation(relationID);
      }
    }
    for (const TClass* cls : {&owner, &other}) {
      if (relation == nullptr && cls->HasBackRelation(relationID)) {
        relation = &cls->GetBackRelation(relationID);
      }
    }
    const std::string id = std::to_string(relationID);
    if (relation == nullptr || relation->GetName().empty()) {
      return "relation " + id;
    }
    return "relation " + relation->GetName() + " (" + id + ")";
  }

  // Relate or unrelate `objectID` and `otherID` under `relation`.
  void Link(bool relate, unsigned int objectID, const std::string& relation,
            unsigned int otherID) {
    TObject& object = Object(objectID);
    const TClass& cls = object.GetClass();
    unsigned int relationID = 0;
    if (!FindRelation(cls, relation, relationID)) {
      Lack(Describe(objectID) + " has no relation \"" + relation + "\"");
    }
    const TClass* otherClass = ClassOf(otherID);
    if (otherClass == nullptr) Lack("no object " + std::to_string(otherID));
    const std::string name = RelationName(cls, *otherClass, relationID);
    const std::string pair = Describe(objectID) + " and " + Describe(otherID);
    if (!otherClass->HasRelation(relationID) &&
        !otherClass->HasBackRelation(relationID)) {
      Refuse(Describe(otherID) + ": its class declares no " + name);
    }
    // The owner is this object when its class declares the relation as its
    // own, else the other one, whose class must then declare it so.
    const bool forward = cls.HasRelation(relationID);
    if (!forward && !otherClass->HasRelation(relationID)) {
      Refuse(pair + ": neither class declares " + name +
             " as a relation its objects own");
    }
    // The other end is recalled by the operation itself, which forgets it
    // again.
    const bool done = relate ? object.Relate(relationID, otherID)
                             : object.Unrelate(relationID, otherID);
    if (!done) {
      Refuse(pair +
             (relate ? ": already linked under " : ": not linked under ") +
             name);
    }
  }

  const std::string path;
  std::unique_ptr<TWorldModel> model;
  std::unique_ptr<TWorld> world;
  TReached reached;
  std::unique_ptr<TLazyWorldFile> binding;
};

TWorldFileEditor::TWorldFileEditor(const std::string& path)
    : data(new TData(path)) {}

TWorldFileEditor::~TWorldFileEditor() = default;

void TWorldFileEditor::Set(unsigned int objectID, const std::string& attribute,
                           const std::string& value) {
  TData& d = *data;
  TObject& object = d.Object(objectID);
  const TAttribute* descriptor = d.FindAttribute(object.GetClass(), attribute);
  if (descriptor == nullptr) {
    d.Lack(d.Describe(objectID) + " has no attribute \"" + attribute + "\"");
  }
  const TValue parsed = d.Parse(*descriptor, d.Describe(objectID), value);
  TData::Write(object, *descriptor, parsed);
}

void TWorldFileEditor::Relate(unsigned int ownerID, const std::string& relation,
                              unsigned int targetID) {
  data->Link(true, ownerID, relation, targetID);
}

void TWorldFileEditor::Unrelate(unsigned int ownerID,
                                const std::string& relation,
                                unsigned int targetID) {
  data->Link(false, ownerID, relation, targetID);
}

std::vector<unsigned int> TWorldFileEditor::Delete(unsigned int objectID) {
  TData& d = *data;
  d.Object(objectID);
  const std::size_t before = d.reached.deleted.size();
  d.world->DeleteObject(objectID);
  return std::vector<unsigned int>(d.reached.deleted.begin() + before,
                                   d.reached.deleted.end());
}

unsigned int TWorldFileEditor::Create(
    const std::string& cls,
    const std::vector<std::pair<std::string, std::string>>& values) {
  TData& d = *data;
  const auto& classes = d.world->GetMetaWorld().GetClasses();
  const TClass* found = nullptr;
  for (const auto& entry : classes) {
    if (found == nullptr && entry.second->GetName() == cls) {
      found = entry.second;
    }
  }
  if (found == nullptr && IsDecimal(cls)) {
    const unsigned long long id = std::strtoull(cls.c_str(), nullptr, 10);
    auto byID = classes.find(static_cast<unsigned int>(id));
    if (id <= UINT_MAX && byID != classes.end()) found = byID->second;
  }
  if (found == nullptr) {
    d.Lack("no class \"" + cls + "\" in the file's schema");
  }
  if (d.world->GetLastObjectID() == UINT_MAX) {
    d.Refuse("the world's ID counter is at its end (" +
             std::to_string(UINT_MAX) + ")");
  }
  const std::string what = "a new " + found->GetName();
  std::vector<std::pair<const TAttribute*, TValue>> parsed;
  for (const auto& assignment : values) {
    const TAttribute* attribute = d.FindAttribute(*found, assignment.first);
    if (attribute == nullptr) {
      d.Lack("class " + found->GetName() + " has no attribute \"" +
             assignment.first + "\"");
    }
    parsed.emplace_back(attribute,
                        d.Parse(*attribute, what, assignment.second));
  }
  TObject* object = d.world->CreateObject(found->GetID());
  if (object == nullptr) {
    d.Refuse("no object of class " + found->GetName() + " can be created");
  }
  for (const auto& value : parsed) {
    TData::Write(*object, *value.first, value.second);
  }
  return object->GetID();
}

void TWorldFileEditor::Save() {
  TData& d = *data;
  // Each object reached is saved as its row was, live or forgotten: a
  // neighbour that a relation operation recalled and forgot again, or one
  // recalled for the edit, keeps its row's flag.
  std::vector<unsigned int> reached;
  for (const unsigned int id : d.reached.reached) {
    if (d.world->GetObjectByID(id) != nullptr ||
        d.world->GetForgottenObjects().count(id) != 0) {
      reached.push_back(id);
    }
  }
  if (!reached.empty()) {
    std::vector<std::pair<unsigned int, bool>> rows;
    {
      const TWorldFileRows file(d.path);
      file.FindObjects(reached, [&rows](const TFileObject& row) {
        rows.emplace_back(row.id, row.forgotten);
      });
    }
    for (const auto& row : rows) {
      const bool live = d.world->GetObjectByID(row.first) != nullptr;
      if (row.second && live) {
        d.world->ForgetObject(row.first);
      } else if (!row.second && !live) {
        d.world->RecallObject(row.first);
      }
    }
  }
  d.binding->Save();
}

}  // namespace Inspector
}  // namespace World
}  // namespace Movra
