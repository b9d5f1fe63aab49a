/*
 * Converts the engine's interface records between their first, narrower layout and the current
 * one, field by field, and turns sizes into the interface's 16-bit counts. Each text field goes
 * through FromC, bounded by the source field's size, and then CopyCText, given the destination
 * field's size. Numbers and flags are assigned directly, and date and time arrays are copied byte
 * for byte. Count16 refuses counts above 32767 with an error instead of letting them wrap.
 */
#include "CRecords.h"

#include "TextUtil.h"

namespace mv::rpe::api {

// strnlen stops at `max`, so a field filled to its full size with no terminating NUL gives `max`
// characters without reading past the array.
std::string FromC(const char* s, std::size_t max) { return s ? std::string(s, strnlen(s, max)) : std::string(); }

void Convert(const RELogOnInfoV1& o, RELogOnInfo& n) {
  CopyCText(n.ServerName, sizeof n.ServerName, FromC(o.ServerName, sizeof o.ServerName));
  CopyCText(n.DatabaseName, sizeof n.DatabaseName, FromC(o.DatabaseName, sizeof o.DatabaseName));
  CopyCText(n.UserID, sizeof n.UserID, FromC(o.UserID, sizeof o.UserID));
  CopyCText(n.Password, sizeof n.Password, FromC(o.Password, sizeof o.Password));
}
void Convert(const RELogOnInfo& n, RELogOnInfoV1& o) {
  CopyCText(o.ServerName, sizeof o.ServerName, FromC(n.ServerName, sizeof n.ServerName));
  CopyCText(o.DatabaseName, sizeof o.DatabaseName, FromC(n.DatabaseName, sizeof n.DatabaseName));
  CopyCText(o.UserID, sizeof o.UserID, FromC(n.UserID, sizeof n.UserID));
  CopyCText(o.Password, sizeof o.Password, FromC(n.Password, sizeof n.Password));
}

// One template serves both directions because both layouts use the same field names. Each side's
// text size comes from its own sizeof, so the narrower record is always the bound that applies.
template <class TFrom, class TTo>
void ConvertParameterField(const TFrom& a, TTo& b) {
  b.ValueType = a.ValueType;
  b.DiscreteOrRangeKind = a.DiscreteOrRangeKind;
  b.AllowMultipleValues = a.AllowMultipleValues;
  b.DefaultValueSet = a.DefaultValueSet;
  b.CurrentValueSet = a.CurrentValueSet;
  b.IsLinked = a.IsLinked;
  CopyCText(b.Name, sizeof b.Name, FromC(a.Name, sizeof a.Name));
  CopyCText(b.ReportName, sizeof b.ReportName, FromC(a.ReportName, sizeof a.ReportName));
  CopyCText(b.Prompt, sizeof b.Prompt, FromC(a.Prompt, sizeof a.Prompt));
  CopyCText(b.DefaultValue, sizeof b.DefaultValue, FromC(a.DefaultValue, sizeof a.DefaultValue));
  CopyCText(b.CurrentValue, sizeof b.CurrentValue, FromC(a.CurrentValue, sizeof a.CurrentValue));
}
void Convert(const REParameterFieldInfoV1& o, REParameterFieldInfo& n) { ConvertParameterField(o, n); }
void Convert(const REParameterFieldInfo& n, REParameterFieldInfoV1& o) { ConvertParameterField(n, o); }

template <class TFrom, class TTo>
void ConvertValue(const TFrom& a, TTo& b) {
  b.ValueType = a.ValueType;
  b.viNumber = a.viNumber;
  b.viInteger = a.viInteger;
  b.viBoolean = a.viBoolean;
  // The byte count is the destination's array size, and the same count is read from the source, so
  // both layouts must declare these date and time arrays with equal sizes.
  std::memcpy(b.viDate, a.viDate, sizeof b.viDate);
  std::memcpy(b.viDateTime, a.viDateTime, sizeof b.viDateTime);
  std::memcpy(b.viTime, a.viTime, sizeof b.viTime);
  b.viChar = a.viChar;
  CopyCText(b.viString, sizeof b.viString, FromC(a.viString, sizeof a.viString));
}
void Convert(const REValueInfoV1& o, REValueInfo& n) { ConvertValue(o, n); }
void Convert(const REValueInfo& n, REValueInfoV1& o) { ConvertValue(n, o); }

// For example, 32767 is returned as is, while 40000 throws RE_ERR_TOOMANY with a text such as
// "<owner> has 40000 <things>, ...".
int16_t Count16(std::size_t n, const std::string& owner, const char* things) {
  if (n > 32767)
    throw ERpeError(RE_ERR_TOOMANY, owner + " has " + std::to_string(n) + " " + things +
                                        ", more than the 32767 that the engine's interface can count and reach; "
                                        "split the report into smaller reports");
  return static_cast<int16_t>(n);
}

}  // namespace mv::rpe::api
