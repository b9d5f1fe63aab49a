// Recording test engine: the engine's C interface over a scripted report,
// logging every call. See RecordingControl.h.
#define RPENG_BUILDING 1
#include <rpeng.h>

#include "RecordingControl.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

// Exports the control functions under C names with default visibility, so tests find them with
// dlsym.
#define REC_API extern "C" __attribute__((visibility("default")))

namespace {

// One scripted parameter. Report is empty for the main report's own parameters and names the
// subreport otherwise. Values holds the current values in the engine's value form.
struct TParam {
    std::string Name, Report;
    // Defaults to a discrete string parameter.
    uint16_t Type = RE_PF_STRING, Kind = RE_DR_DISCRETE;
    bool Linked = false;
    std::vector<REValueInfo> Values;
    // Unset means the parameter has no default value.
    std::optional<std::string> Default;
};

// A scripted subreport: its name, the section code it sits in, and its table count.
struct TSub {
    std::string Name;
    int16_t Section = 4000;
    int16_t Tables = 1;
};

// An open job, main or subreport. A subreport job keeps its index into Subs and its parent, so
// closing the parent closes it too.
struct TJob {
    bool Sub = false;
    int SubIndex = -1;
    RE_JOB Parent = 0;
    // Copied from the scripted logon when the job opens and replaced by RESetNthTableLogOnInfo.
    // There is one per job, shared by all its tables.
    RELogOnInfo Logon{};
    bool AllowPrompt = true;
    int Output = 0;  // 1 printer, 2 export, 3 window
    // Kept from REExportTo for REStartPrintJob, which writes to ExportFile.
    std::string ExportFile, ExportFormat;
    uint32_t ExportType = 0;
    // The job's last error. Only the next failure overwrites it; a success never clears it.
    int16_t Code = 0;
    std::string Text;
};

// An injected failure: after Skip matching calls pass, the next Times calls fail. A Times of -1
// never counts down.
struct TFailure {
    std::string Function;
    int Code;
    std::string Text;
    int Skip, Times;
};

// The whole engine and script state, one per loaded library, shared by the test and the binding.
struct TState {
    // Every exported function takes this lock, so calls from several threads apply one at a time.
    std::recursive_mutex Lock;
    std::string Log;
    // Backs the strings that RecLog and RecParamValues return. A returned pointer stays valid
    // until the next such call.
    std::string Returned;
    int Tables = 1;
    std::vector<TSub> Subs;
    std::vector<TParam> Params;
    std::optional<std::string> Sql;
    RESummaryInfo Summary{};
    uint16_t Copies = 1;
    int32_t ReadinessKind = RE_READINESS_NONE;
    double ReadinessValue = 0;
    RELogOnInfo Logon{};
    std::vector<TFailure> Failures;
    std::map<RE_JOB, TJob> Jobs;
    // Job and handle numbers start at 1 and rise without reuse until RecReset, so 0 is free to
    // mean failure.
    RE_JOB NextJob = 1;
    // Counts REOpenEngine calls not yet matched by RECloseEngine.
    int EngineOpen = 0;
    int16_t Code0 = 0;  // errors without a job
    std::string Text0;
    // Texts handed out by handle. Each is removed when read through REGetHandleString.
    std::map<RE_HANDLE, std::string> Handles;
    RE_HANDLE NextHandle = 1;
};

TState& S()
{
    // A function-local static, built on first use.
    static TState s;
    return s;
}

void Copy(char* dest, size_t size, const std::string& text)
{
    // Writes at most size - 1 bytes and always ends with a NUL, so a longer text is cut.
    std::snprintf(dest, size, "%s", text.c_str());
}

// Quotes a text for the log. A null pointer is written as NULL, so the log tells null apart from
// empty.
std::string Q(const char* s) { return s == nullptr ? "NULL" : "\"" + std::string(s) + "\""; }
std::string B(RE_BOOL b) { return b ? "TRUE" : "FALSE"; }

// Independent of the binding's own conversions on purpose.
std::string Format(const REValueInfo& v)
{
    // Numbers use %g, so 1234.50 logs as 1234.5 and at most six significant digits remain. Dates
    // and times are zero padded, e.g. "2024,03,01 07:05:09".
    char buf[300];
    switch (v.ValueType) {
    case RE_PF_NUMBER:
    case RE_PF_CURRENCY: std::snprintf(buf, sizeof buf, "%g", v.viNumber); break;
    case RE_PF_BOOLEAN: return v.viBoolean ? "True" : "False";
    case RE_PF_DATE: std::snprintf(buf, sizeof buf, "%04d,%02d,%02d", v.viDate[0], v.viDate[1], v.viDate[2]); break;
    case RE_PF_DATETIME:
        std::snprintf(buf, sizeof buf, "%04d,%02d,%02d %02d:%02d:%02d", v.viDateTime[0], v.viDateTime[1],
                      v.viDateTime[2], v.viDateTime[3], v.viDateTime[4], v.viDateTime[5]);
        break;
    case RE_PF_TIME: std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", v.viTime[0], v.viTime[1], v.viTime[2]); break;
    case RE_PF_INTEGER:
    case RE_PF_LONG:
    case RE_PF_COLOR: std::snprintf(buf, sizeof buf, "%d", v.viInteger); break;
    case RE_PF_CHAR:  // as the engine reads it: the whole character from viString when there
        return v.viString[0] != '\0' ? std::string(v.viString, strnlen(v.viString, sizeof v.viString))
                                      : std::string(1, v.viChar);
    default: return std::string(v.viString, strnlen(v.viString, sizeof v.viString));
    }
    return buf;
}

std::string TypeName(uint16_t t)
{
    static const char* names[] = {"Number", "Currency", "Boolean", "Date", "String", "DateTime", "Time",
                                  "Integer", "Color", "Char", "Long", "StringHandle", "NoValue"};
    // Type values below 13 index the table; any other logs as "Type" followed by its number.
    return t < 13 ? names[t] : "Type" + std::to_string(t);
}

std::string Logged(const REValueInfo& v) { return TypeName(v.ValueType) + " " + Format(v); }

// Fills v from a value text and returns false when the text does not suit the type.
bool Parse(const char* text, uint16_t type, REValueInfo& v)
{
    // v is zeroed and stamped with its size and type before any parsing, so a failed parse still
    // leaves a typed, empty value.
    v = REValueInfo{};
    v.StructSize = sizeof v;
    v.ValueType = type;
    int a[6] = {};
    char tail = 0;
    switch (type) {
    case RE_PF_NUMBER:
    // The extra %c rejects trailing text: "12.5" scans one item and passes, while "12.5x" scans
    // two and fails.
    case RE_PF_CURRENCY: return std::sscanf(text, "%lf%c", &v.viNumber, &tail) == 1;
    // Only the exact text "True" gives true. Any other text gives false and still succeeds.
    case RE_PF_BOOLEAN: v.viBoolean = std::strcmp(text, "True") == 0; return true;
    case RE_PF_DATE:
        // Only the count of numbers scanned is checked; the numbers are stored as scanned.
        if (std::sscanf(text, "%d,%d,%d", &a[0], &a[1], &a[2]) != 3) return false;
        for (int i = 0; i < 3; ++i) v.viDate[i] = static_cast<int16_t>(a[i]);
        return true;
    case RE_PF_DATETIME:
        if (std::sscanf(text, "%d,%d,%d %d:%d:%d", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 6) return false;
        for (int i = 0; i < 6; ++i) v.viDateTime[i] = static_cast<int16_t>(a[i]);
        return true;
    case RE_PF_TIME:
        if (std::sscanf(text, "%d:%d:%d", &a[0], &a[1], &a[2]) != 3) return false;
        for (int i = 0; i < 3; ++i) v.viTime[i] = static_cast<int16_t>(a[i]);
        return true;
    case RE_PF_INTEGER:
    case RE_PF_LONG:
    case RE_PF_COLOR: return std::sscanf(text, "%d%c", &v.viInteger, &tail) == 1;
    case RE_PF_CHAR: {  // the first character, whole, as the engine takes it
        const unsigned char lead = static_cast<unsigned char>(text[0]);
        // The lead byte gives the UTF-8 length, e.g. 0xC3 gives 2. strnlen caps that at the text's
        // real length, and n + 1 lets Copy keep n bytes plus the NUL. viChar keeps only the first
        // byte.
        size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        n = strnlen(text, n);
        v.viChar = text[0];
        Copy(v.viString, n + 1, text);
        // An empty text fails.
        return text[0] != 0;
    }
    // Strings and any other type keep the text, cut to fit viString.
    default: Copy(v.viString, sizeof v.viString, text); return true;
    }
}

void Record(const std::string& line)
{
    // Appends one line per call. It takes no lock itself; callers already hold LOCK.
    S().Log += line;
    S().Log += '\n';
}

void SetError(RE_JOB job, int code, const std::string& text)
{
    auto it = S().Jobs.find(job);
    // Job 0, or a job that is not open, puts the error in the engine-wide slot that
    // REGetErrorCode(0) reads.
    if (job != 0 && it != S().Jobs.end()) {
        it->second.Code = static_cast<int16_t>(code);
        it->second.Text = text;
    } else {
        S().Code0 = static_cast<int16_t>(code);
        S().Text0 = text;
    }
}

// An injected failure of `function` on `job`, if one is due.
bool Injected(const char* function, RE_JOB job)
{
    // Entries are tried in the order added. A spent entry (Times 0) is passed over, and an entry
    // still skipping counts down and lets the call go on to later entries.
    for (TFailure& f : S().Failures) {
        if (f.Function != function || f.Times == 0) continue;
        if (f.Skip > 0) {
            --f.Skip;
            continue;
        }
        // A Times of -1 never reaches 0, so such an entry fails every call.
        if (f.Times > 0) --f.Times;
        // A code of 0 fails the call but leaves the last error as it was.
        if (f.Code != 0) SetError(job, f.Code, f.Text);
        return true;
    }
    return false;
}

bool Fail(RE_JOB job, int code, const std::string& text)
{
    // Records the error and returns false. Callers return that as 0 for job, handle and count
    // results.
    SetError(job, code, text);
    return false;
}

TJob* Job(RE_JOB job)
{
    auto it = S().Jobs.find(job);
    if (it == S().Jobs.end()) {
        // An unknown job records RE_ERR_BADJOB in the engine-wide slot, not on that job.
        SetError(0, RE_ERR_BADJOB, "no open print job " + std::to_string(job));
        return nullptr;
    }
    return &it->second;
}

// Parameters visible from a job: all for the main report, its own for a subreport.
std::vector<TParam*> Visible(const TJob& j)
{
    std::vector<TParam*> out;
    for (TParam& p : S().Params)
        if (!j.Sub || p.Report == S().Subs[static_cast<size_t>(j.SubIndex)].Name) out.push_back(&p);
    return out;
}

TParam* FindParam(const char* name, const char* report)
{
    for (TParam& p : S().Params)
        if (p.Name == (name ? name : "") && p.Report == (report ? report : "")) return &p;
    return nullptr;
}

RE_HANDLE NewHandle(const std::string& text)
{
    // Each text gets a fresh handle.
    RE_HANDLE h = S().NextHandle++;
    S().Handles[h] = text;
    return h;
}

// Taken at the top of every exported function.
#define LOCK std::lock_guard<std::recursive_mutex> lock(S().Lock)

}  // namespace

// ---- Control ----------------------------------------------------------------------

REC_API void RecReset(void)
{
    // Returned is left as it was; everything else goes back to the values TState starts with.
    LOCK;
    TState& s = S();
    s.Log.clear();
    s.Tables = 1;
    s.Subs.clear();
    s.Params.clear();
    s.Sql.reset();
    s.Summary = RESummaryInfo{};
    s.Copies = 1;
    s.ReadinessKind = RE_READINESS_NONE;
    s.ReadinessValue = 0;
    s.Logon = RELogOnInfo{};
    s.Failures.clear();
    s.Jobs.clear();
    s.EngineOpen = 0;
    s.Code0 = 0;
    s.Text0.clear();
    s.Handles.clear();
    s.NextJob = 1;
    s.NextHandle = 1;
}

REC_API void RecSetTables(int tables) { LOCK; S().Tables = tables; }

REC_API void RecAddSubreport(const char* name, int sectionCode, int tables)
{
    LOCK;
    S().Subs.push_back({name, static_cast<int16_t>(sectionCode), static_cast<int16_t>(tables)});
}

REC_API void RecAddParam(const char* name, const char* reportName, int type, int kind, int linked,
                         const char* currentValues, const char* defaultValue)
{
    LOCK;
    TParam p;
    p.Name = name;
    p.Report = reportName ? reportName : "";
    p.Type = static_cast<uint16_t>(type);
    p.Kind = static_cast<uint16_t>(kind);
    p.Linked = linked != 0;
    if (defaultValue) p.Default = defaultValue;
    // NULL and "" both give no current values. Each line is parsed as the parameter's type, and a
    // line that does not parse is dropped: "12.5\nx\n3" for a number gives two values.
    std::string values = currentValues ? currentValues : "";
    std::istringstream in(values);
    std::string line;
    while (!values.empty() && std::getline(in, line)) {
        REValueInfo v;
        if (Parse(line.c_str(), p.Type, v)) p.Values.push_back(v);
    }
    S().Params.push_back(p);
}

REC_API void RecSetSQL(const char* sql)
{
    LOCK;
    // NULL forgets the query, so REGetSQLQuery then fails with RE_ERR_NOSQL.
    if (sql) S().Sql = sql;
    else S().Sql.reset();
}

REC_API void RecSetSummary(const char* title, const char* subject, const char* author, const char* keywords,
                           const char* comments)
{
    LOCK;
    RESummaryInfo& i = S().Summary;
    // Each text is cut to the size of its field.
    Copy(i.Title, sizeof i.Title, title);
    Copy(i.Subject, sizeof i.Subject, subject);
    Copy(i.Author, sizeof i.Author, author);
    Copy(i.Keywords, sizeof i.Keywords, keywords);
    Copy(i.Comments, sizeof i.Comments, comments);
}

REC_API void RecSetLogon(const char* server, const char* database, const char* user, const char* password)
{
    LOCK;
    RELogOnInfo& l = S().Logon;
    Copy(l.ServerName, sizeof l.ServerName, server);
    Copy(l.DatabaseName, sizeof l.DatabaseName, database);
    Copy(l.UserID, sizeof l.UserID, user);
    // Each job copies this logon when it opens, so it has to be set before the binding opens its
    // job.
    Copy(l.Password, sizeof l.Password, password);
}

REC_API void RecSetCopies(int copies) { LOCK; S().Copies = static_cast<uint16_t>(copies); }

REC_API void RecSetReadiness(int kind, double value)
{
    LOCK;
    S().ReadinessKind = kind;
    S().ReadinessValue = value;
}

REC_API void RecFail(const char* function, int code, const char* text, int skip, int times)
{
    LOCK;
    // A null text is stored as empty.
    S().Failures.push_back({function, code, text ? text : "", skip, times});
}

REC_API const char* RecLog(void)
{
    LOCK;
    // Copies the log into Returned, so the pointer outlives the lock until the next RecLog or
    // RecParamValues call.
    S().Returned = S().Log;
    return S().Returned.c_str();
}

REC_API void RecClearLog(void) { LOCK; S().Log.clear(); }
REC_API int RecEngineOpenCount(void) { LOCK; return S().EngineOpen; }
REC_API int RecOpenJobCount(void) { LOCK; return static_cast<int>(S().Jobs.size()); }

REC_API const char* RecParamValues(const char* name, const char* reportName)
{
    LOCK;
    // An unknown parameter gives an empty text, as does one with no values.
    S().Returned.clear();
    if (TParam* p = FindParam(name, reportName)) {
        for (size_t i = 0; i < p->Values.size(); ++i) {
            if (i) S().Returned += '\n';
            S().Returned += Format(p->Values[i]);
        }
    }
    return S().Returned.c_str();
}

// ---- Engine and jobs -------------------------------------------------------------------

RE_API RE_BOOL REOpenEngine(void)
{
    LOCK;
    Record("REOpenEngine()");
    // The injected failure is checked before counting, so a failed open leaves the count as it
    // was.
    if (Injected("REOpenEngine", 0)) return 0;
    ++S().EngineOpen;
    return 1;
}

RE_API void RECloseEngine(void)
{
    LOCK;
    Record("RECloseEngine()");
    // Only the close matching the last open drops every job. A close with nothing open only logs.
    if (S().EngineOpen > 0 && --S().EngineOpen == 0) S().Jobs.clear();
}

RE_API RE_BOOL RESetTempFilePath(const char* path)
{
    LOCK;
    Record("RESetTempFilePath(" + Q(path) + ")");
    return !Injected("RESetTempFilePath", 0);
}

RE_API RE_BOOL RESetQueryTimeout(int32_t seconds)
{
    LOCK;
    Record("RESetQueryTimeout(" + std::to_string(seconds) + ")");
    return !Injected("RESetQueryTimeout", 0);
}

RE_API RE_JOB REOpenPrintJob(const char* reportFilePath)
{
    LOCK;
    Record("REOpenPrintJob(" + Q(reportFilePath) + ")");
    if (Injected("REOpenPrintJob", 0)) return 0;
    // For example, without REOpenEngine this fails with RE_ERR_NOTOPEN on job 0 and returns 0.
    if (S().EngineOpen == 0) return Fail(0, RE_ERR_NOTOPEN, "the engine is not open");
    // access with R_OK only checks that the file can be read; its content is never looked at.
    if (reportFilePath == nullptr || access(reportFilePath, R_OK) != 0)
        return Fail(0, RE_ERR_FILEOPEN, std::string("cannot open ") + (reportFilePath ? reportFilePath : ""));
    RE_JOB h = S().NextJob++;
    TJob j;
    // A new job starts from the scripted logon, whatever other jobs have set.
    j.Logon = S().Logon;
    S().Jobs[h] = j;
    return h;
}

RE_API RE_BOOL REClosePrintJob(RE_JOB job)
{
    LOCK;
    Record("REClosePrintJob(" + std::to_string(job) + ")");
    if (Injected("REClosePrintJob", job)) return 0;
    if (!Job(job)) return 0;
    // Erases the job and every job whose Parent is that job. erase returns the next iterator, so
    // the loop does not skip entries.
    for (auto it = S().Jobs.begin(); it != S().Jobs.end();)
        it = (it->first == job || it->second.Parent == job) ? S().Jobs.erase(it) : std::next(it);
    return 1;
}

RE_API RE_JOB REOpenSubreport(RE_JOB parentJob, const char* subreportName)
{
    LOCK;
    Record("REOpenSubreport(" + std::to_string(parentJob) + ", " + Q(subreportName) + ")");
    if (Injected("REOpenSubreport", parentJob)) return 0;
    if (!Job(parentJob)) return 0;
    // Takes the first subreport with the given name. Its job copies the scripted logon, not the
    // parent's current one.
    for (size_t i = 0; i < S().Subs.size(); ++i) {
        if (S().Subs[i].Name != subreportName) continue;
        RE_JOB h = S().NextJob++;
        TJob j;
        j.Sub = true;
        j.SubIndex = static_cast<int>(i);
        j.Parent = parentJob;
        j.Logon = S().Logon;
        S().Jobs[h] = j;
        return h;
    }
    // No subreport by that name gives RE_ERR_BADINDEX on the parent and returns 0.
    return Fail(parentJob, RE_ERR_BADINDEX, "no subreport " + std::string(subreportName));
}

RE_API RE_BOOL RECloseSubreport(RE_JOB subreportJob)
{
    LOCK;
    Record("RECloseSubreport(" + std::to_string(subreportJob) + ")");
    if (Injected("RECloseSubreport", subreportJob)) return 0;
    if (!Job(subreportJob)) return 0;
    // Closing a subreport leaves its parent open.
    S().Jobs.erase(subreportJob);
    return 1;
}

RE_API RE_BOOL REEnableProgressDialog(RE_JOB job, RE_BOOL enable)
{
    LOCK;
    Record("REEnableProgressDialog(" + std::to_string(job) + ", " + B(enable) + ")");
    if (Injected("REEnableProgressDialog", job)) return 0;
    return Job(job) != nullptr;
}

// ---- Errors and texts ------------------------------------------------------------------

RE_API int16_t REGetErrorCode(RE_JOB job)
{
    LOCK;
    Record("REGetErrorCode(" + std::to_string(job) + ")");
    // Job 0 reads the engine-wide code and an unknown job answers -1. Injected failures never
    // apply to this call.
    if (job == 0) return S().Code0;
    auto it = S().Jobs.find(job);
    return it == S().Jobs.end() ? -1 : it->second.Code;
}

RE_API RE_BOOL REGetErrorText(RE_JOB job, RE_HANDLE* textHandle, int32_t* textLength)
{
    LOCK;
    Record("REGetErrorText(" + std::to_string(job) + ")");
    std::string text;
    if (job == 0) {
        text = S().Text0;
    } else {
        auto it = S().Jobs.find(job);
        // Unlike a known job, an unknown one gets no handle and no error text.
        if (it == S().Jobs.end()) return 0;
        text = it->second.Text;
    }
    *textHandle = NewHandle(text);
    *textLength = static_cast<int32_t>(text.size());
    // The length excludes the NUL, so a reader needs length + 1 bytes: "abc" read into 3 bytes
    // gives "ab".
    return 1;
}

RE_API RE_BOOL REGetHandleString(RE_HANDLE textHandle, char* buffer, int32_t bufferSize)
{
    LOCK;
    Record("REGetHandleString(" + std::to_string(textHandle) + ", " + std::to_string(bufferSize) + ")");
    auto it = S().Handles.find(textHandle);
    // A handle can be read once. A failed read leaves it in place for another try.
    if (it == S().Handles.end() || buffer == nullptr || bufferSize <= 0) return 0;
    Copy(buffer, static_cast<size_t>(bufferSize), it->second);
    S().Handles.erase(it);
    return 1;
}

// ---- Tables and logon ----------------------------------------------------------------

RE_API int16_t REGetNTables(RE_JOB job)
{
    LOCK;
    Record("REGetNTables(" + std::to_string(job) + ")");
    if (Injected("REGetNTables", job)) return -1;
    TJob* j = Job(job);
    if (!j) return -1;
    // A subreport job answers its own scripted table count.
    return static_cast<int16_t>(j->Sub ? S().Subs[static_cast<size_t>(j->SubIndex)].Tables : S().Tables);
}

RE_API RE_BOOL REGetNthTableLogOnInfo(RE_JOB job, int16_t tableN, RELogOnInfo* info)
{
    LOCK;
    Record("REGetNthTableLogOnInfo(" + std::to_string(job) + ", " + std::to_string(tableN) + ")");
    if (Injected("REGetNthTableLogOnInfo", job)) return 0;
    TJob* j = Job(job);
    if (!j) return 0;
    int tables = j->Sub ? S().Subs[static_cast<size_t>(j->SubIndex)].Tables : S().Tables;
    // The index is checked before the struct size, so a bad index reports RE_ERR_BADINDEX even
    // when the size is also wrong.
    if (tableN < 0 || tableN >= tables) return Fail(job, RE_ERR_BADINDEX, "no table " + std::to_string(tableN));
    if (info == nullptr || info->StructSize != sizeof(RELogOnInfo))
        return Fail(job, RE_ERR_BADSTRUCTSIZE, "RELogOnInfo");
    *info = j->Logon;
    // A scripted logon starts zeroed, size included, so the caller's size is written back after
    // the copy.
    info->StructSize = sizeof(RELogOnInfo);
    return 1;
}

RE_API RE_BOOL RESetNthTableLogOnInfo(RE_JOB job, int16_t tableN, const RELogOnInfo* info, RE_BOOL propagate)
{
    LOCK;
    // The password is logged as given, so a test can check what the binding passed.
    Record("RESetNthTableLogOnInfo(" + std::to_string(job) + ", " + std::to_string(tableN) +
           ", server=" + Q(info->ServerName) + ", database=" + Q(info->DatabaseName) + ", user=" +
           Q(info->UserID) + ", password=" + Q(info->Password) + ", " + B(propagate) + ")");
    if (Injected("RESetNthTableLogOnInfo", job)) return 0;
    TJob* j = Job(job);
    if (!j) return 0;
    // The table index is not checked and all tables of a job share one logon, so the last call
    // wins. The propagate flag is only logged.
    if (info->StructSize != sizeof(RELogOnInfo)) return Fail(job, RE_ERR_BADSTRUCTSIZE, "RELogOnInfo");
    j->Logon = *info;
    return 1;
}

// ---- Sections and subreports -----------------------------------------------------------

namespace {
// The three section codes that every job reports, in this order. A subreport counts in a section
// only if its scripted code equals that section's code.
const int16_t kSections[] = {1000, 4000, 8000};
}

RE_API int16_t REGetNSections(RE_JOB job)
{
    LOCK;
    Record("REGetNSections(" + std::to_string(job) + ")");
    if (Injected("REGetNSections", job)) return -1;
    return Job(job) ? 3 : -1;
}

RE_API int16_t REGetSectionCode(RE_JOB job, int16_t sectionN)
{
    LOCK;
    Record("REGetSectionCode(" + std::to_string(job) + ", " + std::to_string(sectionN) + ")");
    if (!Job(job)) return 0;
    // An index outside 0..2 records the error and returns 0.
    if (sectionN < 0 || sectionN > 2) return static_cast<int16_t>(Fail(job, RE_ERR_BADINDEX, "section"));
    return kSections[sectionN];
}

RE_API int16_t REGetNSubreportsInSection(RE_JOB job, int16_t sectionCode)
{
    LOCK;
    Record("REGetNSubreportsInSection(" + std::to_string(job) + ", " + std::to_string(sectionCode) + ")");
    TJob* j = Job(job);
    if (!j) return -1;
    // A subreport job reports no nested subreports.
    if (j->Sub) return 0;
    int16_t n = 0;
    for (const TSub& s : S().Subs) n = static_cast<int16_t>(n + (s.Section == sectionCode));
    return n;
}

RE_API uint32_t REGetNthSubreportInSection(RE_JOB job, int16_t sectionCode, int16_t subreportN)
{
    LOCK;
    Record("REGetNthSubreportInSection(" + std::to_string(job) + ", " + std::to_string(sectionCode) + ", " +
           std::to_string(subreportN) + ")");
    if (!Job(job)) return 0;
    int n = 0;
    for (size_t i = 0; i < S().Subs.size(); ++i)
        if (S().Subs[i].Section == sectionCode && n++ == subreportN) return static_cast<uint32_t>(100 + i);
    return static_cast<uint32_t>(Fail(job, RE_ERR_BADINDEX, "subreport"));
}

RE_API RE_BOOL REGetSubreportInfo(RE_JOB job, uint32_t subreportHandle, RESubreportInfo* info)
{
    LOCK;
    Record("REGetSubreportInfo(" + std::to_string(job) + ", " + std::to_string(subreportHandle) + ")");
    if (!Job(job)) return 0;
    // Unsigned arithmetic wraps a handle below 100 to a huge index, which fails the range check
    // like one past the end.
    size_t i = subreportHandle - 100;
    if (i >= S().Subs.size()) return Fail(job, RE_ERR_BADINDEX, "subreport handle");
    if (info->StructSize != sizeof(RESubreportInfo)) return Fail(job, RE_ERR_BADSTRUCTSIZE, "RESubreportInfo");
    Copy(info->Name, sizeof info->Name, S().Subs[i].Name);
    // No links are scripted.
    info->NLinks = 0;
    return 1;
}

// ---- Parameters ------------------------------------------------------------------------

RE_API int16_t REGetNParameterFields(RE_JOB job)
{
    LOCK;
    Record("REGetNParameterFields(" + std::to_string(job) + ")");
    if (Injected("REGetNParameterFields", job)) return -1;
    TJob* j = Job(job);
    return j ? static_cast<int16_t>(Visible(*j).size()) : -1;
}

RE_API RE_BOOL REGetNthParameterField(RE_JOB job, int16_t parameterN, REParameterFieldInfo* info)
{
    LOCK;
    Record("REGetNthParameterField(" + std::to_string(job) + ", " + std::to_string(parameterN) + ")");
    if (Injected("REGetNthParameterField", job)) return 0;
    TJob* j = Job(job);
    if (!j) return 0;
    std::vector<TParam*> ps = Visible(*j);
    if (parameterN < 0 || static_cast<size_t>(parameterN) >= ps.size())
        return Fail(job, RE_ERR_BADINDEX, "no parameter " + std::to_string(parameterN));
    // The struct size is checked only after the index.
    if (info->StructSize != sizeof(REParameterFieldInfo)) return Fail(job, RE_ERR_BADSTRUCTSIZE, "REParameterFieldInfo");
    const TParam& p = *ps[static_cast<size_t>(parameterN)];
    *info = REParameterFieldInfo{};
    info->StructSize = sizeof(REParameterFieldInfo);
    info->ValueType = p.Type;
    info->DiscreteOrRangeKind = p.Kind;
    // Every parameter claims multiple values. Only its first current value is shown, formatted as
    // the log formats it.
    info->AllowMultipleValues = 1;
    info->DefaultValueSet = p.Default.has_value();
    info->CurrentValueSet = !p.Values.empty();
    info->IsLinked = p.Linked;
    Copy(info->Name, sizeof info->Name, p.Name);
    Copy(info->ReportName, sizeof info->ReportName, p.Report);
    // The prompt is always "Enter " followed by the name.
    Copy(info->Prompt, sizeof info->Prompt, "Enter " + p.Name);
    if (p.Default) Copy(info->DefaultValue, sizeof info->DefaultValue, *p.Default);
    if (!p.Values.empty()) Copy(info->CurrentValue, sizeof info->CurrentValue, Format(p.Values[0]));
    return 1;
}

RE_API RE_BOOL RESetNthParameterField(RE_JOB job, int16_t parameterN, const REParameterFieldInfo* info)
{
    LOCK;
    Record("RESetNthParameterField(" + std::to_string(job) + ", " + std::to_string(parameterN) + ", " +
           Q(info->Name) + ", current=" + Q(info->CurrentValue) + ", set=" + std::to_string(info->CurrentValueSet) +
           ")");
    if (Injected("RESetNthParameterField", job)) return 0;
    TJob* j = Job(job);
    if (!j) return 0;
    std::vector<TParam*> ps = Visible(*j);
    if (parameterN < 0 || static_cast<size_t>(parameterN) >= ps.size()) return Fail(job, RE_ERR_BADINDEX, "parameter");
    TParam& p = *ps[static_cast<size_t>(parameterN)];
    // Values are cleared before the new one is parsed. A set with CurrentValueSet 0, or with a
    // text that fails to parse, leaves the parameter with no values.
    p.Values.clear();
    if (info->CurrentValueSet) {
        REValueInfo v;
        if (!Parse(info->CurrentValue, p.Type, v)) return Fail(job, RE_ERR_PARAMTYPE, "bad value text");
        p.Values.push_back(v);
    }
    return 1;
}

RE_API int16_t REGetNthParameterType(RE_JOB job, int16_t parameterN)
{
    LOCK;
    Record("REGetNthParameterType(" + std::to_string(job) + ", " + std::to_string(parameterN) + ")");
    if (Injected("REGetNthParameterType", job)) return -1;
    // Every parameter answers as a report parameter.
    return Job(job) ? RE_PT_REPORTPARAMETER : -1;
}

RE_API RE_BOOL REConvertPFInfoToVInfo(const char* value, uint16_t valueType, REValueInfo* valueInfo)
{
    LOCK;
    Record("REConvertPFInfoToVInfo(" + Q(value) + ", " + TypeName(valueType) + ")");
    // Conversions have no job, so their errors go to the engine-wide slot.
    if (Injected("REConvertPFInfoToVInfo", 0)) return 0;
    if (valueInfo->StructSize != sizeof(REValueInfo)) return Fail(0, RE_ERR_BADSTRUCTSIZE, "REValueInfo");
    // For example, "12.5x" as a number fails here with RE_ERR_BADARGUMENT.
    if (!Parse(value, valueType, *valueInfo)) return Fail(0, RE_ERR_BADARGUMENT, "bad value text");
    return 1;
}

RE_API RE_BOOL REConvertVInfoToPFInfo(const REValueInfo* valueInfo, uint16_t* valueType, char* value)
{
    LOCK;
    Record("REConvertVInfoToPFInfo(" + Logged(*valueInfo) + ")");
    if (Injected("REConvertVInfoToPFInfo", 0)) return 0;
    if (valueInfo->StructSize != sizeof(REValueInfo)) return Fail(0, RE_ERR_BADSTRUCTSIZE, "REValueInfo");
    *valueType = valueInfo->ValueType;
    // The caller's buffer is taken to hold RE_VALUE_LEN bytes.
    Copy(value, RE_VALUE_LEN, Format(*valueInfo));
    return 1;
}

RE_API RE_BOOL REGetParameterMinMaxValue(RE_JOB job, const char* name, const char* reportName,
                                         REValueInfo* minValue, REValueInfo* maxValue)
{
    LOCK;
    Record("REGetParameterMinMaxValue(" + std::to_string(job) + ", " + Q(name) + ", " + Q(reportName) + ")");
    if (Injected("REGetParameterMinMaxValue", job)) return 0;
    if (!Job(job)) return 0;
    if (!FindParam(name, reportName)) return Fail(job, RE_ERR_PARAMUNKNOWN, "no parameter " + std::string(name));
    // Only the value types are written; the rest of both structs stays as the caller passed it.
    minValue->ValueType = maxValue->ValueType = FindParam(name, reportName)->Type;
    return 1;
}

RE_API RE_BOOL REGetParameterValueInfo(RE_JOB job, const char* name, const char* reportName,
                                       REParameterValueInfo* info)
{
    LOCK;
    Record("REGetParameterValueInfo(" + std::to_string(job) + ", " + Q(name) + ", " + Q(reportName) + ")");
    if (Injected("REGetParameterValueInfo", job)) return 0;
    if (!Job(job)) return 0;
    TParam* p = FindParam(name, reportName);
    if (!p) return Fail(job, RE_ERR_PARAMUNKNOWN, "no parameter");
    if (info->StructSize != sizeof(REParameterValueInfo)) return Fail(job, RE_ERR_BADSTRUCTSIZE, "REParameterValueInfo");
    // The kind comes from the script; multiple values are always allowed and no limits are
    // declared.
    info->DiscreteOrRangeKind = p->Kind;
    info->AllowMultipleValues = 1;
    info->HasLimits = 0;
    return 1;
}

RE_API RE_BOOL REGetParameterBrowseField(RE_JOB job, const char* name, const char* reportName, char* tableAndField,
                                         int32_t bufferSize)
{
    LOCK;
    Record("REGetParameterBrowseField(" + std::to_string(job) + ", " + Q(name) + ", " + Q(reportName) + ")");
    if (Injected("REGetParameterBrowseField", job)) return 0;
    if (!Job(job)) return 0;
    // A non-empty buffer always gets an empty field.
    if (bufferSize > 0) tableAndField[0] = 0;
    return FindParam(name, reportName) ? 1 : Fail(job, RE_ERR_PARAMUNKNOWN, "no parameter");
}

RE_API int16_t REGetNParameterCurrentValues(RE_JOB job, const char* name, const char* reportName)
{
    LOCK;
    Record("REGetNParameterCurrentValues(" + std::to_string(job) + ", " + Q(name) + ", " + Q(reportName) + ")");
    if (Injected("REGetNParameterCurrentValues", job)) return -1;
    if (!Job(job)) return -1;
    TParam* p = FindParam(name, reportName);
    // Fail returns 0, and subtracting 1 gives the -1 that marks an error for a count.
    if (!p) return static_cast<int16_t>(Fail(job, RE_ERR_PARAMUNKNOWN, "no parameter") - 1);
    // A linked parameter has no current values of its own, so counting them is an error.
    if (p->Linked) return static_cast<int16_t>(Fail(job, RE_ERR_NOTCURRENTVALUES, "linked parameter") - 1);
    return static_cast<int16_t>(p->Values.size());
}

RE_API RE_BOOL REGetNthParameterCurrentValue(RE_JOB job, const char* name, const char* reportName, int16_t valueN,
                                             REValueInfo* value)
{
    LOCK;
    Record("REGetNthParameterCurrentValue(" + std::to_string(job) + ", " + Q(name) + ", " + Q(reportName) + ", " +
           std::to_string(valueN) + ")");
    if (Injected("REGetNthParameterCurrentValue", job)) return 0;
    if (!Job(job)) return 0;
    TParam* p = FindParam(name, reportName);
    if (!p) return Fail(job, RE_ERR_PARAMUNKNOWN, "no parameter");
    // An index outside the current values gives RE_ERR_BADINDEX.
    if (valueN < 0 || static_cast<size_t>(valueN) >= p->Values.size()) return Fail(job, RE_ERR_BADINDEX, "value");
    *value = p->Values[static_cast<size_t>(valueN)];
    return 1;
}

RE_API RE_BOOL REAddParameterCurrentValue(RE_JOB job, const char* name, const char* reportName,
                                          const REValueInfo* value)
{
    LOCK;
    Record("REAddParameterCurrentValue(" + std::to_string(job) + ", " + Q(name) + ", " + Q(reportName) + ", " +
           Logged(*value) + ")");
    if (Injected("REAddParameterCurrentValue", job)) return 0;
    if (!Job(job)) return 0;
    TParam* p = FindParam(name, reportName);
    if (!p) return Fail(job, RE_ERR_PARAMUNKNOWN, "no parameter");
    if (p->Linked) return Fail(job, RE_ERR_NOTCURRENTVALUES, "linked parameter");
    if (value->StructSize != sizeof(REValueInfo)) return Fail(job, RE_ERR_BADSTRUCTSIZE, "REValueInfo");
    // The value type must equal the parameter's exactly, so a Number value for a Currency
    // parameter fails.
    if (value->ValueType != p->Type) return Fail(job, RE_ERR_PARAMTYPE, "value type");
    p->Values.push_back(*value);
    return 1;
}

RE_API RE_BOOL REClearParameterCurrentValuesAndRanges(RE_JOB job, const char* name, const char* reportName)
{
    LOCK;
    Record("REClearParameterCurrentValuesAndRanges(" + std::to_string(job) + ", " + Q(name) + ", " +
           Q(reportName) + ")");
    if (Injected("REClearParameterCurrentValuesAndRanges", job)) return 0;
    if (!Job(job)) return 0;
    TParam* p = FindParam(name, reportName);
    if (!p) return Fail(job, RE_ERR_PARAMUNKNOWN, "no parameter");
    if (p->Linked) return Fail(job, RE_ERR_NOTCURRENTVALUES, "linked parameter");
    p->Values.clear();
    return 1;
}

RE_API RE_BOOL REGetAllowPromptDialog(RE_JOB job)
{
    LOCK;
    Record("REGetAllowPromptDialog(" + std::to_string(job) + ")");
    TJob* j = Job(job);
    // A new job allows the prompt. An unknown job answers false.
    return j && j->AllowPrompt;
}

RE_API RE_BOOL RESetAllowPromptDialog(RE_JOB job, RE_BOOL allow)
{
    LOCK;
    Record("RESetAllowPromptDialog(" + std::to_string(job) + ", " + B(allow) + ")");
    if (Injected("RESetAllowPromptDialog", job)) return 0;
    TJob* j = Job(job);
    if (!j) return 0;
    j->AllowPrompt = allow != 0;
    return 1;
}

// ---- Query and summary ------------------------------------------------------------------

RE_API RE_BOOL REGetSQLQuery(RE_JOB job, RE_HANDLE* textHandle, int32_t* textLength)
{
    LOCK;
    Record("REGetSQLQuery(" + std::to_string(job) + ")");
    if (Injected("REGetSQLQuery", job)) return 0;
    if (!Job(job)) return 0;
    // With no scripted query this fails with RE_ERR_NOSQL. Otherwise the text comes back through a
    // handle read with REGetHandleString.
    if (!S().Sql) return Fail(job, RE_ERR_NOSQL, "the report has no query");
    *textHandle = NewHandle(*S().Sql);
    *textLength = static_cast<int32_t>(S().Sql->size());
    return 1;
}

RE_API RE_BOOL REGetReportSummaryInfo(RE_JOB job, RESummaryInfo* info)
{
    LOCK;
    Record("REGetReportSummaryInfo(" + std::to_string(job) + ")");
    if (Injected("REGetReportSummaryInfo", job)) return 0;
    if (!Job(job)) return 0;
    if (info->StructSize != sizeof(RESummaryInfo)) return Fail(job, RE_ERR_BADSTRUCTSIZE, "RESummaryInfo");
    *info = S().Summary;
    // The scripted summary starts zeroed, so the caller's size is written back after the copy.
    info->StructSize = sizeof(RESummaryInfo);
    return 1;
}

// ---- Printer and output ---------------------------------------------------------------------

RE_API RE_BOOL RESelectPrinter(RE_JOB job, const char* driverName, const char* printerName, const char* portName,
                               const REDeviceSettings* settings)
{
    LOCK;
    // NULL settings are logged as such and accepted, while given settings must carry their size.
    // The driver, printer and port names are only logged.
    std::string s = settings ? "orientation=" + std::to_string(settings->Orientation) + ", paper=" +
                                   Q(settings->PaperName)
                             : std::string("settings=NULL");
    Record("RESelectPrinter(" + std::to_string(job) + ", " + Q(driverName) + ", " + Q(printerName) + ", " +
           Q(portName) + ", " + s + ")");
    if (Injected("RESelectPrinter", job)) return 0;
    // The struct size is checked before the job, so a bad size fails even on an unknown job.
    if (settings && settings->StructSize != sizeof(REDeviceSettings))
        return Fail(job, RE_ERR_BADSTRUCTSIZE, "REDeviceSettings");
    return Job(job) != nullptr;
}

RE_API RE_BOOL REGetPrintOptions(RE_JOB job, REPrintOptions* options)
{
    LOCK;
    Record("REGetPrintOptions(" + std::to_string(job) + ")");
    if (Injected("REGetPrintOptions", job)) return 0;
    if (!Job(job)) return 0;
    if (options->StructSize != sizeof(REPrintOptions)) return Fail(job, RE_ERR_BADSTRUCTSIZE, "REPrintOptions");
    // Only the copy count is filled in; other fields stay as passed.
    options->nReportCopies = S().Copies;
    return 1;
}

RE_API RE_BOOL RESetPrintOptions(RE_JOB job, const REPrintOptions* options)
{
    LOCK;
    Record("RESetPrintOptions(" + std::to_string(job) + ", copies=" + std::to_string(options->nReportCopies) + ")");
    if (Injected("RESetPrintOptions", job)) return 0;
    if (!Job(job)) return 0;
    // The count is script-wide, so every job reads it back afterwards, not only this one.
    S().Copies = options->nReportCopies;
    return 1;
}

RE_API RE_BOOL REOutputToPrinter(RE_JOB job, int16_t copies)
{
    LOCK;
    Record("REOutputToPrinter(" + std::to_string(job) + ", " + std::to_string(copies) + ")");
    if (Injected("REOutputToPrinter", job)) return 0;
    TJob* j = Job(job);
    if (!j) return 0;
    // Printing only marks the output. The copies argument is only logged.
    j->Output = 1;
    return 1;
}

RE_API RE_BOOL REOutputToWindow(RE_JOB job, const char* title)
{
    LOCK;
    Record("REOutputToWindow(" + std::to_string(job) + ", " + Q(title) + ")");
    if (Injected("REOutputToWindow", job)) return 0;
    TJob* j = Job(job);
    if (!j) return 0;
    j->Output = 3;
    return 1;
}

namespace {

// Renders the format options for the log by format name. size=1 means the caller set StructSize to
// that struct's size, and 0 means it did not.
std::string FormatOptions(const REExportOptions& o)
{
    std::string f = o.FormatDLLName;
    // A null options pointer is caught here, before any cast.
    if (o.FormatOptions == nullptr) return "options=NULL";
    char buf[RE_PATH_LEN + 512];
    if (f == RE_FMT_PDF) {
        auto* p = static_cast<const REPdfOptions*>(o.FormatOptions);
        // std::string compares with the C string by content, not by pointer.
        std::snprintf(buf, sizeof buf, "pdf(size=%d, range=%d)", p->StructSize == sizeof *p, p->UsePageRange);
    } else if (f == RE_FMT_XLS) {
        auto* p = static_cast<const REExcelOptions*>(o.FormatOptions);
        std::snprintf(buf, sizeof buf,
                      "xls(size=%d, widthType=%d, width=%g, functions=%d, breaks=%d, dateText=%d, range=%d, "
                      "headerFooter=%d, chop=%d)",
                      p->StructSize == sizeof *p, p->ColumnWidthType, p->ColumnWidthConstant, p->UseWorksheetFunctions,
                      p->CreatePageBreaks, p->ConvertDateToString, p->UsePageRange, p->ExportPageHeaderFooter,
                      p->ChopPageHeader);
    } else if (f == RE_FMT_HTML) {
        auto* p = static_cast<const REHtmlOptions*>(o.FormatOptions);
        std::snprintf(buf, sizeof buf, "html(size=%d, file=\"%s\", navigator=%d, pages=%d, range=%d)",
                      p->StructSize == sizeof *p, p->FileName, p->PageNavigator, p->SeparatePages, p->UsePageRange);
    } else if (f == RE_FMT_WORD) {
        auto* p = static_cast<const REWordOptions*>(o.FormatOptions);
        std::snprintf(buf, sizeof buf, "word(size=%d, range=%d)", p->StructSize == sizeof *p, p->UsePageRange);
    } else if (f == RE_FMT_SEPV) {
        auto* p = static_cast<const RESepValOptions*>(o.FormatOptions);
        std::snprintf(buf, sizeof buf, "sepv(size=%d, numbers=%d, dates=%d, quote=%c, separator=\"%s\")",
                      p->StructSize == sizeof *p, p->UseReportNumberFormat, p->UseReportDateFormat,
                      p->StringDelimiter, p->FieldDelimiter);
    } else if (f == RE_FMT_XML) {
        auto* p = static_cast<const REXmlOptions*>(o.FormatOptions);
        std::snprintf(buf, sizeof buf, "xml(size=%d, file=\"%s\", pages=%d)", p->StructSize == sizeof *p, p->FileName,
                      p->SeparatePages);
    } else {
        // An unrecognised format logs "options=?". REExportTo alone decides whether the format is
        // allowed, and RTF and text pass there but log this way.
        return "options=?";
    }
    return buf;
}

}  // namespace

RE_API RE_BOOL REExportTo(RE_JOB job, const REExportOptions* options)
{
    LOCK;
    const REExportOptions& o = *options;
    const auto* disk = static_cast<const REDiskOptions*>(o.DestinationOptions);
    // Logged before any check, so even a rejected export shows its arguments. A missing disk
    // options struct logs file=NULL.
    Record("REExportTo(" + std::to_string(job) + ", " + Q(o.FormatDLLName) + ", " + std::to_string(o.FormatType) +
           ", " + FormatOptions(o) + ", " + Q(o.DestinationDLLName) + ", " + std::to_string(o.DestinationType) +
           ", file=" + (disk ? Q(disk->FileName) : "NULL") + ")");
    if (Injected("REExportTo", job)) return 0;
    TJob* j = Job(job);
    if (!j) return 0;
    // The struct size is checked only after the job.
    if (o.StructSize != sizeof(REExportOptions)) return Fail(job, RE_ERR_BADSTRUCTSIZE, "REExportOptions");
    static const char* formats[] = {RE_FMT_PDF, RE_FMT_XLS, RE_FMT_HTML, RE_FMT_WORD,
                                    RE_FMT_RTF, RE_FMT_SEPV, RE_FMT_TEXT, RE_FMT_XML};
    bool known = false;
    // The format name must be one of these eight.
    for (const char* f : formats) known = known || std::strcmp(f, o.FormatDLLName) == 0;
    if (!known) return Fail(job, RE_ERR_EXPORTFORMAT, "unknown export format \"" + std::string(o.FormatDLLName) + "\"");
    // Only the disk destination with a non-empty file name is accepted.
    if (std::strcmp(o.DestinationDLLName, RE_DEST_DISK) != 0 || disk == nullptr || disk->FileName[0] == 0)
        return Fail(job, RE_ERR_EXPORTDEST, "unknown export destination or no file name");
    // Choosing export replaces any earlier printer or window choice. The file is only written at
    // REStartPrintJob.
    j->Output = 2;
    j->ExportFile = disk->FileName;
    j->ExportFormat = o.FormatDLLName;
    j->ExportType = o.FormatType;
    return 1;
}

RE_API RE_BOOL REStartPrintJob(RE_JOB job, RE_BOOL waitUntilDone)
{
    LOCK;
    Record("REStartPrintJob(" + std::to_string(job) + ", " + B(waitUntilDone) + ")");
    if (Injected("REStartPrintJob", job)) return 0;
    TJob* j = Job(job);
    if (!j) return 0;
    // A job needs an output chosen first. A job opened and started at once fails with
    // RE_ERR_NOOUTPUT.
    if (j->Output == 0) return Fail(job, RE_ERR_NOOUTPUT, "no output chosen");
    if (j->Output == 2) {
        // The export file is truncated and gets one line naming the format and type. A folder that
        // does not exist makes the write fail with RE_ERR_EXPORTWRITE. Printer and window outputs
        // succeed without writing anything.
        std::ofstream out(j->ExportFile, std::ios::trunc);
        out << "recorded export " << j->ExportFormat << " type " << j->ExportType << "\n";
        if (!out) return Fail(job, RE_ERR_EXPORTWRITE, "cannot write " + j->ExportFile);
    }
    return 1;
}

// An engine from before the readiness query is built without it
// (REC_NO_READINESS), so that callers can be tested against one.
#ifndef REC_NO_READINESS
RE_API RE_BOOL REGetDataReadiness(RE_JOB job, int32_t* kind, double* value)
{
    LOCK;
    Record("REGetDataReadiness(" + std::to_string(job) + ")");
    if (Injected("REGetDataReadiness", job)) return 0;
    // Answers the scripted kind and value, which are RE_READINESS_NONE and 0 until RecSetReadiness
    // is called.
    if (!Job(job)) return 0;
    *kind = S().ReadinessKind;
    *value = S().ReadinessValue;
    return 1;
}
#endif
