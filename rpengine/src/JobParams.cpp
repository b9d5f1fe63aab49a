/*
 * Finds a job's parameters as (report, parameter) pairs, checks the values a caller gives, and
 * builds the values a run binds. NthParam and NamedParam turn a position or a name into a pair,
 * and ParamDef and ParamState use that pair to index the file's definitions and the job's state.
 * RefuseLinked, Accept and CheckLimits guard the values written into that state: Accept converts a
 * given value to the parameter's type before it checks the limits. EffectiveParams then reads the
 * same state and definitions to choose, for each parameter, the caller's values, its defaults or
 * nothing.
 */
#include "JobParams.h"

#include <optional>

namespace mv::rpe::api {
namespace {

// A value converted to a parameter's type where that loses nothing
// essential: number kinds among themselves, date and date-time.
std::optional<TValue> ToParamType(const TValue& v, TParamType type) {
  // A value already of the parameter's type passes unchanged, with all its fields.
  if (v.Type == type) return v;
  auto numeric = [](TParamType t) { return t == TParamType::Number || t == TParamType::Currency; };
  auto whole = [](TParamType t) { return t == TParamType::Integer || t == TParamType::Long; };
  TValue out = v;
  out.Type = type;
  // Number and Currency accept either of themselves or a whole number. A whole number is copied
  // into Number as a double, so Integer 7 becomes Number 7.0.
  if (numeric(type) && (numeric(v.Type) || whole(v.Type))) {
    if (whole(v.Type)) out.Number = static_cast<double>(v.Integer);
    return out;
  }
  // Between Integer and Long, only the type tag changes and the Integer field is kept.
  if (whole(type) && whole(v.Type)) return out;
  if (type == TParamType::Date && v.Type == TParamType::DateTime) {
    // DateTime to Date zeroes the time of day, so 14:30:05 becomes 00:00:00 and a Date compares
    // only by its day.
    out.Time.Hour = out.Time.Minute = out.Time.Second = 0;
    return out;
  }
  // Date to DateTime keeps whatever time fields `v` already held.
  if (type == TParamType::DateTime && v.Type == TParamType::Date) return out;
  if ((type == TParamType::String || type == TParamType::StringHandle) &&
      (v.Type == TParamType::String || v.Type == TParamType::StringHandle))
    return out;
  // Any other pair, such as String to Number, is refused, and Accept reports it as
  // RE_ERR_PARAMTYPE.
  return std::nullopt;
}

}  // namespace

// Parameters a job lists: the main job all (main first, then each
// subreport's), a subreport job its own. As (report, parameter).
std::vector<std::pair<int, int>> ParamList(const TJob& job) {
  std::vector<std::pair<int, int>> out;
  const TReportFile& f = *job.State->File;
  for (int r = 0; r < f.ReportCount(); ++r) {
    // Report 0 stands for the main job and takes every report. With a main report of 2 parameters
    // and subreport 1 of 1, the main job lists (0,0),(0,1),(1,0) and a job of subreport 1 lists
    // only (1,0).
    if (job.Report != 0 && r != job.Report) continue;
    for (std::size_t p = 0; p < f.Report(r).Params.size(); ++p) out.emplace_back(r, static_cast<int>(p));
  }
  return out;
}

std::pair<int, int> NthParam(const TJob& job, int n) {
  // The list is rebuilt on each call, so n is counted against the same order ParamList gives.
  std::vector<std::pair<int, int>> list = ParamList(job);
  if (n < 0 || static_cast<std::size_t>(n) >= list.size())
    throw ERpeError(RE_ERR_BADINDEX, "there is no parameter " + std::to_string(n) + "; the report has " +
                                         std::to_string(list.size()) + " (counted from 0)");
  return list[static_cast<std::size_t>(n)];
}

std::pair<int, int> NamedParam(const TJob& job, const char* name, const char* reportName) {
  if (!name) throw ERpeError(RE_ERR_BADARGUMENT, "no parameter name was given (null pointer)");
  // A null name and "" both select the main report.
  std::string sub = reportName ? reportName : "";
  const TReportFile& f = *job.State->File;
  for (int r = 0; r < f.ReportCount(); ++r) {
    // Report 0 matches only when no subreport name is given, and any other report matches only by
    // its exact name.
    if (r == 0 ? !sub.empty() : f.Report(r).Name != sub) continue;
    int p = f.Report(r).FindParam(name);
    if (p >= 0) return {r, p};
    // Only the first report that matches is searched, so a miss there throws even if a later
    // report carries the same name.
    break;
  }
  throw ERpeError(RE_ERR_PARAMUNKNOWN, std::string("there is no parameter \"") + name + "\" in " +
                                           (sub.empty() ? std::string("the main report") : "subreport \"" + sub + "\""));
}

const TParamDef& ParamDef(const TJob& job, std::pair<int, int> rp) {
  // Nothing is bounds-checked here, so the pair must come from ParamList, NthParam or NamedParam
  // for this job's file.
  return job.State->File->Report(rp.first).Params[static_cast<std::size_t>(rp.second)];
}

TParamState& ParamState(TJob& job, std::pair<int, int> rp) {
  // The state is indexed like the definitions, so job.State->Params must have one entry for each
  // parameter of each report.
  return job.State->Params[static_cast<std::size_t>(rp.first)][static_cast<std::size_t>(rp.second)];
}

void RefuseLinked(const TParamDef& p) {
  if (!p.LinkField.empty())
    throw ERpeError(RE_ERR_NOTCURRENTVALUES, "parameter \"" + p.Name + "\" is linked: each row of the main report "
                                                 "gives its value from field \"" + p.LinkField +
                                                 "\", so it has no current values to read or set");
}

void CheckLimits(const TParamDef& p, const TValue& v) {
  // Both limits are inclusive, so a value equal to Min or Max passes. A missing limit leaves that
  // side open and shows as empty text in the message.
  if ((p.Min && CompareValues(v, *p.Min) < 0) || (p.Max && CompareValues(v, *p.Max) > 0))
    throw ERpeError(RE_ERR_PARAMVALUE, "the value \"" + FormatValueText(v) + "\" of parameter \"" + p.Name +
                                           "\" is outside its limits (" + (p.Min ? FormatValueText(*p.Min) : "") +
                                           " .. " + (p.Max ? FormatValueText(*p.Max) : "") + ")");
}

TValue Accept(const TParamDef& p, const TValue& given) {
  // The value is converted first so that the limits are compared with a value of the parameter's
  // own type.
  auto v = ToParamType(given, p.Type);
  if (!v)
    throw ERpeError(RE_ERR_PARAMTYPE, "parameter \"" + p.Name + "\" takes " + std::string(ParamTypeName(p.Type)) +
                                          " values; a " + std::string(ParamTypeName(given.Type)) + " value was given");
  CheckLimits(p, *v);
  return *v;
}

// The values a run binds for each parameter of each report.
std::vector<std::vector<std::vector<TValue>>> EffectiveParams(const TReportState& s) {
  const TReportFile& f = *s.File;
  std::vector<std::vector<std::vector<TValue>>> out(static_cast<std::size_t>(f.ReportCount()));
  for (int r = 0; r < f.ReportCount(); ++r) {
    const TReportDef& d = f.Report(r);
    for (std::size_t i = 0; i < d.Params.size(); ++i) {
      const TParamDef& p = d.Params[i];
      const TParamState& st = s.Params[static_cast<std::size_t>(r)][i];
      std::vector<TValue> values;
      // Linked and NoValue parameters bind an empty list.
      if (!p.LinkField.empty() || p.Type == TParamType::NoValue) {
        // Linked: filled from each main row. No value: nothing to bind.
      } else if (st.Touched && (!st.Values.empty() || p.Multiple)) {
        values = st.Values;
      } else if (!p.Defaults.empty()) {
        // A single-valued parameter binds only its first default.
        values = p.Multiple ? p.Defaults : std::vector<TValue>{p.Defaults.front()};
      } else if (!p.Multiple && !p.Nullable) {
        throw ERpeError(RE_ERR_PARAMMISSING,
                        "parameter \"" + p.Name + "\" of " + ReportLabel(f, r) +
                            " has no value and no default, and the engine does not prompt for values; give it a "
                            "value (REAddParameterCurrentValue) or a default in the definition");
      }
      // Parameters are pushed in definition order, so out[r][i] belongs to Report(r).Params[i].
      out[static_cast<std::size_t>(r)].push_back(std::move(values));
    }
  }
  return out;
}

}  // namespace mv::rpe::api
