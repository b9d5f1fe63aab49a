// The parameters of a job: finding them by number or name, checking the
// values a caller gives, and the values a run binds.
#pragma once

#include <utility>
#include <vector>

#include "Sessions.h"

namespace mv::rpe::api {

// Parameters a job lists: the main job all (main first, then each
// subreport's), a subreport job its own. As (report, parameter).
std::vector<std::pair<int, int>> ParamList(const TJob& job);
// The parameter `n` (from 0) of ParamList; throws ERpeError for none.
std::pair<int, int> NthParam(const TJob& job, int n);
// The parameter `name` of the main report (`reportName` null or "") or of
// that subreport; throws ERpeError for none.
std::pair<int, int> NamedParam(const TJob& job, const char* name, const char* reportName);
const TParamDef& ParamDef(const TJob& job, std::pair<int, int> rp);
TParamState& ParamState(TJob& job, std::pair<int, int> rp);
// Throws for a linked parameter, which has no current values of its own.
void RefuseLinked(const TParamDef& p);
// Throws ERpeError when `v` is outside the parameter's limits.
void CheckLimits(const TParamDef& p, const TValue& v);
// `given` as a value of the parameter's type; throws ERpeError for a value
// of another kind or outside the limits.
TValue Accept(const TParamDef& p, const TValue& given);

// The values a run binds for each parameter of each report.
std::vector<std::vector<std::vector<TValue>>> EffectiveParams(const TReportState& s);

}  // namespace mv::rpe::api
