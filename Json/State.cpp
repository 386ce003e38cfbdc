#include "World/Json/State.h"

#include <cstring>

#include "World/Json/Text.h"
#include "World/Type.h"

namespace Movra {
namespace World {
namespace Json {

namespace {

constexpr unsigned char kMarker = 'S';
constexpr unsigned char kVersion = 1;

// Reads a state, checking every number and length against what is left.
class TBytes {
 public:
  TBytes(const void* data, std::size_t size)
      : at(static_cast<const unsigned char*>(data)), end(at + size) {}

  std::size_t Left() const { return static_cast<std::size_t>(end - at); }
  const unsigned char* Position() const { return at; }
  const char* Error() const { return error; }

  bool Fail(const char* why) {
    if (error == nullptr) error = why;
    return false;
  }

  bool Byte(unsigned int& value) {
    if (at == end) return Fail("truncated");
    value = *at++;
    return true;
  }

  // An unsigned 32-bit number in at most five bytes.
  bool Varint(std::uint32_t& value) {
    std::uint32_t result = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (at == end) return Fail("truncated");
      const unsigned int byte = *at++;
      if (shift == 28 && byte > 0x0F) return Fail("a number out of range");
      result |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        value = result;
        return true;
      }
    }
    return Fail("a number out of range");
  }

  bool Fixed(unsigned int bytes, std::uint64_t& value) {
    if (Left() < bytes) return Fail("truncated");
    value = 0;
    for (unsigned int i = 0; i < bytes; ++i) {
      value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    }
    at += bytes;
    return true;
  }

  bool Skip(std::size_t bytes) {
    if (Left() < bytes) return Fail("a length past the end");
    at += bytes;
    return true;
  }

  // A count of items that take at least `least` bytes each.
  bool Count(std::uint32_t& count, std::size_t least) {
    if (!Varint(count)) return false;
    if (count > Left() / least) return Fail("a length past the end");
    return true;
  }

 private:
  const unsigned char* at;
  const unsigned char* end;
  const char* error = nullptr;
};

std::int32_t UnZigZag(std::uint32_t value) {
  return static_cast<std::int32_t>((value >> 1) ^ (0u - (value & 1)));
}

std::uint32_t ZigZag(std::int32_t value) {
  return (static_cast<std::uint32_t>(value) << 1) ^
         (value < 0 ? 0xFFFFFFFFu : 0u);
}

bool ReadEntry(TBytes& in, TStateEntry& entry) {
  if (!in.Varint(entry.attributeID) || !in.Byte(entry.kind)) return false;
  switch (entry.kind) {
    case TType::Double:
      return in.Fixed(8, entry.bits);
    case TType::Float:
    case TType::Long:
    case TType::Int:
      return in.Fixed(4, entry.bits);
    case TType::Short:
      return in.Fixed(2, entry.bits);
    case TType::Char:
      return in.Fixed(1, entry.bits);
    case TType::String:
      if (!in.Varint(entry.length)) return false;
      entry.text = in.Position();
      if (!in.Skip(entry.length)) return false;
      if (std::memchr(entry.text, 0, entry.length) != nullptr) {
        return in.Fail("a text holds a zero byte");
      }
      return true;
    case TType::WString:
      if (!in.Varint(entry.length)) return false;
      entry.text = in.Position();
      if (entry.length > in.Left() / 2) return in.Fail("a length past the end");
      for (std::uint32_t i = 0; i < entry.length; ++i) {
        if (entry.text[2 * i] == 0 && entry.text[2 * i + 1] == 0) {
          return in.Fail("a text holds a zero unit");
        }
      }
      return in.Skip(2 * static_cast<std::size_t>(entry.length));
    case TType::DateTime:
      for (std::int32_t& field : entry.fields) {
        std::uint32_t encoded;
        if (!in.Varint(encoded)) return false;
        field = UnZigZag(encoded);
      }
      return true;
    default:
      return in.Fail("an unknown value kind");
  }
}

bool Parse(TBytes& in, TParsedState& state) {
  unsigned int marker, version;
  if (!in.Byte(marker) || marker != kMarker) {
    return in.Fail("not an object state");
  }
  if (!in.Byte(version)) return false;
  if (version != kVersion) return in.Fail("an object state of another version");
  if (!in.Varint(state.classID)) return false;

  std::uint32_t count;
  if (!in.Count(count, 3)) return false;
  state.attributes.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TStateEntry& entry = state.attributes[i];
    entry.units = nullptr;
    if (!ReadEntry(in, entry)) return false;
    if (i > 0 && entry.attributeID <= state.attributes[i - 1].attributeID) {
      return in.Fail("attribute IDs out of order");
    }
  }

  if (!in.Count(count, 2)) return false;
  state.relations.resize(count);
  state.targets.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    TStateLinks& links = state.relations[i];
    std::uint32_t targets;
    if (!in.Varint(links.relationID)) return false;
    if (i > 0 && links.relationID <= state.relations[i - 1].relationID) {
      return in.Fail("relation IDs out of order");
    }
    if (!in.Count(targets, 1)) return false;
    links.first = state.targets.size();
    links.count = targets;
    for (std::uint32_t k = 0; k < targets; ++k) {
      std::uint32_t target;
      if (!in.Varint(target)) return false;
      state.targets.push_back(target);
    }
  }

  if (!in.Count(count, 2)) return false;
  state.backRelations.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto& entry = state.backRelations[i];
    if (!in.Varint(entry.first) || !in.Varint(entry.second)) return false;
    if (i > 0 && entry.first <= state.backRelations[i - 1].first) {
      return in.Fail("relation IDs out of order");
    }
  }

  if (!in.Count(count, 2)) return false;
  state.extraOwners.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto& entry = state.extraOwners[i];
    if (!in.Varint(entry.first) || !in.Varint(entry.second)) return false;
    if (i > 0 && entry.first < state.extraOwners[i - 1].first) {
      return in.Fail("relation IDs out of order");
    }
  }

  if (in.Left() != 0) return in.Fail("trailing bytes");
  return true;
}

}  // namespace

bool ParseState(const void* data, std::size_t size, TParsedState& state,
                std::string* error) {
  TBytes in(data, size);
  if (Parse(in, state)) return true;
  if (error != nullptr) *error = in.Error();
  return false;
}

struct tm EntryDateTime(const TStateEntry& entry) {
  struct tm t = {};
  t.tm_sec = entry.fields[0];
  t.tm_min = entry.fields[1];
  t.tm_hour = entry.fields[2];
  t.tm_mday = entry.fields[3];
  t.tm_mon = entry.fields[4];
  t.tm_year = entry.fields[5];
  t.tm_wday = entry.fields[6];
  t.tm_yday = entry.fields[7];
  t.tm_isdst = entry.fields[8];
  return t;
}

std::size_t EntryBound(const TStateEntry& entry) {
  switch (entry.kind) {
    case TType::String:
      return TextBound(entry.length);
    case TType::WString:
      return WideTextBound(entry.length);
    case TType::DateTime:
      return kDateTimeBound;
    default:
      return kNumberBound;
  }
}

char* PutEntryValue(char* at, const TStateEntry& entry) {
  switch (entry.kind) {
    case TType::Double: {
      double value;
      std::memcpy(&value, &entry.bits, sizeof value);
      return PutDouble(at, value);
    }
    case TType::Float: {
      const auto bits = static_cast<std::uint32_t>(entry.bits);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return PutFloat(at, value);
    }
    case TType::Long:
    case TType::Int:
      return PutInteger(at, static_cast<std::int32_t>(
                                static_cast<std::uint32_t>(entry.bits)));
    case TType::Short:
      return PutInteger(at, static_cast<std::int16_t>(
                                static_cast<std::uint16_t>(entry.bits)));
    case TType::Char:
      return PutInteger(
          at, static_cast<signed char>(static_cast<unsigned char>(entry.bits)));
    case TType::String:
      return PutText(at, reinterpret_cast<const char*>(entry.text),
                     entry.length);
    case TType::WString:
      return entry.units != nullptr ? PutWideText(at, entry.units, entry.length)
                                    : PutWideText(at, entry.text, entry.length);
    case TType::DateTime:
      return PutDateTime(at, EntryDateTime(entry));
    default:
      return at;
  }
}

std::string EntryValueText(const TStateEntry& entry) {
  std::string out(EntryBound(entry), '\0');
  out.resize(
      static_cast<std::size_t>(PutEntryValue(&out[0], entry) - out.data()));
  return out;
}

// ----------------------------------------------------------------- builder

namespace {

unsigned char* Fixed(unsigned char* at, std::uint64_t bits, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    *at++ = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
  }
  return at;
}

}  // namespace

void TStateBuilder::Begin(std::uint32_t classID) {
  used = 0;
  unsigned char* at = Room(16);
  *at++ = kMarker;
  *at++ = kVersion;
  at = Varint(at, classID);
  countAt = static_cast<std::size_t>(
      at - reinterpret_cast<const unsigned char*>(out.data()));
  *at++ = 0;
  Done(at);
  count = 0;
}

void TStateBuilder::Double(std::uint32_t id, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Done(Fixed(Head(Room(16), id, TType::Double), bits, 8));
}

void TStateBuilder::Float(std::uint32_t id, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Done(Fixed(Head(Room(16), id, TType::Float), bits, 4));
}

void TStateBuilder::Integer(std::uint32_t id, unsigned int kind,
                            std::int64_t value) {
  const int bytes = kind == TType::Short ? 2 : kind == TType::Char ? 1 : 4;
  Done(Fixed(Head(Room(16), id, kind), static_cast<std::uint64_t>(value),
             bytes));
}

void TStateBuilder::Text(std::uint32_t id, const std::string& value) {
  unsigned char* at = Head(Room(16 + value.size()), id, TType::String);
  at = Varint(at, static_cast<std::uint32_t>(value.size()));
  std::memcpy(at, value.data(), value.size());
  Done(at + value.size());
}

void TStateBuilder::WideText(std::uint32_t id, const std::u16string& value) {
  unsigned char* at = Head(Room(16 + 2 * value.size()), id, TType::WString);
  at = Varint(at, static_cast<std::uint32_t>(value.size()));
  for (char16_t unit : value) {
    *at++ = static_cast<unsigned char>(unit & 0xFF);
    *at++ = static_cast<unsigned char>(unit >> 8);
  }
  Done(at);
}

void TStateBuilder::DateTime(std::uint32_t id, const struct tm& value) {
  unsigned char* at = Head(Room(64), id, TType::DateTime);
  for (int field :
       {value.tm_sec, value.tm_min, value.tm_hour, value.tm_mday, value.tm_mon,
        value.tm_year, value.tm_wday, value.tm_yday, value.tm_isdst}) {
    at = Varint(at, ZigZag(field));
  }
  Done(at);
}

void TStateBuilder::BeginRelations(std::uint32_t relations) {
  if (count < 0x80) {
    out[countAt] = static_cast<char>(count);
  } else {
    unsigned char wide[5];
    const std::size_t length =
        static_cast<std::size_t>(Varint(wide, count) - wide);
    out.insert(countAt + 1, length - 1, '\0');
    used += length - 1;
    std::memcpy(&out[countAt], wide, length);
  }
  Varint(relations);
}

void TStateBuilder::Relation(std::uint32_t relationID,
                             const std::vector<std::uint32_t>& ids) {
  unsigned char* at = Room(10 + 5 * ids.size());
  at = Varint(at, relationID);
  at = Varint(at, static_cast<std::uint32_t>(ids.size()));
  for (std::uint32_t id : ids) at = Varint(at, id);
  Done(at);
}

void TStateBuilder::BeginBackRelations(std::uint32_t relations) {
  Varint(relations);
}

void TStateBuilder::BackRelation(std::uint32_t relationID,
                                 std::uint32_t ownerID) {
  Done(Varint(Varint(Room(10), relationID), ownerID));
}

void TStateBuilder::BeginExtraOwners(std::uint32_t owners) { Varint(owners); }

void TStateBuilder::ExtraOwner(std::uint32_t relationID,
                               std::uint32_t ownerID) {
  Done(Varint(Varint(Room(10), relationID), ownerID));
}

}  // namespace Json
}  // namespace World
}  // namespace Movra
