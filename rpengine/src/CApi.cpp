// The "RE" functions of rpeng.h over the engine's C++ internals: each checks
// its arguments and hands on to the job state (Sessions.h), the parameters
// (JobParams.h), the export options (ExportOptions.h) or the run (RunJob.h).
// No exception leaves a function of this file: Guard and WithJob keep it as
// the job's (or job 0's) error.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CRecords.h"
#include "ExportOptions.h"
#include "JobParams.h"
#include "RunJob.h"
#include "Sessions.h"
#include "TextUtil.h"
#include "rpeng.h"

using namespace mv::rpe;
using namespace mv::rpe::api;

/* ---- Engine and print jobs ---------------------------------------------- */

RE_BOOL REOpenEngine(void) {
  // Opens nest: each REOpenEngine adds one to the session's count, and REOpenPrintJob refuses
  // while the count is 0 or below. For example, two opens and then one close leave the count at 1
  // and keep every job.
  ++tSession.OpenCount;
  return 1;
}

void RECloseEngine(void) {
  // A close with no open left to match does nothing, so the count never goes below zero.
  if (tSession.OpenCount <= 0) return;
  // Jobs are dropped only when the last nested open is closed. Every job whose owner is this
  // thread is removed, main and subreport jobs alike.
  if (--tSession.OpenCount == 0) RemoveJobsOf(std::this_thread::get_id());
}

RE_BOOL RESetTempFilePath(const char* path) {
  // Guard gets no job, so a failure becomes job 0's error, which REGetErrorCode(0) and
  // REGetErrorText(0) read, and the call returns false.
  return Guard(nullptr, [&] {
    if (!path || !*path) throw ERpeError(RE_ERR_BADARGUMENT, "no temporary folder was given");
    // stat proves the path exists and is a directory. access then asks for both write and search
    // permission, so entries can be created in the folder and reached.
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
      throw ERpeError(RE_ERR_BADARGUMENT, std::string("the temporary folder \"") + path + "\" does not exist");
    if (::access(path, W_OK | X_OK) != 0)
      throw ERpeError(RE_ERR_BADARGUMENT, std::string("the temporary folder \"") + path + "\" is not writable");
    // The path is stored only after every check passes, so a refused path leaves the earlier one
    // in place.
    tSession.TempPath = path;
  });
}

RE_BOOL RESetQueryTimeout(int32_t seconds) {
  return Guard(nullptr, [&] {
    // Both ends of the range are allowed: 0 (no time-out) and kMaxQueryTimeout itself.
    if (seconds < 0 || seconds > mv::odbc::kMaxQueryTimeout)
      throw ERpeError(RE_ERR_BADARGUMENT, "the query time-out " + std::to_string(seconds) +
                                              " s is out of range (0 for none, up to " +
                                              std::to_string(mv::odbc::kMaxQueryTimeout) + " s)");
    tSession.QueryTimeout = seconds;
  });
}

RE_JOB REOpenPrintJob(const char* reportFilePath) {
  // The handle stays 0 if Guard catches an error, so 0 means failure. The reason is then job 0's
  // error, because no job exists yet.
  RE_JOB handle = 0;
  Guard(nullptr, [&] {
    if (tSession.OpenCount <= 0)
      throw ERpeError(RE_ERR_NOTOPEN, "the engine is not open in this thread; call REOpenEngine first");
    if (!reportFilePath || !*reportFilePath) throw ERpeError(RE_ERR_BADARGUMENT, "no report file was given");
    std::shared_ptr<const TReportFile> file;
    // A definition-file error is re-thrown as RE_ERR_FILEOPEN so the caller sees one code. Any
    // other exception reaches Guard unchanged.
    try {
      file = std::make_shared<const TReportFile>(ReadDefinitionFile(reportFilePath));
    } catch (const EDefinitionFileError& e) {
      throw ERpeError(RE_ERR_FILEOPEN, e.what());
    }
    // The state is shared: REOpenSubreport copies this pointer, so the main job and its subreport
    // jobs read and change the same logons, parameters and options.
    auto state = std::make_shared<TReportState>();
    state->File = file;
    // Both Logons and Params get one entry per report index, and jobs index them by their Report
    // number, with 0 for the main report. Each table's logon starts from its definition, with an
    // empty password. Each Params entry is built from that report's parameter count.
    for (int r = 0; r < file->ReportCount(); ++r) {
      std::vector<TLogonValues> logons;
      for (const TTableDef& t : file->Report(r).Tables) logons.push_back({t.DataSource, t.Database, t.User, ""});
      state->Logons.push_back(std::move(logons));
      state->Params.emplace_back(file->Report(r).Params.size());
    }
    auto job = std::make_shared<TJob>();
    job->Owner = std::this_thread::get_id();
    job->State = std::move(state);
    // The job is registered only once fully built, so a failure above leaves no half-made job
    // behind.
    handle = AddJob(std::move(job));
  });
  return handle;
}

RE_BOOL REClosePrintJob(RE_JOB job) {
  // Main and subreport jobs are both removed through RemoveJobsOf with their owner and handle, the
  // same call RECloseSubreport makes.
  return WithJob(job, [&](TJob& j) { RemoveJobsOf(j.Owner, j.Handle); });
}

RE_JOB REOpenSubreport(RE_JOB parentJob, const char* subreportName) {
  RE_JOB handle = 0;
  WithJob(parentJob, [&](TJob& parent) {
    // Report 0 is the main report. Only its job may open subreports, so subreport jobs never nest.
    if (parent.Report != 0)
      throw ERpeError(RE_ERR_BADARGUMENT, "a subreport has no subreports of its own; open it from the main report's job");
    // Only a null pointer is refused here. An empty name simply fails to match below unless a
    // subreport is named so.
    if (!subreportName) throw ERpeError(RE_ERR_BADARGUMENT, "no subreport name was given (null pointer)");
    const TReportFile& f = *parent.State->File;
    int found = -1;
    // The loop does not stop at a match, so if names repeat the last one wins. found is i+1
    // because report index 0 is the main report: the second subreport (i = 1) becomes Report 2.
    for (std::size_t i = 0; i < f.Subreports.size(); ++i)
      if (f.Subreports[i].Name == subreportName) found = static_cast<int>(i) + 1;
    if (found < 0)
      throw ERpeError(RE_ERR_BADARGUMENT, std::string("the report has no subreport named \"") + subreportName + "\"");
    auto job = std::make_shared<TJob>();
    // The subreport job shares the parent's owner and state, so closing the engine on that thread
    // also removes it. Parent records the main job's handle.
    job->Owner = parent.Owner;
    job->State = parent.State;
    job->Report = found;
    job->Parent = parent.Handle;
    handle = AddJob(std::move(job));
  });
  return handle;
}

RE_BOOL RECloseSubreport(RE_JOB subreportJob) {
  return WithJob(subreportJob, [&](TJob& j) {
    // A main-report job is refused here; REClosePrintJob is the way to close one.
    if (j.Report == 0) throw ERpeError(RE_ERR_BADJOB, "job " + std::to_string(j.Handle) + " is not a subreport's job");
    RemoveJobsOf(j.Owner, j.Handle);
  });
}

RE_BOOL REEnableProgressDialog(RE_JOB job, RE_BOOL enable) {
  // Any nonzero value turns the dialog on, and the setting lands in the shared state.
  return WithJob(job, [&](TJob& j) { j.State->ProgressDialog = enable != 0; });
}

/* ---- Errors and texts --------------------------------------------------- */

int16_t REGetErrorCode(RE_JOB job) {
  // Job 0 reads the last error of calls that had no job. An unknown handle yields -1 and records
  // no new error, since no Guard runs here.
  if (job == 0) return static_cast<int16_t>(tSession.Job0Code);
  std::shared_ptr<TJob> j = FindJob(job);
  return j ? static_cast<int16_t>(j->ErrorCode) : static_cast<int16_t>(-1);
}

RE_BOOL REGetErrorText(RE_JOB job, RE_HANDLE* textHandle, int32_t* textLength) {
  std::string text;
  if (job == 0) {
    text = tSession.Job0Text;
  } else {
    std::shared_ptr<TJob> j = FindJob(job);
    // An unknown handle is reported through Guard so that it becomes job 0's error and the call
    // returns false. This replaces job 0's earlier text.
    if (!j)
      return Guard(nullptr, [&] {
        throw ERpeError(RE_ERR_BADJOB, "no open print job of this thread has the handle " + std::to_string(job));
      });
    text = j->ErrorText;
  }
  // The length is stored before the text is moved into the new handle, because the move leaves
  // text empty.
  return Guard(nullptr, [&] {
    if (!textHandle || !textLength) throw ERpeError(RE_ERR_BADARGUMENT, "REGetErrorText needs a handle and a length pointer");
    *textLength = static_cast<int32_t>(text.size());
    *textHandle = NewHandle(std::move(text));
  });
}

RE_BOOL REGetHandleString(RE_HANDLE textHandle, char* buffer, int32_t bufferSize) {
  return Guard(nullptr, [&] {
    // Each text handle can be read once. On success the entry is erased, so a second read is
    // RE_ERR_BADHANDLE. A refused buffer throws before the erase, so the handle can still be read.
    auto it = tSession.Handles.find(textHandle);
    if (it == tSession.Handles.end())
      throw ERpeError(RE_ERR_BADHANDLE, "text handle " + std::to_string(textHandle) + " is unknown or already released");
    if (!buffer || bufferSize <= 0) throw ERpeError(RE_ERR_BADARGUMENT, "REGetHandleString needs a buffer");
    CopyCText(buffer, static_cast<std::size_t>(bufferSize), it->second);
    tSession.Handles.erase(it);
  });
}

/* ---- Tables and logon ---------------------------------------------------- */

int16_t REGetNTables(RE_JOB job) {
  int16_t n = -1;
  // n stays -1 when WithJob fails, so -1 marks an error. The count is of the tables in the
  // definition of the job's own report.
  WithJob(job, [&](TJob& j) { n = Count16(j.Def().Tables.size(), ReportLabel(*j.State->File, j.Report), "tables"); });
  return n;
}

namespace {
// Table numbers count from 0 within the job's report. With three tables, 0 to 2 are valid and 3
// throws RE_ERR_BADINDEX.
TLogonValues& TableLogon(TJob& j, int16_t tableN) {
  auto& tables = j.State->Logons[static_cast<std::size_t>(j.Report)];
  if (tableN < 0 || static_cast<std::size_t>(tableN) >= tables.size())
    throw ERpeError(RE_ERR_BADINDEX, "there is no table " + std::to_string(tableN) + "; " +
                                         ReportLabel(*j.State->File, j.Report) + " has " + std::to_string(tables.size()) +
                                         " (counted from 0)");
  return tables[static_cast<std::size_t>(tableN)];
}
}  // namespace

RE_BOOL REGetNthTableLogOnInfo(RE_JOB job, int16_t tableN, RELogOnInfo* info) {
  return WithJob(job, [&](TJob& j) {
    // The caller's record is checked before the table index, so a bad record is reported first.
    IsFirstLayout<RELogOnInfo, RELogOnInfoV1>(info, "RELogOnInfo");
    const TLogonValues& l = TableLogon(j, tableN);
    // out starts zeroed, so any part of a field that CopyCText does not write stays zero.
    RELogOnInfo out{};
    CopyCText(out.ServerName, sizeof out.ServerName, l.Server);
    CopyCText(out.DatabaseName, sizeof out.DatabaseName, l.Database);
    CopyCText(out.UserID, sizeof out.UserID, l.User);
    CopyCText(out.Password, sizeof out.Password, l.Password);
    // The caller's record is written only here, after every field is ready, so an error above
    // leaves it untouched. The stored password is returned as well.
    StoreRecord<RELogOnInfo, RELogOnInfoV1>(info, out);
  });
}

RE_BOOL RESetNthTableLogOnInfo(RE_JOB job, int16_t tableN, const RELogOnInfo* info, RE_BOOL propagate) {
  return WithJob(job, [&](TJob& j) {
    // The record is read into a local copy before anything else, so a bad record is refused before
    // the index is checked.
    const RELogOnInfo in = LoadRecord<RELogOnInfo, RELogOnInfoV1>(info, "RELogOnInfo");
    // Only the check is wanted; the reference it returns is not used.
    TableLogon(j, tableN);  // checks the index
    TLogonValues l{FromC(in.ServerName, sizeof in.ServerName), FromC(in.DatabaseName, sizeof in.DatabaseName),
                   FromC(in.UserID, sizeof in.UserID), FromC(in.Password, sizeof in.Password)};
    auto& tables = j.State->Logons[static_cast<std::size_t>(j.Report)];
    // With propagate nonzero, every table of this report gets the same logon. Other reports keep
    // their own. For example, three tables all take the given server, database, user and password.
    if (propagate)
      std::fill(tables.begin(), tables.end(), l);
    else
      tables[static_cast<std::size_t>(tableN)] = l;
  });
}

/* ---- Sections and subreports --------------------------------------------- */

int16_t REGetNSections(RE_JOB job) {
  int16_t n = -1;
  // Sections() yields (code, section) pairs; this counts them.
  WithJob(job, [&](TJob& j) { n = Count16(j.Def().Sections().size(), ReportLabel(*j.State->File, j.Report), "sections"); });
  return n;
}

int16_t REGetSectionCode(RE_JOB job, int16_t sectionN) {
  int16_t code = 0;
  WithJob(job, [&](TJob& j) {
    // sectionN is a position, counted from 0. What comes back is the section's code, which is the
    // key that REGetNSubreportsInSection and REGetNthSubreportInSection expect.
    auto sections = j.Def().Sections();
    if (sectionN < 0 || static_cast<std::size_t>(sectionN) >= sections.size())
      throw ERpeError(RE_ERR_BADINDEX, "there is no section " + std::to_string(sectionN) + "; the report has " +
                                           std::to_string(sections.size()) + " (counted from 0)");
    code = static_cast<int16_t>(sections[static_cast<std::size_t>(sectionN)].first);
  });
  return code;
}

namespace {
// Only the first section with the given code is searched. Its subreport items are returned in
// order as indexes into the file's Subreports list. A section with no subreports gives an empty
// list; an unknown code throws.
std::vector<int> SubreportsIn(const TJob& j, int16_t sectionCode) {
  for (const auto& [code, section] : j.Def().Sections()) {
    if (code != sectionCode) continue;
    std::vector<int> out;
    for (const TSectionItem& item : section->Items)
      if (item.Kind == TSectionItem::TKind::Subreport) out.push_back(item.Subreport);
    return out;
  }
  throw ERpeError(RE_ERR_BADINDEX, "the report has no section with code " + std::to_string(sectionCode));
}
}  // namespace

int16_t REGetNSubreportsInSection(RE_JOB job, int16_t sectionCode) {
  int16_t n = -1;
  // An unknown section code throws inside SubreportsIn, so n stays -1.
  WithJob(job, [&](TJob& j) { n = Count16(SubreportsIn(j, sectionCode).size(), "section " + std::to_string(sectionCode), "subreports"); });
  return n;
}

uint32_t REGetNthSubreportInSection(RE_JOB job, int16_t sectionCode, int16_t subreportN) {
  uint32_t h = 0;
  WithJob(job, [&](TJob& j) {
    std::vector<int> subs = SubreportsIn(j, sectionCode);
    if (subreportN < 0 || static_cast<std::size_t>(subreportN) >= subs.size())
      throw ERpeError(RE_ERR_BADINDEX, "section " + std::to_string(sectionCode) + " has no subreport " +
                                           std::to_string(subreportN) + " (it has " + std::to_string(subs.size()) + ")");
    // The handle is the index plus 1, so 0 never names a subreport; REGetSubreportInfo takes the 1
    // off again. Index 0 gives handle 1, which is also the Report number REOpenSubreport gives
    // that subreport.
    h = static_cast<uint32_t>(subs[static_cast<std::size_t>(subreportN)]) + 1;
  });
  return h;
}

RE_BOOL REGetSubreportInfo(RE_JOB job, uint32_t subreportHandle, RESubreportInfo* info) {
  return WithJob(job, [&](TJob& j) {
    // The fields are written straight into info, but only after the handle check, so a bad handle
    // leaves the record unchanged.
    CheckSize(info, "RESubreportInfo");
    const TReportFile& f = *j.State->File;
    // Valid handles run from 1 to the number of subreports. With two subreports, 0 and 3 are
    // refused.
    if (subreportHandle == 0 || subreportHandle > f.Subreports.size())
      throw ERpeError(RE_ERR_BADINDEX, "subreport handle " + std::to_string(subreportHandle) + " is unknown");
    const TReportDef& sub = f.Subreports[subreportHandle - 1];
    CopyCText(info->Name, sizeof info->Name, sub.Name);
    // The link count is the number of the subreport's parameters whose LinkField is not empty.
    info->NLinks = static_cast<int16_t>(
        std::count_if(sub.Params.begin(), sub.Params.end(), [](const TParamDef& p) { return !p.LinkField.empty(); }));
  });
}

/* ---- Parameters ------------------------------------------------------------ */

int16_t REGetNParameterFields(RE_JOB job) {
  int16_t n = -1;
  // n stays -1 when the job is unknown or the count cannot be made.
  WithJob(job, [&](TJob& j) { n = Count16(ParamList(j).size(), ReportLabel(*j.State->File, j.Report), "parameters"); });
  return n;
}

RE_BOOL REGetNthParameterField(RE_JOB job, int16_t parameterN, REParameterFieldInfo* info) {
  return WithJob(job, [&](TJob& j) {
    IsFirstLayout<REParameterFieldInfo, REParameterFieldInfoV1>(info, "REParameterFieldInfo");
    // info is pointed at the local copy, so the assignments below fill out. The caller's record
    // changes only through StoreRecord at the end, so a bad parameter number leaves it as it was.
    REParameterFieldInfo* const caller = info;
    REParameterFieldInfo out{};
    out.StructSize = sizeof out;
    info = &out;
    // rp.first is the index of the report that owns the parameter. Index 0 is the main report, so
    // ReportName stays empty for its parameters.
    auto rp = NthParam(j, parameterN);
    const TParamDef& p = ParamDef(j, rp);
    const TParamState& st = ParamState(j, rp);
    info->ValueType = static_cast<uint16_t>(p.Type);
    info->DiscreteOrRangeKind = static_cast<uint16_t>(p.Kind);
    info->AllowMultipleValues = p.Multiple ? 1 : 0;
    info->DefaultValueSet = p.Defaults.empty() ? 0 : 1;
    // A value counts as set only if the parameter was touched and still holds a value. After
    // REClearParameterCurrentValuesAndRanges (touched but empty) this is 0.
    info->CurrentValueSet = st.Touched && !st.Values.empty() ? 1 : 0;
    info->IsLinked = p.LinkField.empty() ? 0 : 1;
    CopyCText(info->Name, sizeof info->Name, p.Name);
    CopyCText(info->ReportName, sizeof info->ReportName, rp.first == 0 ? "" : j.State->File->Report(rp.first).Name);
    CopyCText(info->Prompt, sizeof info->Prompt, p.Prompt);
    // Only the first default and the first current value fit here. Further current values are read
    // with REGetNthParameterCurrentValue.
    if (!p.Defaults.empty()) CopyCText(info->DefaultValue, sizeof info->DefaultValue, FormatValueText(p.Defaults.front()));
    if (info->CurrentValueSet) CopyCText(info->CurrentValue, sizeof info->CurrentValue, FormatValueText(st.Values.front()));
    StoreRecord<REParameterFieldInfo, REParameterFieldInfoV1>(caller, out);
  });
}

RE_BOOL RESetNthParameterField(RE_JOB job, int16_t parameterN, const REParameterFieldInfo* info) {
  return WithJob(job, [&](TJob& j) {
    const REParameterFieldInfo given = LoadRecord<REParameterFieldInfo, REParameterFieldInfoV1>(info, "REParameterFieldInfo");
    // The same rebinding as in REGetNthParameterField: from here on info reads the checked local
    // copy.
    info = &given;
    auto rp = NthParam(j, parameterN);
    const TParamDef& p = ParamDef(j, rp);
    // A linked parameter is refused before any state changes.
    RefuseLinked(p);
    TParamState& st = ParamState(j, rp);
    // A record without a current value returns the parameter to untouched with no values.
    // REClearParameterCurrentValuesAndRanges instead leaves it touched and empty.
    if (!info->CurrentValueSet) {
      st.Touched = false;
      st.Values.clear();
      return;
    }
    std::string text = FromC(info->CurrentValue, sizeof info->CurrentValue);
    // The text must parse as the parameter's type and then pass CheckLimits. Only after both
    // succeed is the list replaced, so a refused value keeps the old ones.
    auto v = ParseValueText(text, p.Type);
    if (!v)
      throw ERpeError(RE_ERR_PARAMTYPE, "\"" + text + "\" is not a " + std::string(ParamTypeName(p.Type)) +
                                            " value for parameter \"" + p.Name + "\"");
    CheckLimits(p, *v);
    // The whole list becomes this one value, even for a parameter that takes several.
    st.Values.assign(1, *v);
    st.Touched = true;
  });
}

int16_t REGetNthParameterType(RE_JOB job, int16_t parameterN) {
  int16_t t = -1;
  WithJob(job, [&](TJob& j) {
    NthParam(j, parameterN);
    // NthParam only validates the number here; every existing parameter reports
    // RE_PT_REPORTPARAMETER.
    t = RE_PT_REPORTPARAMETER;
  });
  return t;
}

RE_BOOL REConvertPFInfoToVInfo(const char* value, uint16_t valueType, REValueInfo* valueInfo) {
  return Guard(nullptr, [&] {
    IsFirstLayout<REValueInfo, REValueInfoV1>(valueInfo, "REValueInfo");
    if (!value) throw ERpeError(RE_ERR_BADARGUMENT, "no value text was given (null pointer)");
    // valueType is cast to TParamType below, so it must be under kParamTypeCount.
    if (valueType >= kParamTypeCount)
      throw ERpeError(RE_ERR_BADARGUMENT, "value type " + std::to_string(valueType) + " is not one of the 13 types");
    auto v = ParseValueText(value, static_cast<TParamType>(valueType));
    if (!v)
      throw ERpeError(RE_ERR_PARAMTYPE, std::string("\"") + value + "\" is not a " +
                                            std::string(ParamTypeName(static_cast<TParamType>(valueType))) + " value");
    REValueInfo out{};
    out.StructSize = sizeof out;
    ToValueInfo(*v, out);
    StoreRecord<REValueInfo, REValueInfoV1>(valueInfo, out);
  });
}

RE_BOOL REConvertVInfoToPFInfo(const REValueInfo* valueInfo, uint16_t* valueType, char* value) {
  return Guard(nullptr, [&] {
    // first records which layout the caller's record has. That choice sets how many bytes the
    // value buffer is taken to hold: RE_TEXT_LEN for the first layout, RE_VALUE_LEN otherwise.
    const bool first = IsFirstLayout<REValueInfo, REValueInfoV1>(valueInfo, "REValueInfo");
    if (!valueType || !value) throw ERpeError(RE_ERR_BADARGUMENT, "REConvertVInfoToPFInfo needs a type and a text buffer");
    const REValueInfo given = LoadRecord<REValueInfo, REValueInfoV1>(valueInfo, "REValueInfo");
    auto v = FromValueInfo(given);
    if (!v)
      throw ERpeError(RE_ERR_PARAMTYPE, "the value record does not hold a valid value of type " +
                                            std::to_string(valueInfo->ValueType));
    *valueType = valueInfo->ValueType;
    CopyCText(value, first ? RE_TEXT_LEN : RE_VALUE_LEN, FormatValueText(*v));
  });
}

RE_BOOL REGetParameterMinMaxValue(RE_JOB job, const char* name, const char* reportName, REValueInfo* minValue,
                                  REValueInfo* maxValue) {
  return WithJob(job, [&](TJob& j) {
    const TParamDef& p = ParamDef(j, NamedParam(j, name, reportName));
    // A null out skips that side, so a caller may ask for only the minimum or only the maximum. A
    // missing limit comes back as ValueType RE_PF_NOVALUE with every other field zero.
    auto fill = [&](REValueInfo* out, const std::optional<TValue>& v, const char* what) {
      if (!out) return;
      IsFirstLayout<REValueInfo, REValueInfoV1>(out, what);
      REValueInfo filled{};
      filled.StructSize = sizeof filled;
      if (v)
        ToValueInfo(*v, filled);
      else
        filled.ValueType = RE_PF_NOVALUE;
      StoreRecord<REValueInfo, REValueInfoV1>(out, filled);
    };
    fill(minValue, p.Min, "REValueInfo");
    fill(maxValue, p.Max, "REValueInfo");
  });
}

RE_BOOL REGetParameterValueInfo(RE_JOB job, const char* name, const char* reportName, REParameterValueInfo* info) {
  return WithJob(job, [&](TJob& j) {
    CheckSize(info, "REParameterValueInfo");
    const TParamDef& p = ParamDef(j, NamedParam(j, name, reportName));
    // DisallowEditing is the inverse of Editable. HasLimits is 1 when either a minimum or a
    // maximum exists.
    info->IsNullable = p.Nullable ? 1 : 0;
    info->DisallowEditing = p.Editable ? 0 : 1;
    info->AllowMultipleValues = p.Multiple ? 1 : 0;
    info->DiscreteOrRangeKind = static_cast<uint16_t>(p.Kind);
    info->HasLimits = p.Min || p.Max ? 1 : 0;
  });
}

RE_BOOL REGetParameterBrowseField(RE_JOB job, const char* name, const char* reportName, char* tableAndField,
                                  int32_t bufferSize) {
  return WithJob(job, [&](TJob& j) {
    const TParamDef& p = ParamDef(j, NamedParam(j, name, reportName));
    // The name is looked up before the buffer is checked, so an unknown parameter is reported
    // first.
    if (!tableAndField || bufferSize <= 0) throw ERpeError(RE_ERR_BADARGUMENT, "REGetParameterBrowseField needs a buffer");
    CopyCText(tableAndField, static_cast<std::size_t>(bufferSize), p.BrowseField);
  });
}

int16_t REGetNParameterCurrentValues(RE_JOB job, const char* name, const char* reportName) {
  int16_t n = -1;
  WithJob(job, [&](TJob& j) {
    auto rp = NamedParam(j, name, reportName);
    RefuseLinked(ParamDef(j, rp));
    const TParamState& st = ParamState(j, rp);
    // An untouched parameter counts 0 whatever Values holds, and so does a cleared one. n stays -1
    // on error.
    n = Count16(st.Touched ? st.Values.size() : 0, "parameter \"" + std::string(name) + "\"", "current values");
  });
  return n;
}

RE_BOOL REGetNthParameterCurrentValue(RE_JOB job, const char* name, const char* reportName, int16_t valueN,
                                      REValueInfo* value) {
  return WithJob(job, [&](TJob& j) {
    IsFirstLayout<REValueInfo, REValueInfoV1>(value, "REValueInfo");
    auto rp = NamedParam(j, name, reportName);
    RefuseLinked(ParamDef(j, rp));
    const TParamState& st = ParamState(j, rp);
    // The same counting rule as REGetNParameterCurrentValues, so the valid value numbers match
    // that count.
    std::size_t count = st.Touched ? st.Values.size() : 0;
    if (valueN < 0 || static_cast<std::size_t>(valueN) >= count)
      throw ERpeError(RE_ERR_BADINDEX, "parameter \"" + std::string(name) + "\" has no current value " +
                                           std::to_string(valueN) + " (it has " + std::to_string(count) + ")");
    REValueInfo out{};
    out.StructSize = sizeof out;
    ToValueInfo(st.Values[static_cast<std::size_t>(valueN)], out);
    StoreRecord<REValueInfo, REValueInfoV1>(value, out);
  });
}

RE_BOOL REAddParameterCurrentValue(RE_JOB job, const char* name, const char* reportName, const REValueInfo* value) {
  return WithJob(job, [&](TJob& j) {
    const REValueInfo record = LoadRecord<REValueInfo, REValueInfoV1>(value, "REValueInfo");
    auto rp = NamedParam(j, name, reportName);
    const TParamDef& p = ParamDef(j, rp);
    RefuseLinked(p);
    auto given = FromValueInfo(record);
    if (!given)
      throw ERpeError(RE_ERR_PARAMTYPE, "the value record for parameter \"" + p.Name + "\" does not hold a valid value");
    TValue v = Accept(p, *given);
    TParamState& st = ParamState(j, rp);
    // A parameter that takes one value and already holds one refuses a second. After
    // REClearParameterCurrentValuesAndRanges it is touched but empty, so one add is allowed again.
    if (!p.Multiple && st.Touched && !st.Values.empty())
      throw ERpeError(RE_ERR_PARAMVALUE, "parameter \"" + p.Name + "\" takes one value and already has one; clear it "
                                             "first, or declare it multiple=\"true\" to take a list");
    // When the parameter is untouched, the list is emptied first so the added value starts a fresh
    // list. Later adds append to it.
    if (!st.Touched) st.Values.clear();
    st.Values.push_back(std::move(v));
    st.Touched = true;
  });
}

RE_BOOL REClearParameterCurrentValuesAndRanges(RE_JOB job, const char* name, const char* reportName) {
  return WithJob(job, [&](TJob& j) {
    auto rp = NamedParam(j, name, reportName);
    RefuseLinked(ParamDef(j, rp));
    TParamState& st = ParamState(j, rp);
    st.Values.clear();
    // Touched with no values means explicitly empty. Counts report 0, and the next
    // REAddParameterCurrentValue appends without clearing again.
    st.Touched = true;
  });
}

RE_BOOL REGetAllowPromptDialog(RE_JOB job) {
  RE_BOOL allow = 0;
  // allow stays 0 when the job is unknown, so a 0 result needs REGetErrorCode to tell a refusal
  // from an error.
  WithJob(job, [&](TJob& j) { allow = j.State->AllowPrompt ? 1 : 0; });
  return allow;
}

RE_BOOL RESetAllowPromptDialog(RE_JOB job, RE_BOOL allow) {
  return WithJob(job, [&](TJob& j) { j.State->AllowPrompt = allow != 0; });
}

/* ---- Query and summary ----------------------------------------------------- */

RE_BOOL REGetSQLQuery(RE_JOB job, RE_HANDLE* textHandle, int32_t* textLength) {
  return WithJob(job, [&](TJob& j) {
    if (!textHandle || !textLength) throw ERpeError(RE_ERR_BADARGUMENT, "REGetSQLQuery needs a handle and a length pointer");
    const TReportDef& d = j.Def();
    // A report with no query is RE_ERR_NOSQL. The buffers are still checked first.
    if (!d.HasQuery) throw ERpeError(RE_ERR_NOSQL, ReportLabel(*j.State->File, j.Report) + " has no query");
    *textLength = static_cast<int32_t>(d.Query.Text().size());
    *textHandle = NewHandle(d.Query.Text());
  });
}

RE_BOOL REGetReportSummaryInfo(RE_JOB job, RESummaryInfo* info) {
  return WithJob(job, [&](TJob& j) {
    CheckSize(info, "RESummaryInfo");
    // The summary belongs to the file, so a subreport job returns the same text as its main job.
    const TSummaryInfo& s = j.State->File->Summary;
    CopyCText(info->Title, sizeof info->Title, s.Title);
    CopyCText(info->Subject, sizeof info->Subject, s.Subject);
    CopyCText(info->Author, sizeof info->Author, s.Author);
    CopyCText(info->Keywords, sizeof info->Keywords, s.Keywords);
    CopyCText(info->Comments, sizeof info->Comments, s.Comments);
  });
}

/* ---- Printer and output ------------------------------------------------------ */

RE_BOOL RESelectPrinter(RE_JOB job, const char* driverName, const char* printerName, const char* portName,
                        const REDeviceSettings* settings) {
  return WithJob(job, [&](TJob& j) {
    // The printer name is required; the driver and port may be null and are then stored empty.
    if (!printerName || !*printerName) throw ERpeError(RE_ERR_BADARGUMENT, "no printer name was given");
    if (settings) {
      CheckSize(settings, "REDeviceSettings");
      // Orientation is checked before any state is written, so a refused call changes nothing.
      if (settings->Orientation < 0 || settings->Orientation > 2)
        throw ERpeError(RE_ERR_BADARGUMENT, "orientation " + std::to_string(settings->Orientation) + " is not 0, 1 or 2");
    }
    TReportState& s = *j.State;
    s.PrinterDriver = driverName ? driverName : "";
    s.PrinterName = printerName;
    s.PrinterPort = portName ? portName : "";
    // Without settings, orientation falls back to 0 and the paper name to empty.
    s.Orientation = settings ? settings->Orientation : 0;
    s.PaperName = settings ? FromC(settings->PaperName, sizeof settings->PaperName) : "";
  });
}

RE_BOOL REGetPrintOptions(RE_JOB job, REPrintOptions* options) {
  return WithJob(job, [&](TJob& j) {
    CheckSize(options, "REPrintOptions");
    *options = j.State->PrintOptions;
  });
}

RE_BOOL RESetPrintOptions(RE_JOB job, const REPrintOptions* options) {
  return WithJob(job, [&](TJob& j) {
    CheckSize(options, "REPrintOptions");
    // StopPageN 0 means no last page. Otherwise it may not come before StartPageN: a start of 5
    // with a stop of 3 is refused, while 5 with 5 prints one page.
    if (options->StopPageN != 0 && options->StopPageN < options->StartPageN)
      throw ERpeError(RE_ERR_BADARGUMENT, "the last page to print (" + std::to_string(options->StopPageN) +
                                              ") comes before the first (" + std::to_string(options->StartPageN) + ")");
    j.State->PrintOptions = *options;
    // A copy count of 0 is stored as 1.
    if (j.State->PrintOptions.nReportCopies == 0) j.State->PrintOptions.nReportCopies = 1;
  });
}

RE_BOOL REOutputToPrinter(RE_JOB job, int16_t copies) {
  return WithJob(job, [&](TJob& j) {
    // The output kind is kept in the state that the main job and its subreports share. A subreport
    // job is refused here, as in REOutputToWindow, REExportTo and REStartPrintJob.
    if (copies < 0) throw ERpeError(RE_ERR_BADARGUMENT, "the number of copies is negative");
    if (j.Report != 0) throw ERpeError(RE_ERR_BADJOB, "the output is chosen on the main report's job, not a subreport's");
    TReportState& s = *j.State;
    // 0: as many as the print options ask for.
    s.Copies = copies > 0 ? copies : std::max<int>(1, s.PrintOptions.nReportCopies);
    s.Output = TOutputKind::Printer;
  });
}

RE_BOOL REOutputToWindow(RE_JOB job, const char* title) {
  return WithJob(job, [&](TJob& j) {
    if (j.Report != 0) throw ERpeError(RE_ERR_BADJOB, "the output is chosen on the main report's job, not a subreport's");
    j.State->WindowTitle = title ? title : "";
    j.State->Output = TOutputKind::Window;
  });
}

RE_BOOL REExportTo(RE_JOB job, const REExportOptions* options) {
  return WithJob(job, [&](TJob& j) {
    if (j.Report != 0) throw ERpeError(RE_ERR_BADJOB, "an export is chosen on the main report's job, not a subreport's");
    // SetExport receives the state and the caller's record unchanged.
    SetExport(*j.State, options);
  });
}

RE_BOOL REStartPrintJob(RE_JOB job, RE_BOOL /*waitUntilDone*/) {
  return WithJob(job, [&](TJob& j) {
    if (j.Report != 0) throw ERpeError(RE_ERR_BADJOB, "a print job is started on the main report's job, not a subreport's");
    // The wait flag is not read; the report runs inside this call. A failure becomes this job's
    // error through WithJob.
    Run(j);
  });
}

RE_BOOL REGetNRowsRead(RE_JOB job, int64_t* rows) {
  return WithJob(job, [&](TJob& j) {
    if (!rows) throw ERpeError(RE_ERR_BADARGUMENT, "REGetNRowsRead needs a pointer for the count");
    *rows = j.State->RowsRead;
  });
}

RE_BOOL REGetDataReadiness(RE_JOB job, int32_t* kind, double* value) {
  return WithJob(job, [&](TJob& j) {
    if (!kind || !value) throw ERpeError(RE_ERR_BADARGUMENT, "REGetDataReadiness needs pointers for the kind and the value");
    // Readiness gives a kind and a value, copied out together only after both pointers pass the
    // check above.
    const TReadiness r = Readiness(j);
    *kind = static_cast<int32_t>(r.Kind);
    *value = r.Value;
  });
}
