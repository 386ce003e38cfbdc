#include "World/State.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "World/Attribute.h"
#include "World/Class.h"
#include "World/Internal.h"
#include "World/Object.h"
#include "World/Type.h"
#include "World/World.h"

namespace Movra {
namespace World {

namespace {

constexpr unsigned char kMarker = 'S';
constexpr unsigned char kVersion = 1;

// ------------------------------------------------------------------ writing

// Fixed-width fields are little-endian; on a little-endian host they are
// copied as they are.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

// Appends to a string through a small buffer of its own, so that a field
// costs a few stores rather than a string append per byte. The Put
// functions write without checking, into room made by Reserve.
class TWriter {
 public:
  // The most an attribute entry of a fixed-size kind takes: the ID, the
  // kind and nine varints.
  static constexpr std::size_t kLongestFixedEntry = 5 + 1 + 9 * 5;

  explicit TWriter(std::string& bytes) : out(bytes) {}
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  void Reserve(std::size_t size) {
    if (kSize - used < size) Flush();
  }

  void PutByte(unsigned int value) {
    buffer[used++] = static_cast<char>(value);
  }

  void PutVarint(std::uint32_t value) {
    while (value >= 0x80) {
      buffer[used++] = static_cast<char>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    buffer[used++] = static_cast<char>(value);
  }

  // The `Bytes` low bytes of `bits`.
  template <int Bytes>
  void PutFixed(std::uint64_t bits) {
    if constexpr (kLittleEndian) {
      std::memcpy(buffer + used, &bits, Bytes);
      used += Bytes;
    } else {
      for (int i = 0; i < Bytes; ++i) {
        buffer[used++] = static_cast<char>((bits >> (8 * i)) & 0xFF);
      }
    }
  }

  // The first `length` bytes of `head`, which holds them little-endian;
  // writes 8 bytes of the buffer.
  void PutHead(std::uint64_t head, unsigned int length) {
    if constexpr (kLittleEndian) {
      std::memcpy(buffer + used, &head, sizeof head);
      used += length;
    } else {
      for (unsigned int i = 0; i < length; ++i) {
        buffer[used++] = static_cast<char>((head >> (8 * i)) & 0xFF);
      }
    }
  }

  // `Bytes` bytes from `data`, as they are.
  template <int Bytes>
  void PutRaw(const void* data) {
    std::memcpy(buffer + used, data, Bytes);
    used += Bytes;
  }

  void Varint(std::uint32_t value) {
    Reserve(5);
    PutVarint(value);
  }

  void Append(const void* data, std::size_t size) {
    if (size <= kSize - used) {
      std::memcpy(buffer + used, data, size);
      used += size;
      return;
    }
    Flush();
    out.append(static_cast<const char*>(data), size);
  }

  // The offset in the string of the next byte written.
  std::size_t Position() const { return out.size() + used; }

  void Flush() {
    if (used == 0) return;
    out.append(buffer, used);
    used = 0;
  }

 private:
  static constexpr std::size_t kSize = 256;

  std::string& out;
  std::size_t used = 0;
  char buffer[kSize];
};

void PutVarint(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::uint32_t ZigZag(std::int32_t value) {
  return (static_cast<std::uint32_t>(value) << 1) ^
         (value < 0 ? 0xFFFFFFFFu : 0u);
}

std::int32_t UnZigZag(std::uint32_t value) {
  return static_cast<std::int32_t>((value >> 1) ^ (0u - (value & 1)));
}

template <class T>
std::uint64_t BitsOf(T value) {
  static_assert(sizeof(T) <= 8, "fixed fields are at most 8 bytes");
  typename std::conditional<sizeof(T) == 8, std::uint64_t, std::uint32_t>::type
      bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  return bits;
}

// Appends the entry of one attribute of a built-in kind; false for a kind of
// the host's own, which is not captured.
bool PutAttribute(TWriter& out, const TAttribute& a, const TObject& o) {
  const unsigned int kind = a.GetTypeID();
  if (kind > TType::DateTime) return false;
  out.Reserve(TWriter::kLongestFixedEntry);
  out.PutVarint(a.GetID());
  out.PutByte(kind);
  switch (kind) {
    case TType::Double:
      out.PutFixed<8>(BitsOf(a.ReadDouble(&o)));
      break;
    case TType::Float:
      out.PutFixed<4>(BitsOf(a.ReadFloat(&o)));
      break;
    case TType::Long:
      out.PutFixed<4>(BitsOf(static_cast<std::int32_t>(a.ReadLong(&o))));
      break;
    case TType::Int:
      out.PutFixed<4>(BitsOf(static_cast<std::int32_t>(a.ReadInt(&o))));
      break;
    case TType::Short:
      out.PutFixed<2>(static_cast<std::uint16_t>(a.ReadShort(&o)));
      break;
    case TType::Char:
      out.PutByte(static_cast<unsigned char>(a.ReadChar(&o)));
      break;
    case TType::String: {
      const char* text = a.ReadString(&o);
      const std::size_t length = TextLength(text, a.GetCapacity());
      out.PutVarint(static_cast<std::uint32_t>(length));
      out.Append(text, length);
      break;
    }
    case TType::WString: {
      const unsigned short* text = a.ReadWideString(&o);
      const std::size_t length = TextLength(text, a.GetCapacity());
      out.PutVarint(static_cast<std::uint32_t>(length));
      for (std::size_t i = 0; i < length; ++i) {
        out.Reserve(2);
        out.PutFixed<2>(text[i]);
      }
      break;
    }
    case TType::DateTime: {
      const struct tm& t = a.ReadDateTime(&o);
      for (int field : {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon,
                        t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst}) {
        out.PutVarint(ZigZag(field));
      }
      break;
    }
  }
  return true;
}

// The entries of the attributes of `plan` (the steps of a TObjectState::TPlan)
// of `object`, on a little-endian host: the same bytes as PutAttribute's, with
// each entry's start and the fixed-width fields copied as they are.
template <class Steps>
void PutEntries(TWriter& out, const Steps& plan, const TObject& object) {
  for (const auto& step : plan) {
    const TAttribute* a = step.attribute;
    const void* member = a->GetDataPointer(object);
    out.Reserve(TWriter::kLongestFixedEntry);
    out.PutHead(step.head, step.headLength);
    // The kinds are told apart by branches rather than through a table of
    // jumps: the processor foresees them better when the kinds of a class
    // alternate from one attribute to the next.
    if (const unsigned int width = step.width) {
      if (width >= 4) {
        if (width == 8) {
          out.PutRaw<8>(member);
        } else {
          out.PutRaw<4>(member);
        }
      } else if (width == 2) {
        out.PutRaw<2>(member);
      } else {
        out.PutRaw<1>(member);
      }
      continue;
    }
    switch (step.kind) {
      case TType::String: {
        const auto* text = static_cast<const char*>(member);
        const std::size_t length = TextLength(text, a->GetCapacity());
        out.PutVarint(static_cast<std::uint32_t>(length));
        out.Append(text, length);
        break;
      }
      case TType::WString: {
        const auto* text = static_cast<const unsigned short*>(member);
        const std::size_t length = TextLength(text, a->GetCapacity());
        out.PutVarint(static_cast<std::uint32_t>(length));
        out.Append(text, 2 * length);
        break;
      }
      case TType::DateTime: {
        const auto& t = *static_cast<const struct tm*>(member);
        out.PutVarint(ZigZag(t.tm_sec));
        out.PutVarint(ZigZag(t.tm_min));
        out.PutVarint(ZigZag(t.tm_hour));
        out.PutVarint(ZigZag(t.tm_mday));
        out.PutVarint(ZigZag(t.tm_mon));
        out.PutVarint(ZigZag(t.tm_year));
        out.PutVarint(ZigZag(t.tm_wday));
        out.PutVarint(ZigZag(t.tm_yday));
        out.PutVarint(ZigZag(t.tm_isdst));
        break;
      }
    }
  }
}

// ------------------------------------------------------------------ reading

// Reads a state, checking every number and length against what is left.
class TReader {
 public:
  TReader(const void* data, std::size_t size)
      : at(static_cast<const unsigned char*>(data)), end(at + size) {}
  TReader(const unsigned char* begin, const unsigned char* stop)
      : at(begin), end(stop) {}

  std::size_t Left() const { return static_cast<std::size_t>(end - at); }
  const unsigned char* Position() const { return at; }
  const unsigned char* End() const { return end; }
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
    if (at != end && *at < 0x80) {
      value = *at++;
      return true;
    }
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

  template <int Bytes>
  bool Fixed(std::uint64_t& value) {
    if (Left() < Bytes) return Fail("truncated");
    value = 0;
    if constexpr (kLittleEndian) {
      std::memcpy(&value, at, Bytes);
    } else {
      for (int i = 0; i < Bytes; ++i) {
        value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
      }
    }
    at += Bytes;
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

// The value of one attribute entry, as read from the bytes. A text is left in
// place: `text` points at its first byte.
// ReadEntry sets the fields the entry's kind uses; the others stay as they
// were (the struct is left uninitialised, it is read often).
struct TEntry {
  std::uint32_t attributeID;
  unsigned int kind;
  std::uint64_t bits;          // the fixed-size kinds
  const unsigned char* text;   // String and WString: the first byte
  std::uint32_t length;        // characters or units of a text
  std::int32_t fields[9];      // DateTime
  const unsigned char* begin;  // the whole entry, for unknown data
  const unsigned char* end;
};

// Reads one attribute entry, checking it.
bool ReadEntry(TReader& in, TEntry& entry) {
  entry.begin = in.Position();
  if (!in.Varint(entry.attributeID) || !in.Byte(entry.kind)) return false;
  switch (entry.kind) {
    case TType::Double:
      if (!in.Fixed<8>(entry.bits)) return false;
      break;
    case TType::Float:
    case TType::Long:
    case TType::Int:
      if (!in.Fixed<4>(entry.bits)) return false;
      break;
    case TType::Short:
      if (!in.Fixed<2>(entry.bits)) return false;
      break;
    case TType::Char:
      if (!in.Fixed<1>(entry.bits)) return false;
      break;
    case TType::String:
      if (!in.Varint(entry.length)) return false;
      entry.text = in.Position();
      if (!in.Skip(entry.length)) return false;
      if (std::memchr(entry.text, 0, entry.length) != nullptr) {
        return in.Fail("a text holds a zero byte");
      }
      break;
    case TType::WString:
      if (!in.Varint(entry.length)) return false;
      entry.text = in.Position();
      if (entry.length > in.Left() / 2) return in.Fail("a length past the end");
      for (std::uint32_t i = 0; i < entry.length; ++i) {
        if (entry.text[2 * i] == 0 && entry.text[2 * i + 1] == 0) {
          return in.Fail("a text holds a zero unit");
        }
      }
      in.Skip(2 * static_cast<std::size_t>(entry.length));
      break;
    case TType::DateTime:
      for (std::int32_t& field : entry.fields) {
        std::uint32_t encoded;
        if (!in.Varint(encoded)) return false;
        field = UnZigZag(encoded);
      }
      break;
    default:
      return in.Fail("an unknown value kind");
  }
  entry.end = in.Position();
  return true;
}

// What a restore does with an entry, given the object's class.
enum TFate { kRestore, kUnknown, kMismatched, kOversized, kUnbounded };

// `trusted`: the bytes were captured in this process from objects of the
// same classes, so a text fits the member it came from even when the
// member's capacity is unknown.
TFate FateOf(const TAttribute* a, const TEntry& entry, bool trusted) {
  if (a == nullptr) return kUnknown;
  if (a->GetTypeID() != entry.kind) return kMismatched;
  if (entry.kind == TType::String || entry.kind == TType::WString) {
    if (a->GetCapacity() == 0) return trusted ? kRestore : kUnbounded;
    if (entry.length >= a->GetCapacity()) return kOversized;
  }
  return kRestore;
}

// Where the sections of a checked state begin, and how many items each has;
// checked against a class, what a restore does with its attributes.
// The sections are set by Check as it reaches them; they are read only once
// it has succeeded.
struct TLayout {
  std::uint32_t classID = 0;
  const unsigned char* attributes;
  std::uint32_t attributeCount;
  const unsigned char* stores;  // the links: the count of relations first
  std::uint32_t fates[5] = {};  // entries per TFate
};

bool ReadHeader(TReader& in, std::uint32_t& classID) {
  unsigned int marker, version;
  if (!in.Byte(marker) || marker != kMarker) {
    return in.Fail("not an object state");
  }
  if (!in.Byte(version)) return false;
  if (version != kVersion) return in.Fail("an object state of another version");
  return in.Varint(classID);
}

// Reads and checks a whole state, allocating nothing. With `find` (an
// attribute ID to the descriptor of class `classID`, or null), and when the
// state is of that class, also finds the fate of each attribute.
// An attribute entry read by Check for a restore: the entry, the class's
// descriptor and what the restore does with it. The first kParsed entries of
// a state are kept so, so that the restore reads them once.
struct TParsed {
  const TAttribute* attribute;
  TFate fate;
  TEntry entry;
};
constexpr std::uint32_t kParsed = 32;

// Room for kParsed entries, left uninitialised.
class TParsedEntries {
 public:
  TParsed* Get() { return std::launder(reinterpret_cast<TParsed*>(storage)); }

 private:
  alignas(TParsed) unsigned char storage[kParsed * sizeof(TParsed)];
};

bool CheckStores(TReader& in, TLayout& layout);

template <class Find>
bool Check(TReader& in, TLayout& layout, unsigned int classID, const Find* find,
           TParsed* parsed = nullptr, bool trusted = false) {
  if (!ReadHeader(in, layout.classID)) return false;
  if (classID != layout.classID) find = nullptr;

  if (!in.Count(layout.attributeCount, 3)) return false;
  layout.attributes = in.Position();
  TEntry scratch;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < layout.attributeCount; ++i) {
    // The first entries are read into their place among the parsed ones.
    const bool keep = find != nullptr && parsed != nullptr && i < kParsed;
    TEntry& entry = keep ? (new (&parsed[i]) TParsed)->entry : scratch;
    if (!ReadEntry(in, entry)) return false;
    if (i > 0 && entry.attributeID <= previous) {
      return in.Fail("attribute IDs out of order");
    }
    previous = entry.attributeID;
    if (find != nullptr) {
      const TAttribute* attribute = (*find)(entry.attributeID);
      const TFate fate = FateOf(attribute, entry, trusted);
      ++layout.fates[fate];
      if (keep) {
        parsed[i].attribute = attribute;
        parsed[i].fate = fate;
      }
    }
  }

  return CheckStores(in, layout);
}

// Checks the sections of the links, which start at `in`, to the end of the
// bytes.
bool CheckStores(TReader& in, TLayout& layout) {
  layout.stores = in.Position();
  std::uint32_t count;
  if (!in.Count(count, 2)) return false;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t relationID, targets, target;
    if (!in.Varint(relationID)) return false;
    if (i > 0 && relationID <= previous) {
      return in.Fail("relation IDs out of order");
    }
    previous = relationID;
    if (!in.Count(targets, 1)) return false;
    for (std::uint32_t k = 0; k < targets; ++k) {
      if (!in.Varint(target)) return false;
    }
  }

  if (!in.Count(count, 2)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t relationID, owner;
    if (!in.Varint(relationID) || !in.Varint(owner)) return false;
    if (i > 0 && relationID <= previous) {
      return in.Fail("relation IDs out of order");
    }
    previous = relationID;
  }

  if (!in.Count(count, 2)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t relationID, owner;
    if (!in.Varint(relationID) || !in.Varint(owner)) return false;
    if (i > 0 && relationID < previous) {
      return in.Fail("relation IDs out of order");
    }
    previous = relationID;
  }

  if (in.Left() != 0) return in.Fail("trailing bytes");
  return true;
}

struct TNoClass {
  const TAttribute* operator()(unsigned int) const { return nullptr; }
};

bool Check(TReader& in, TLayout& layout) {
  return Check(in, layout, 0, static_cast<const TNoClass*>(nullptr));
}

// The remaining readers work on a checked state and cannot fail.
std::uint32_t Next(TReader& in) {
  std::uint32_t value = 0;
  in.Varint(value);
  return value;
}

// Writes a checked entry into the member of `a`, which has the entry's kind.
void Store(TObject& object, const TAttribute& a, const TEntry& entry) {
  switch (entry.kind) {
    case TType::Double: {
      double value;
      std::memcpy(&value, &entry.bits, sizeof value);
      a.WriteDouble(&object, value);
      break;
    }
    case TType::Float: {
      const auto bits = static_cast<std::uint32_t>(entry.bits);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      a.WriteFloat(&object, value);
      break;
    }
    case TType::Long:
      a.WriteLong(&object, static_cast<std::int32_t>(
                               static_cast<std::uint32_t>(entry.bits)));
      break;
    case TType::Int:
      a.WriteInt(&object, static_cast<std::int32_t>(
                              static_cast<std::uint32_t>(entry.bits)));
      break;
    case TType::Short:
      a.WriteShort(&object,
                   static_cast<short>(static_cast<std::uint16_t>(entry.bits)));
      break;
    case TType::Char:
      a.WriteChar(&object, static_cast<char>(entry.bits));
      break;
    case TType::String: {
      char* text = a.ReadString(&object);
      std::memcpy(text, entry.text, entry.length);
      text[entry.length] = 0;
      break;
    }
    case TType::WString: {
      unsigned short* text = a.ReadWideString(&object);
      for (std::uint32_t i = 0; i < entry.length; ++i) {
        text[i] = static_cast<unsigned short>(entry.text[2 * i] |
                                              (entry.text[2 * i + 1] << 8));
      }
      text[entry.length] = 0;
      break;
    }
    case TType::DateTime: {
      SetDateTimeFields(a.ReadDateTime(&object), entry.fields);
      break;
    }
  }
}

// Skips a varint that is known to be well formed; the value when wanted.
const unsigned char* SkipVarint(const unsigned char* at,
                                std::uint32_t* value = nullptr) {
  std::uint32_t result = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned int byte = *at++;
    result |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  if (value != nullptr) *value = result;
  return at;
}

// Reads one field of a date-time that is known to be well formed into
// `field`: a zigzag varint, mostly of one or two bytes.
const unsigned char* TakeField(const unsigned char* at, int& field) {
  std::uint32_t encoded = at[0];
  if (encoded < 0x80) {
    ++at;
  } else if (at[1] < 0x80) {
    encoded = (encoded & 0x7F) | (std::uint32_t{at[1]} << 7);
    at += 2;
  } else {
    at = SkipVarint(at, &encoded);
  }
  field = UnZigZag(encoded);
  return at;
}

// Appends the entry from `begin` to `end`, a text that the member of `a`
// could not take, then the member's own entry, as Restore keeps such a text.
void KeepText(std::string& kept, const unsigned char* begin,
              const unsigned char* end, const TAttribute& a,
              const TObject& object) {
  TWriter out(kept);
  out.Append(begin, static_cast<std::size_t>(end - begin));
  PutAttribute(out, a, object);
  out.Flush();
}

// Stores the attribute entries at `at`, which a capture with `plan` (the steps
// of a TObjectState::TPlan) wrote on a little-endian host, into the members of
// `object`: each entry's start is skipped by its known length, the
// fixed-width fields are copied as they are. Returns the end of the entries.
// A text that does not fit its member is skipped; when `kept` is given, its
// entry is appended there, followed by the member's entry, as Restore keeps
// such a text.
template <class Steps>
const unsigned char* StoreEntries(TObject& object, const Steps& plan,
                                  const unsigned char* at,
                                  std::string* kept = nullptr) {
  for (const auto& step : plan) {
    const TAttribute* a = step.attribute;
    const unsigned char* begin = at;
    at += step.headLength;  // the attribute ID and kind, the plan's
    const unsigned int kind = step.kind;
    void* member = const_cast<void*>(a->GetDataPointer(object));
    // Branches rather than a table of jumps, as in PutEntries.
    if (const unsigned int width = step.width) {
      if (width >= 4) {
        if (width == 8) {
          std::memcpy(member, at, 8);
        } else {
          std::memcpy(member, at, 4);
        }
      } else if (width == 2) {
        std::memcpy(member, at, 2);
      } else {
        std::memcpy(member, at, 1);
      }
      at += width;
      continue;
    }
    switch (kind) {
      case TType::String:
      case TType::WString: {
        std::uint32_t length;
        at = SkipVarint(at, &length);
        const std::size_t unit = kind == TType::String ? 1 : 2;
        // A member that held no terminator was captured at its full
        // capacity, which does not fit back: skipped, as Restore does.
        if (a->GetCapacity() == 0 || length < a->GetCapacity()) {
          char* text = static_cast<char*>(member);
          std::memcpy(text, at, unit * length);
          text[unit * length] = 0;
          if (unit == 2) text[unit * length + 1] = 0;
        } else if (kept != nullptr) {
          KeepText(*kept, begin, at + unit * length, *a, object);
        }
        at += unit * length;
        break;
      }
      case TType::DateTime: {
        struct tm& t = *static_cast<struct tm*>(member);
        at = TakeField(at, t.tm_sec);
        at = TakeField(at, t.tm_min);
        at = TakeField(at, t.tm_hour);
        at = TakeField(at, t.tm_mday);
        at = TakeField(at, t.tm_mon);
        at = TakeField(at, t.tm_year);
        at = TakeField(at, t.tm_wday);
        at = TakeField(at, t.tm_yday);
        at = TakeField(at, t.tm_isdst);
        break;
      }
    }
  }
  return at;
}

// Whether the attribute entries at `in` are exactly those that a capture with
// `plan` (the steps of a TObjectState::TPlan) writes: each step's ID and
// kind, then a valid value of that kind, a text that fits its member. Any
// other entries (fewer, more, other kinds, a text too long, a member of
// unknown capacity) answer false, for the general restore to sort out.
template <class Steps>
bool FollowsPlan(TReader& in, const Steps& plan) {
  for (const auto& step : plan) {
    if (in.Left() < step.headLength + step.width) return false;
    const unsigned char* at = in.Position();
    for (unsigned int k = 0; k < step.headLength; ++k) {
      if (at[k] != static_cast<unsigned char>(step.head >> (8 * k))) {
        return false;
      }
    }
    in.Skip(step.headLength + step.width);
    if (step.width != 0) continue;
    std::uint32_t length;
    switch (step.kind) {
      case TType::String: {
        if (!in.Varint(length) || length >= step.attribute->GetCapacity()) {
          return false;
        }
        const unsigned char* text = in.Position();
        if (!in.Skip(length) || std::memchr(text, 0, length) != nullptr) {
          return false;
        }
        break;
      }
      case TType::WString: {
        if (!in.Varint(length) || length >= step.attribute->GetCapacity() ||
            length > in.Left() / 2) {
          return false;
        }
        const unsigned char* text = in.Position();
        for (std::uint32_t i = 0; i < length; ++i) {
          if (text[2 * i] == 0 && text[2 * i + 1] == 0) return false;
        }
        in.Skip(2 * static_cast<std::size_t>(length));
        break;
      }
      case TType::DateTime:
        for (int field = 0; field < 9; ++field) {
          if (!in.Varint(length)) return false;
        }
        break;
    }
  }
  return true;
}

// Reads a varint of at most five bytes (the fifth below 0x10) from `at`,
// which `end` bounds; false when there is none.
inline bool TakeVarint(const unsigned char*& at, const unsigned char* end,
                       std::uint32_t& value) {
  if (at != end && *at < 0x80) {
    value = *at++;
    return true;
  }
  std::uint32_t result = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (at == end) return false;
    const unsigned int byte = *at++;
    if (shift == 28 && byte > 0x0F) return false;
    result |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      value = result;
      return true;
    }
  }
  return false;
}

// Checks the attribute entries at `in` as FollowsPlan does and stores each
// into its member of `object` as soon as it is checked, in one pass: false at
// the first entry that does not follow the plan, the entries before it
// stored.
template <class Steps>
bool StoreFollowing(TReader& in, const Steps& plan, TObject& object) {
  const unsigned char* at = in.Position();
  const unsigned char* const end = in.End();
  for (const auto& step : plan) {
    const std::size_t left = static_cast<std::size_t>(end - at);
    if (left < step.headLength + step.width) return false;
    // The entry's start, compared in one load where the bytes allow it.
    if (left >= sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t mask =
          (std::uint64_t{1} << (8 * step.headLength)) - 1;
      if ((word & mask) != step.head) return false;
    } else {
      for (unsigned int k = 0; k < step.headLength; ++k) {
        if (at[k] != static_cast<unsigned char>(step.head >> (8 * k))) {
          return false;
        }
      }
    }
    at += step.headLength;
    void* member = const_cast<void*>(step.attribute->GetDataPointer(object));
    if (const unsigned int width = step.width) {
      if (width >= 4) {
        if (width == 8) {
          std::memcpy(member, at, 8);
        } else {
          std::memcpy(member, at, 4);
        }
      } else if (width == 2) {
        std::memcpy(member, at, 2);
      } else {
        std::memcpy(member, at, 1);
      }
      at += width;
      continue;
    }
    std::uint32_t length;
    switch (step.kind) {
      case TType::String: {
        if (!TakeVarint(at, end, length) ||
            length >= step.attribute->GetCapacity() ||
            length > static_cast<std::size_t>(end - at) ||
            std::memchr(at, 0, length) != nullptr) {
          return false;
        }
        char* text = static_cast<char*>(member);
        std::memcpy(text, at, length);
        text[length] = 0;
        at += length;
        break;
      }
      case TType::WString: {
        if (!TakeVarint(at, end, length) ||
            length >= step.attribute->GetCapacity() ||
            length > static_cast<std::size_t>(end - at) / 2) {
          return false;
        }
        auto* text = static_cast<unsigned short*>(member);
        for (std::uint32_t i = 0; i < length; ++i) {
          text[i] =
              static_cast<unsigned short>(at[2 * i] | (at[2 * i + 1] << 8));
          if (text[i] == 0) return false;
        }
        text[length] = 0;
        at += 2 * static_cast<std::size_t>(length);
        break;
      }
      case TType::DateTime: {
        struct tm& t = *static_cast<struct tm*>(member);
        int* const fields[9] = {&t.tm_sec,  &t.tm_min,  &t.tm_hour,
                                &t.tm_mday, &t.tm_mon,  &t.tm_year,
                                &t.tm_wday, &t.tm_yday, &t.tm_isdst};
        for (int* field : fields) {
          if (!TakeVarint(at, end, length)) return false;
          *field = UnZigZag(length);
        }
        break;
      }
    }
  }
  in = TReader(at, end);
  return true;
}

// The links of a checked state, built aside before anything is changed.
struct TStores {
  std::map<unsigned int, std::vector<unsigned int>> relations;
  std::map<unsigned int, unsigned int> backRelations;
  std::vector<std::pair<unsigned int, unsigned int>> extra;
};

// No links at all, the state of most objects: three zero counts at `at`.
bool HasNoLinks(const unsigned char* at, const unsigned char* end) {
  return end - at == 3 && at[0] == 0 && at[1] == 0 && at[2] == 0;
}

// Reads the links of a checked state, from the count of its relations at
// `at` to `end`.
void ReadStores(const unsigned char* at, const unsigned char* end,
                TStores& stores) {
  TReader in(at, end);
  for (std::uint32_t i = 0, n = Next(in); i < n; ++i) {
    const unsigned int relationID = Next(in);
    auto& targets = stores.relations
                        .emplace_hint(stores.relations.end(), relationID,
                                      std::vector<unsigned int>())
                        ->second;
    targets.resize(Next(in));
    for (unsigned int& target : targets) target = Next(in);
  }
  for (std::uint32_t i = 0, n = Next(in); i < n; ++i) {
    const unsigned int relationID = Next(in);
    stores.backRelations.emplace_hint(stores.backRelations.end(), relationID,
                                      Next(in));
  }
  const std::uint32_t owners = Next(in);
  if (owners != 0) stores.extra.reserve(owners);
  for (std::uint32_t i = 0; i < owners; ++i) {
    const unsigned int relationID = Next(in);
    stores.extra.emplace_back(relationID, Next(in));
  }
}

void SetError(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
}

}  // namespace

// ------------------------------------------------------------------ capture

void TObjectState::Capture(const TObject& object, std::string& bytes) {
  Capture(object, std::string(), bytes);
}

namespace {

// The marker, the version and the class ID; then one byte kept for the
// count of attributes, whose offset is returned.
std::size_t PutHeader(TWriter& out, const TClass& cls) {
  out.Reserve(2 + 5 + 1);
  out.PutByte(kMarker);
  out.PutByte(kVersion);
  out.PutVarint(cls.GetID());
  const std::size_t countAt = out.Position();
  out.PutByte(0);
  return countAt;
}

// The two stores and the extra owners.
void PutLinks(
    TWriter& out,
    const std::map<unsigned int, std::vector<unsigned int>>& relations,
    const std::map<unsigned int, unsigned int>& backRelations,
    const std::vector<std::pair<unsigned int, unsigned int>>& extra) {
  out.Varint(static_cast<std::uint32_t>(relations.size()));
  for (const auto& item : relations) {
    out.Varint(item.first);
    out.Varint(static_cast<std::uint32_t>(item.second.size()));
    for (unsigned int target : item.second) out.Varint(target);
  }
  out.Varint(static_cast<std::uint32_t>(backRelations.size()));
  for (const auto& item : backRelations) {
    out.Varint(item.first);
    out.Varint(item.second);
  }
  out.Varint(static_cast<std::uint32_t>(extra.size()));
  for (const auto& owner : extra) {
    out.Varint(owner.first);
    out.Varint(owner.second);
  }
}

// The two stores and the extra owners, then the count of attributes, widened
// in the rare class with 128 attributes or more.
void PutStores(
    TWriter& out,
    const std::map<unsigned int, std::vector<unsigned int>>& relations,
    const std::map<unsigned int, unsigned int>& backRelations,
    const std::vector<std::pair<unsigned int, unsigned int>>& extra,
    std::string& bytes, std::size_t countAt, std::uint32_t count) {
  if (relations.empty() && backRelations.empty() && extra.empty()) {
    // Most objects: three empty counts.
    out.Reserve(3);
    out.PutByte(0);
    out.PutByte(0);
    out.PutByte(0);
  } else {
    PutLinks(out, relations, backRelations, extra);
  }
  out.Flush();
  if (count < 0x80) {
    bytes[countAt] = static_cast<char>(count);
  } else {
    std::string wide;
    PutVarint(wide, count);
    bytes.replace(countAt, 1, wide);
  }
}

}  // namespace

void TObjectState::Capture(const TObject& object, const std::string& unknown,
                           std::string& bytes) {
  const TClass& cls = object.GetClass();
  TWriter out(bytes);
  const std::size_t countAt = PutHeader(out, cls);
  std::uint32_t count = 0;
  TReader kept(unknown.data(), unknown.size());
  TEntry entry;
  bool more = !unknown.empty() && ReadEntry(kept, entry);
  const auto next = [&] { return kept.Left() != 0 && ReadEntry(kept, entry); };
  std::string member;
  for (const auto& item : cls.GetAllAttributes()) {
    for (; more && entry.attributeID < item.first; more = next()) {
      if (cls.FindAttribute(entry.attributeID) != nullptr) continue;
      out.Append(entry.begin, entry.end - entry.begin);
      ++count;
    }
    if (more && entry.attributeID == item.first) {
      // A text the member could not take, then the member's entry as the
      // restore left it: the text goes back while the member is unchanged.
      const unsigned char* passed = entry.begin;
      const unsigned char* passedEnd = entry.end;
      const unsigned int passedKind = entry.kind;
      more = next();
      bool unchanged = false;
      if (more && entry.attributeID == item.first) {
        member.clear();
        TWriter own(member);
        const bool put = PutAttribute(own, item.second, object);
        own.Flush();
        unchanged = put && passedKind == item.second.GetTypeID() &&
                    member.size() == std::size_t(entry.end - entry.begin) &&
                    std::memcmp(member.data(), entry.begin, member.size()) == 0;
      }
      for (; more && entry.attributeID == item.first; more = next()) {
      }
      if (unchanged) {
        out.Append(passed, passedEnd - passed);
        ++count;
        continue;
      }
    }
    if (PutAttribute(out, item.second, object)) ++count;
  }
  for (; more; more = next()) {
    if (cls.FindAttribute(entry.attributeID) != nullptr) continue;
    out.Append(entry.begin, entry.end - entry.begin);
    ++count;
  }
  std::vector<std::pair<unsigned int, unsigned int>> extra;
  object.world.GetExtraOwners(object.GetID(), extra);
  PutStores(out, object.relations, object.backRelations, extra, bytes, countAt,
            count);
}

// ------------------------------------------------------------ with a plan

void TObjectState::MakePlan(const TClass& cls, TPlan& plan) {
  std::vector<const TAttribute*> attributes;
  for (const auto& item : cls.GetAllAttributes()) {
    if (item.second.GetTypeID() <= TType::DateTime) {
      attributes.push_back(&item.second);
    }
  }
  std::vector<TStep> steps;
  steps.reserve(attributes.size());
  for (const TAttribute* a : attributes) {
    TStep step{a, 0, 0, a->GetTypeID(), 0};
    step.width = static_cast<unsigned int>(NumericWidth(step.kind));
    std::uint32_t id = a->GetID();
    for (; id >= 0x80; id >>= 7) {
      step.head |= std::uint64_t{(id & 0x7F) | 0x80} << (8 * step.headLength++);
    }
    step.head |= std::uint64_t{id} << (8 * step.headLength++);
    step.head |= std::uint64_t{step.kind} << (8 * step.headLength++);
    steps.push_back(step);
  }
  plan.attributes.swap(attributes);
  plan.steps.swap(steps);
  plan.cls = &cls;
  plan.declared = cls.GetAllAttributes().size();
}

bool TObjectState::Holds(const TPlan& plan, const TClass& cls) {
  return plan.cls == &cls && plan.declared == cls.GetAllAttributes().size();
}

void TObjectState::Capture(const TObject& object, const TPlan& plan,
                           std::string& bytes) {
  TWriter out(bytes);
  const std::size_t countAt = PutHeader(out, *plan.cls);
  if constexpr (kLittleEndian) {
    PutEntries(out, plan.steps, object);
  } else {
    for (const TAttribute* a : plan.attributes) PutAttribute(out, *a, object);
  }
  std::vector<std::pair<unsigned int, unsigned int>> extra;
  object.world.GetExtraOwners(object.GetID(), extra);
  PutStores(out, object.relations, object.backRelations, extra, bytes, countAt,
            static_cast<std::uint32_t>(plan.attributes.size()));
}

bool TObjectState::RestoreCaptured(TObject& object, const TPlan& plan,
                                   const void* data, std::size_t size,
                                   TOwners owners, std::string* unknown) {
  TReader in(data, size);
  std::uint32_t classID = 0;
  std::uint32_t count = 0;
  if (!ReadHeader(in, classID) || classID != plan.cls->GetID() ||
      !in.Varint(count) || count != plan.attributes.size()) {
    return false;
  }
  // The entries are those of the plan, in its order, each of its kind.
  if constexpr (kLittleEndian) {
    in = TReader(StoreEntries(object, plan.steps, in.Position(), unknown),
                 in.End());
  } else {
    TEntry entry;
    for (const TAttribute* a : plan.attributes) {
      ReadEntry(in, entry);
      const TFate fate = FateOf(a, entry, true);
      if (fate == kRestore) {
        Store(object, *a, entry);
      } else if (fate == kOversized && unknown != nullptr) {
        KeepText(*unknown, entry.begin, entry.end, *a, object);
      }
    }
  }
  FileStores(object, in.Position(), in.End(), owners);
  return true;
}

void TObjectState::FileStores(TObject& object, const unsigned char* at,
                              const unsigned char* end, TOwners owners) {
  if (HasNoLinks(at, end)) {
    // The stores are emptied and the record of extra owners dropped, without
    // building anything.
    if (owners == ReplaceOwners) DropExtraOwners(object);
    object.MarkUntracked();
    object.relations.clear();
    object.backRelations.clear();
    return;
  }
  TStores stores;
  ReadStores(at, end, stores);
  if (owners == ReplaceOwners) {
    object.world.SetExtraOwners(object.GetID(), stores.extra);
  }
  object.MarkUntracked();
  object.relations.swap(stores.relations);
  object.backRelations.swap(stores.backRelations);
}

void TObjectState::DropExtraOwners(TObject& object) noexcept {
  object.world.extraOwners.Erase(object.GetID());
  // The stores are the state's, not what the relation operations made.
  object.MarkUntracked();
}

bool TObjectState::Restore(TObject& object, const TPlan& plan, const void* data,
                           std::size_t size, std::string* error) {
  return Restore(object, plan, data, size, nullptr, nullptr, error);
}

bool TObjectState::Restore(TObject& object, const TPlan& plan, const void* data,
                           std::size_t size, TReport* report,
                           std::string* unknown, std::string* error) {
  if constexpr (kLittleEndian) {
    TReader in(data, size);
    std::uint32_t classID = 0;
    std::uint32_t count = 0;
    TLayout layout;
    if (Holds(plan, object.GetClass()) && ReadHeader(in, classID) &&
        classID == plan.cls->GetID() && in.Varint(count) &&
        count == plan.steps.size()) {
      const unsigned char* entries = in.Position();
      if (FollowsPlan(in, plan.steps) && CheckStores(in, layout)) {
        // Checked whole: the links are built first, since that may fail.
        TStores stores;
        ReadStores(layout.stores, in.End(), stores);
        object.world.SetExtraOwners(object.GetID(), stores.extra);
        StoreEntries(object, plan.steps, entries);
        object.MarkUntracked();
        object.relations.swap(stores.relations);
        object.backRelations.swap(stores.backRelations);
        // Nothing was passed over.
        if (report != nullptr) {
          report->unknown.clear();
          report->mismatched.clear();
          report->oversized.clear();
          report->unbounded.clear();
        }
        if (unknown != nullptr) unknown->clear();
        return true;
      }
    }
  }
  return Restore(object, data, size, report, unknown, error, Outside);
}

bool TObjectState::RestoreNew(TObject& object, const TPlan& plan,
                              const void* data, std::size_t size,
                              TReport* report, std::string* unknown,
                              std::string* error) {
  if constexpr (kLittleEndian) {
    TReader in(data, size);
    std::uint32_t classID = 0;
    std::uint32_t count = 0;
    if (Holds(plan, object.GetClass()) && ReadHeader(in, classID) &&
        classID == plan.cls->GetID() && in.Varint(count) &&
        count == plan.steps.size() && StoreFollowing(in, plan.steps, object) &&
        FillStores(object, in.Position(), in.End())) {
      if (report != nullptr) {
        report->unknown.clear();
        report->mismatched.clear();
        report->oversized.clear();
        report->unbounded.clear();
      }
      if (unknown != nullptr) unknown->clear();
      return true;
    }
  }
  // Restore replaces whatever the attempt above put into the stores.
  return Restore(object, data, size, report, unknown, error, Outside);
}

bool TObjectState::FillStores(TObject& object, const unsigned char* at,
                              const unsigned char* end) {
  object.relations.clear();
  object.backRelations.clear();
  if (HasNoLinks(at, end)) {
    DropExtraOwners(object);
    return true;
  }
  std::uint32_t n = 0;
  std::uint32_t previous = 0;
  if (!TakeVarint(at, end, n) || n > static_cast<std::size_t>(end - at) / 2) {
    return false;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t relationID = 0, targets = 0;
    if (!TakeVarint(at, end, relationID) || (i > 0 && relationID <= previous) ||
        !TakeVarint(at, end, targets) ||
        targets > static_cast<std::size_t>(end - at)) {
      return false;
    }
    previous = relationID;
    auto& list = object.relations
                     .emplace_hint(object.relations.end(), relationID,
                                   std::vector<unsigned int>())
                     ->second;
    list.resize(targets);
    for (unsigned int& target : list) {
      std::uint32_t value = 0;
      if (!TakeVarint(at, end, value)) return false;
      target = value;
    }
  }
  if (!TakeVarint(at, end, n) || n > static_cast<std::size_t>(end - at) / 2) {
    return false;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t relationID = 0, owner = 0;
    if (!TakeVarint(at, end, relationID) || (i > 0 && relationID <= previous) ||
        !TakeVarint(at, end, owner)) {
      return false;
    }
    previous = relationID;
    object.backRelations.emplace_hint(object.backRelations.end(), relationID,
                                      owner);
  }
  if (!TakeVarint(at, end, n) || n > static_cast<std::size_t>(end - at) / 2) {
    return false;
  }
  std::vector<std::pair<unsigned int, unsigned int>> extra;
  if (n != 0) extra.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t relationID = 0, owner = 0;
    if (!TakeVarint(at, end, relationID) || (i > 0 && relationID < previous) ||
        !TakeVarint(at, end, owner)) {
      return false;
    }
    previous = relationID;
    extra.emplace_back(relationID, owner);
  }
  if (at != end) return false;
  if (extra.empty()) {
    DropExtraOwners(object);
  } else {
    object.world.SetExtraOwners(object.GetID(), extra);
  }
  return true;
}

// ------------------------------------------------------------------ restore

bool TObjectState::Restore(TObject& object, const void* data, std::size_t size,
                           TReport* report, std::string* unknown,
                           std::string* error, TOrigin origin, TOwners owners) {
  const TClass& cls = object.GetClass();
  TReader in(data, size);
  TLayout layout;
  const auto find = [&cls](unsigned int attributeID) {
    return cls.FindAttribute(attributeID);
  };
  TParsedEntries storage;
  TParsed* parsed = storage.Get();
  if (!Check(in, layout, cls.GetID(), &find, parsed, origin == Captured)) {
    SetError(error, in.Error());
    return false;
  }
  if (layout.classID != cls.GetID()) {
    SetError(error, "an object state of another class");
    return false;
  }

  const unsigned char* stop = static_cast<const unsigned char*>(data) + size;
  // Calls `visit` with each attribute entry, its descriptor and its fate.
  const auto each = [&](const auto& visit) {
    const std::uint32_t cached = std::min(layout.attributeCount, kParsed);
    for (std::uint32_t i = 0; i < cached; ++i) {
      visit(parsed[i].attribute, parsed[i].fate, parsed[i].entry);
    }
    if (layout.attributeCount > cached) {
      TReader rest(parsed[cached - 1].entry.end, stop);
      TEntry entry;
      for (std::uint32_t i = cached; i < layout.attributeCount; ++i) {
        ReadEntry(rest, entry);
        const TAttribute* a = cls.FindAttribute(entry.attributeID);
        visit(a, FateOf(a, entry, origin == Captured), entry);
      }
    }
  };

  // Everything that allocates comes first, so that a failure changes
  // nothing: the lists, and the kept entries, made while the members are as
  // they were.
  TReport found;
  std::string kept;
  if (report != nullptr) {
    found.unknown.reserve(layout.fates[kUnknown]);
    found.mismatched.reserve(layout.fates[kMismatched]);
    found.oversized.reserve(layout.fates[kOversized]);
    found.unbounded.reserve(layout.fates[kUnbounded]);
  }
  if (unknown != nullptr && (layout.fates[kUnknown] | layout.fates[kOversized] |
                             layout.fates[kUnbounded]) != 0) {
    TWriter out(kept);
    each([&](const TAttribute* a, TFate fate, const TEntry& entry) {
      if (fate != kUnknown && fate != kOversized && fate != kUnbounded) return;
      out.Append(entry.begin, entry.end - entry.begin);
      // A text the member could not take comes with the member's entry as
      // the restore leaves it, which tells Capture whether it changed.
      if (fate != kUnknown) PutAttribute(out, *a, object);
    });
    out.Flush();
  }

  TStores stores;
  ReadStores(layout.stores, stop, stores);
  if (owners == ReplaceOwners) {
    object.world.SetExtraOwners(object.GetID(), stores.extra);
  }

  // From here on nothing throws: the lists and the string have their room.
  each([&](const TAttribute* a, TFate fate, const TEntry& entry) {
    switch (fate) {
      case kRestore:
        Store(object, *a, entry);
        break;
      case kUnknown:
        if (report != nullptr) found.unknown.push_back(entry.attributeID);
        break;
      case kMismatched:
        if (report != nullptr) found.mismatched.push_back(entry.attributeID);
        break;
      case kOversized:
        if (report != nullptr) found.oversized.push_back(entry.attributeID);
        break;
      case kUnbounded:
        if (report != nullptr) found.unbounded.push_back(entry.attributeID);
        break;
    }
  });
  if (report != nullptr) std::swap(*report, found);
  if (unknown != nullptr) {
    if (kept.empty()) {
      unknown->clear();
    } else {
      unknown->swap(kept);
    }
  }
  object.MarkUntracked();
  object.relations.swap(stores.relations);
  object.backRelations.swap(stores.backRelations);
  return true;
}

// ------------------------------------------------------ mismatched values

bool TObjectState::DropMismatched(const TClass& cls, const void* data,
                                  std::size_t size, std::string& bytes,
                                  std::size_t* dropped) {
  TReader in(data, size);
  TLayout layout;
  const auto find = [&cls](unsigned int attributeID) {
    return cls.FindAttribute(attributeID);
  };
  if (!Check(in, layout, cls.GetID(), &find) || layout.classID != cls.GetID()) {
    return false;
  }
  const std::uint32_t mismatched = layout.fates[kMismatched];
  if (dropped != nullptr) *dropped = mismatched;
  const auto* begin = static_cast<const unsigned char*>(data);
  const unsigned char* end = begin + size;
  if (mismatched == 0) {
    bytes.append(reinterpret_cast<const char*>(begin), size);
    return true;
  }
  std::string result;
  result.reserve(size);
  TWriter out(result);
  out.Reserve(2 + 5 + 5);
  out.PutByte(kMarker);
  out.PutByte(kVersion);
  out.PutVarint(layout.classID);
  out.PutVarint(layout.attributeCount - mismatched);
  TReader walk(layout.attributes, end);
  TEntry entry;
  for (std::uint32_t i = 0; i < layout.attributeCount; ++i) {
    ReadEntry(walk, entry);
    const TAttribute* a = cls.FindAttribute(entry.attributeID);
    if (a != nullptr && a->GetTypeID() != entry.kind) continue;
    out.Append(entry.begin, entry.end - entry.begin);
  }
  out.Append(layout.stores, static_cast<std::size_t>(end - layout.stores));
  out.Flush();
  bytes.append(result);
  return true;
}

// ------------------------------------------------------------------ decoding

bool TObjectState::Decode(const void* data, std::size_t size,
                          TContents& contents, std::string* error) {
  TReader in(data, size);
  TLayout layout;
  if (!Check(in, layout)) {
    SetError(error, in.Error());
    return false;
  }
  contents = TContents();
  contents.classID = layout.classID;
  TReader walk(layout.attributes,
               static_cast<const unsigned char*>(data) + size);
  contents.attributes.resize(layout.attributeCount);
  for (TValue& value : contents.attributes) {
    TEntry entry;
    ReadEntry(walk, entry);
    value.attributeID = entry.attributeID;
    value.typeID = entry.kind;
    switch (entry.kind) {
      case TType::Double:
        std::memcpy(&value.real, &entry.bits, sizeof value.real);
        value.bits = entry.bits;
        break;
      case TType::Float: {
        const auto bits = static_cast<std::uint32_t>(entry.bits);
        value.bits = bits;
        float real;
        std::memcpy(&real, &bits, sizeof real);
        value.real = real;
        break;
      }
      case TType::Long:
      case TType::Int:
        value.integer =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.bits));
        break;
      case TType::Short:
        value.integer =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(entry.bits));
        break;
      case TType::Char:
        value.integer =
            static_cast<signed char>(static_cast<unsigned char>(entry.bits));
        break;
      case TType::String:
        value.text.assign(reinterpret_cast<const char*>(entry.text),
                          entry.length);
        break;
      case TType::WString:
        value.wide.resize(entry.length);
        for (std::uint32_t i = 0; i < entry.length; ++i) {
          value.wide[i] = static_cast<char16_t>(entry.text[2 * i] |
                                                (entry.text[2 * i + 1] << 8));
        }
        break;
      case TType::DateTime:
        SetDateTimeFields(value.dateTime, entry.fields);
        break;
    }
  }
  TStores stores;
  ReadStores(layout.stores, walk.End(), stores);
  contents.relations.swap(stores.relations);
  contents.backRelations.swap(stores.backRelations);
  contents.extraOwners.swap(stores.extra);
  return true;
}

bool TObjectState::PeekClassID(const void* data, std::size_t size,
                               unsigned int& classID) {
  TReader in(data, size);
  std::uint32_t id;
  if (!ReadHeader(in, id)) return false;
  classID = id;
  return true;
}

IUnknownAttributes::~IUnknownAttributes() = default;
IForgottenStates::~IForgottenStates() = default;

}  // namespace World
}  // namespace Movra
