// What crosses the C interface besides handles: record sizes, records of
// the first, narrower layout, C texts of fixed size and 16-bit counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Errors.h"
#include "rpeng.h"

namespace mv::rpe::api {

template <class TRecord>
void CheckSize(const TRecord* r, const char* name) {
  if (!r) throw ERpeError(RE_ERR_BADARGUMENT, std::string("no ") + name + " record was given (null pointer)");
  if (r->StructSize != sizeof(TRecord))
    throw ERpeError(RE_ERR_BADSTRUCTSIZE, std::string(name) + ".StructSize is " + std::to_string(r->StructSize) +
                                              "; this engine knows " + std::to_string(sizeof(TRecord)));
}

// A C text of at most `max` characters; "" for a null pointer.
std::string FromC(const char* s, std::size_t max);

// Records of the first, narrower layout (see "Records" in rpeng.h): a caller
// built before the value fields were widened passes the old size; such a
// record is read into the current layout and written back cut to its own
// fields, at a character boundary.
void Convert(const RELogOnInfoV1& o, RELogOnInfo& n);
void Convert(const RELogOnInfo& n, RELogOnInfoV1& o);
void Convert(const REParameterFieldInfoV1& o, REParameterFieldInfo& n);
void Convert(const REParameterFieldInfo& n, REParameterFieldInfoV1& o);
void Convert(const REValueInfoV1& o, REValueInfo& n);
void Convert(const REValueInfo& n, REValueInfoV1& o);

// Whether `r` has the first layout; throws for a size of neither layout.
template <class TRecord, class TFirst>
bool IsFirstLayout(const TRecord* r, const char* name) {
  if (!r) throw ERpeError(RE_ERR_BADARGUMENT, std::string("no ") + name + " record was given (null pointer)");
  if (r->StructSize == sizeof(TRecord)) return false;
  if (r->StructSize == sizeof(TFirst)) return true;
  throw ERpeError(RE_ERR_BADSTRUCTSIZE, std::string(name) + ".StructSize is " + std::to_string(r->StructSize) +
                                            "; this engine knows " + std::to_string(sizeof(TRecord)) + " (or " +
                                            std::to_string(sizeof(TFirst)) + ", the first layout)");
}

// A record given in either layout, in the current one.
template <class TRecord, class TFirst>
TRecord LoadRecord(const TRecord* r, const char* name) {
  if (!IsFirstLayout<TRecord, TFirst>(r, name)) return *r;
  TFirst first;
  std::memcpy(&first, r, sizeof first);
  TRecord out{};
  out.StructSize = sizeof out;
  Convert(first, out);
  return out;
}

// Writes `value` into the caller's record in the caller's layout; its
// StructSize stays as the caller set it.
template <class TRecord, class TFirst>
void StoreRecord(TRecord* r, const TRecord& value) {
  const std::uint16_t size = r->StructSize;
  if (size == sizeof(TFirst)) {
    TFirst first{};
    Convert(value, first);
    first.StructSize = size;
    std::memcpy(r, &first, sizeof first);
  } else {
    *r = value;
    r->StructSize = size;
  }
}

// A count for the interface's 16-bit results. Its indexes are 16-bit too, so
// a larger count could not be walked: it is refused with a text, never
// wrapped into a negative number that reads as a failure without one.
int16_t Count16(std::size_t n, const std::string& owner, const char* things);

}  // namespace mv::rpe::api
