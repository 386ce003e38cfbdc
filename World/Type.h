// The nine value kinds of attribute values and parameters.
// Each kind is a stateless process-wide singleton reached through its class's
// GetSingleton(); descriptors refer to the singletons and never own them.
#ifndef WORLD_TYPE_H_
#define WORLD_TYPE_H_

#include <string>

#include "World/Export.h"

namespace Movra {
namespace World {

// TType is the abstract base of the value kinds. It knows the kind's value
// type ID and display name and copies and compares values held in raw storage.
// None of its operations allocates, converts or checks: the caller guarantees
// that both addresses are valid for the kind's width and, for the text kinds,
// that the source is zero-terminated and the destination array has room for
// the whole text with its terminator.
class MOVRA_WORLD_EXPORT TType {
 public:
  // The value type IDs of the nine built-in kinds. A kind of the host's own
  // reports an ID above DateTime.
  enum TTypeID : unsigned int {
    Double = 0,
    Float = 1,
    Long = 2,
    Short = 3,
    Int = 4,
    Char = 5,
    String = 6,
    WString = 7,
    DateTime = 8,
  };

  // The singleton of the built-in kind with `typeID`; null for any other ID.
  static const TType* FindBuiltIn(unsigned int typeID);

  TType() = default;
  TType(const TType&) = default;
  TType& operator=(const TType&) = default;
  virtual ~TType();

  // The kind's display name ("Double", "Float", ..., "WString", "DateTime").
  // The string is built on first use and lives until the library is unloaded.
  virtual const std::string& GetName() const = 0;

  // Double 0, Float 1, Long 2, Short 3, Int 4, Char 5, String 6, WString 7,
  // DateTime 8.
  virtual unsigned int GetTypeID() const = 0;

  // Copies the value at `source` into `storage`.
  virtual void Write(void* storage, const void* source) const = 0;

  // Copies the value held in `storage` to `destination`.
  virtual void Read(const void* storage, void* destination) const = 0;

  // True when the two values are equal by the kind's equality rule: numeric
  // for Float and Double (NaN never equal, +0 equals -0), bitwise for the
  // integer kinds, through the first terminator for the text kinds, field by
  // field for DateTime. Symmetric; never an ordering.
  virtual bool Compare(const void* a, const void* b) const = 0;
};

// The singletons' constructors and destructors are private: the instance that
// GetSingleton() makes on its first call is the only one, destroyed when the
// library is unloaded.
#define MOVRA_WORLD_DECLARE_KIND(Kind)                                \
  class MOVRA_WORLD_EXPORT Kind : public TType {                      \
   public:                                                            \
    Kind(const Kind&) = default;                                      \
    Kind& operator=(const Kind&) = default;                           \
    static const Kind& GetSingleton();                                \
    const std::string& GetName() const override;                      \
    unsigned int GetTypeID() const override;                          \
    void Write(void* storage, const void* source) const override;     \
    void Read(const void* storage, void* destination) const override; \
    bool Compare(const void* a, const void* b) const override;        \
                                                                      \
   private:                                                           \
    Kind() = default;                                                 \
    ~Kind() override;                                                 \
  }

// `double`, 8 bytes, copied bit for bit, compared numerically.
MOVRA_WORLD_DECLARE_KIND(TDoubleType);
// `float`, 4 bytes, copied bit for bit, compared numerically.
MOVRA_WORLD_DECLARE_KIND(TFloatType);
// Signed 32-bit integer (`long` in accessor signatures, narrowed with
// static_cast<std::int32_t>; reads sign-extend).
MOVRA_WORLD_DECLARE_KIND(TLongType);
// `short`, 16 bits.
MOVRA_WORLD_DECLARE_KIND(TShortType);
// `int`, 32 bits.
MOVRA_WORLD_DECLARE_KIND(TIntType);
// `char`, one byte.
MOVRA_WORLD_DECLARE_KIND(TCharType);
// Zero-terminated `char` array held in place; copies stop after the
// terminator, so bytes behind it in the destination keep their content.
MOVRA_WORLD_DECLARE_KIND(TStringType);
// Zero-terminated array of 16-bit `unsigned short` units held in place.
MOVRA_WORLD_DECLARE_KIND(TWideStringType);
// `struct tm`: the nine standard int fields. Only those fields are copied
// and compared; no normalisation takes place.
MOVRA_WORLD_DECLARE_KIND(TDateTimeType);

#undef MOVRA_WORLD_DECLARE_KIND

}  // namespace World
}  // namespace Movra

#endif  // WORLD_TYPE_H_
