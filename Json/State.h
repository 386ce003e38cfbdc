// The byte form of an object's state (documented in World/State.h), read
// without allocating for each state and written entry by entry: the writer
// reads states to write their lines, the reader builds them from lines.
// Internal to the JSON library; not installed.
#ifndef WORLD_JSON_STATE_H_
#define WORLD_JSON_STATE_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace Movra {
namespace World {
namespace Json {

// One attribute entry of a state. A text stays in the bytes it was read
// from: `text` points at its first byte, `length` counts its characters or
// units.
struct TStateEntry {
  std::uint32_t attributeID = 0;
  unsigned int kind = 0;
  std::uint64_t bits = 0;  // the fixed-width kinds, little-endian value
  const unsigned char* text = nullptr;
  // A WString read from an object in place: its units, instead of `text`.
  const unsigned short* units = nullptr;
  std::uint32_t length = 0;
  std::int32_t fields[9] = {};  // DateTime, in the state's order
};

struct TStateLinks {
  std::uint32_t relationID = 0;
  std::size_t first = 0;  // into TParsedState::targets
  std::size_t count = 0;
};

// A whole state, checked. Its vectors keep their room from one state to the
// next.
struct TParsedState {
  std::uint32_t classID = 0;
  std::vector<TStateEntry> attributes;
  std::vector<TStateLinks> relations;
  std::vector<std::uint32_t> targets;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> backRelations;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> extraOwners;
};

// Reads and checks the state in `size` bytes at `data` by the format's
// rules. False, with `error` saying why, for bytes that are not a valid
// state.
bool ParseState(const void* data, std::size_t size, TParsedState& state,
                std::string* error);

// The value of a DateTime entry.
struct tm EntryDateTime(const TStateEntry& entry);

// The line form of an entry's value (the writer's), written at a cursor
// with room for EntryBound(entry), or as a string.
std::size_t EntryBound(const TStateEntry& entry);
char* PutEntryValue(char* at, const TStateEntry& entry);
std::string EntryValueText(const TStateEntry& entry);

// Builds a state into a string, in the format's order: Begin, the
// attributes in ascending ID, then the relation entries, the back entries
// and the extra owners, each group once (possibly empty), then End.
class TStateBuilder {
 public:
  // Builds into `bytes`, replacing what it held; its room is kept from one
  // state to the next.
  explicit TStateBuilder(std::string& bytes) : out(bytes) {}
  // Cuts the string to the bytes built.
  ~TStateBuilder() { out.resize(used); }
  TStateBuilder(const TStateBuilder&) = delete;
  TStateBuilder& operator=(const TStateBuilder&) = delete;

  void Begin(std::uint32_t classID);
  void Double(std::uint32_t id, double value);
  void Float(std::uint32_t id, float value);
  void Integer(std::uint32_t id, unsigned int kind, std::int64_t value);
  void Text(std::uint32_t id, const std::string& value);
  void WideText(std::uint32_t id, const std::u16string& value);
  void DateTime(std::uint32_t id, const struct tm& value);
  // Ends the attributes; starts the relation entries, of which there are
  // `count`.
  void BeginRelations(std::uint32_t count);
  void Relation(std::uint32_t relationID,
                const std::vector<std::uint32_t>& ids);
  void BeginBackRelations(std::uint32_t count);
  void BackRelation(std::uint32_t relationID, std::uint32_t ownerID);
  void BeginExtraOwners(std::uint32_t count);
  void ExtraOwner(std::uint32_t relationID, std::uint32_t ownerID);

 private:
  // Room for `size` more bytes at the returned cursor; Done says how many
  // were written.
  unsigned char* Room(std::size_t size) {
    if (out.size() - used < size) out.resize(2 * out.size() + size + 64);
    return reinterpret_cast<unsigned char*>(&out[0]) + used;
  }
  void Done(const unsigned char* at) {
    used = static_cast<std::size_t>(
        at - reinterpret_cast<const unsigned char*>(out.data()));
  }
  static unsigned char* Varint(unsigned char* at, std::uint32_t value) {
    while (value >= 0x80) {
      *at++ = static_cast<unsigned char>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    *at++ = static_cast<unsigned char>(value);
    return at;
  }
  void Varint(std::uint32_t value) { Done(Varint(Room(5), value)); }
  // The attribute's ID and kind, at the cursor.
  unsigned char* Head(unsigned char* at, std::uint32_t id, unsigned int kind) {
    ++count;
    at = Varint(at, id);
    *at++ = static_cast<unsigned char>(kind);
    return at;
  }

  std::string& out;
  std::size_t used = 0;
  std::size_t countAt = 0;
  std::uint32_t count = 0;
};

}  // namespace Json
}  // namespace World
}  // namespace Movra

#endif  // WORLD_JSON_STATE_H_
