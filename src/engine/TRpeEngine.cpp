/*
 * Loads the report engine's shared library with dlopen and gives each engine function a method of
 * its own. Load replaces any library already loaded and records its path; Unload and the
 * destructor close it. Lookup resolves one name in the loaded library and raises ERpeError 100
 * when nothing is loaded or the name is missing, keeping the reason in FLastError. Has asks the
 * same question without raising. The wrappers at the end take their function types from the
 * declarations in rpeng.h.
 */
#include "engine/TRpeEngine.h"

#include "engine/ERpeError.h"

#include <filesystem>

#include <dlfcn.h>

namespace mv {

TRpeEngine::~TRpeEngine() { Unload(); }

bool TRpeEngine::Load(const std::string& path)
{
    // Unloading first keeps one handle at a time; after a failed load nothing is loaded and FPath
    // is empty.
    Unload();
    // Clears any pending dlerror, so the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves every undefined symbol now, so a library with a missing dependency fails
    // here rather than at a later call; RTLD_LOCAL keeps its symbols out of the global namespace
    // seen by later loads.
    FHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (FHandle == nullptr) {
        const char* err = dlerror();
        // dlerror can return null; a fixed text naming the path is kept instead.
        FLastError = err != nullptr ? err : "cannot load " + path;
        return false;
    }
    FPath = path;
    FLastError.clear();
    return true;
}

void TRpeEngine::Unload()
{
    // After dlclose, pointers obtained from dlsym on this handle can no longer be relied on.
    if (FHandle != nullptr) dlclose(FHandle);
    FHandle = nullptr;
    FPath.clear();
}

void* TRpeEngine::Lookup(const char* name)
{
    // The message names the loaded file without its folder, for example "/usr/lib/x.so" gives
    // "x.so"; with nothing loaded it names librpeng32.so.
    const std::string file =
        FPath.empty() ? std::string("librpeng32.so") : std::filesystem::path(FPath).filename().string();
    if (FHandle == nullptr) {
        FLastError = std::string(name) + ": the engine library is not loaded";
        throw ERpeError(100, "Error loading library: " + file + " - " + FLastError);
    }
    // Cleared again, so a null dlsym result is explained by this lookup's own error.
    dlerror();
    void* fn = dlsym(FHandle, name);
    // A symbol whose address is null counts as missing here.
    if (fn == nullptr) {
        const char* err = dlerror();
        FLastError = err != nullptr ? err : std::string(name) + ": not found";
        throw ERpeError(100, "Error loading library: " + file + " - " + FLastError);
    }
    return fn;
}

bool TRpeEngine::Has(const char* name)
{
    // Never raises and leaves FLastError alone. It gives false when nothing is loaded or the name
    // is absent, which lets a caller tell an engine that lacks a newer function from one whose
    // call fails.
    return FHandle != nullptr && dlsym(FHandle, name) != nullptr;
}

// One operation per engine function, each looked up at the moment of the call.
RE_BOOL TRpeEngine::OpenEngine() { return Call<decltype(::REOpenEngine)>("REOpenEngine"); }
// RECloseEngine returns nothing, so this wrapper forwards a void result; each wrapper's parameter
// and result types follow its declaration in rpeng.h.
void TRpeEngine::CloseEngine() { return Call<decltype(::RECloseEngine)>("RECloseEngine"); }
RE_BOOL TRpeEngine::SetTempFilePath(const char* path) { return Call<decltype(::RESetTempFilePath)>("RESetTempFilePath", path); }
RE_BOOL TRpeEngine::SetQueryTimeout(int32_t seconds) { return Call<decltype(::RESetQueryTimeout)>("RESetQueryTimeout", seconds); }
// The returned job handle is what every per-job call below takes; TRpe keeps such handles in
// FJobs, where 0 means not open.
RE_JOB TRpeEngine::OpenPrintJob(const char* reportFilePath) { return Call<decltype(::REOpenPrintJob)>("REOpenPrintJob", reportFilePath); }
RE_BOOL TRpeEngine::ClosePrintJob(RE_JOB job) { return Call<decltype(::REClosePrintJob)>("REClosePrintJob", job); }
// A subreport is opened by name from its parent's job and gets a job handle of its own.
RE_JOB TRpeEngine::OpenSubreport(RE_JOB parentJob, const char* subreportName) { return Call<decltype(::REOpenSubreport)>("REOpenSubreport", parentJob, subreportName); }
RE_BOOL TRpeEngine::CloseSubreport(RE_JOB subreportJob) { return Call<decltype(::RECloseSubreport)>("RECloseSubreport", subreportJob); }
RE_BOOL TRpeEngine::EnableProgressDialog(RE_JOB job, RE_BOOL enable) { return Call<decltype(::REEnableProgressDialog)>("REEnableProgressDialog", job, enable); }
// Reading an error takes three calls: the code, then a text handle and its length, then
// GetHandleString copying that text into a buffer of bufferSize.
int16_t TRpeEngine::GetErrorCode(RE_JOB job) { return Call<decltype(::REGetErrorCode)>("REGetErrorCode", job); }
RE_BOOL TRpeEngine::GetErrorText(RE_JOB job, RE_HANDLE* textHandle, int32_t* textLength) { return Call<decltype(::REGetErrorText)>("REGetErrorText", job, textHandle, textLength); }
RE_BOOL TRpeEngine::GetHandleString(RE_HANDLE textHandle, char* buffer, int32_t bufferSize) { return Call<decltype(::REGetHandleString)>("REGetHandleString", textHandle, buffer, bufferSize); }
// TRpeConnect treats a count below 0 as a failed call.
int16_t TRpeEngine::GetNTables(RE_JOB job) { return Call<decltype(::REGetNTables)>("REGetNTables", job); }
RE_BOOL TRpeEngine::GetNthTableLogOnInfo(RE_JOB job, int16_t tableN, RELogOnInfo* info) { return Call<decltype(::REGetNthTableLogOnInfo)>("REGetNthTableLogOnInfo", job, tableN, info); }
// TRpeConnect passes table 0 and 1 for propagate.
RE_BOOL TRpeEngine::SetNthTableLogOnInfo(RE_JOB job, int16_t tableN, const RELogOnInfo* info, RE_BOOL propagate) { return Call<decltype(::RESetNthTableLogOnInfo)>("RESetNthTableLogOnInfo", job, tableN, info, propagate); }
int16_t TRpeEngine::GetNSections(RE_JOB job) { return Call<decltype(::REGetNSections)>("REGetNSections", job); }
// Sections are walked by index; the code returned here, not the index, is what the subreport calls
// take.
int16_t TRpeEngine::GetSectionCode(RE_JOB job, int16_t sectionN) { return Call<decltype(::REGetSectionCode)>("REGetSectionCode", job, sectionN); }
int16_t TRpeEngine::GetNSubreportsInSection(RE_JOB job, int16_t sectionCode) { return Call<decltype(::REGetNSubreportsInSection)>("REGetNSubreportsInSection", job, sectionCode); }
// The uint32_t handle returned for a subreport in a section is what GetSubreportInfo takes.
uint32_t TRpeEngine::GetNthSubreportInSection(RE_JOB job, int16_t sectionCode, int16_t subreportN) { return Call<decltype(::REGetNthSubreportInSection)>("REGetNthSubreportInSection", job, sectionCode, subreportN); }
RE_BOOL TRpeEngine::GetSubreportInfo(RE_JOB job, uint32_t subreportHandle, RESubreportInfo* info) { return Call<decltype(::REGetSubreportInfo)>("REGetSubreportInfo", job, subreportHandle, info); }
int16_t TRpeEngine::GetNParameterFields(RE_JOB job) { return Call<decltype(::REGetNParameterFields)>("REGetNParameterFields", job); }
RE_BOOL TRpeEngine::GetNthParameterField(RE_JOB job, int16_t parameterN, REParameterFieldInfo* info) { return Call<decltype(::REGetNthParameterField)>("REGetNthParameterField", job, parameterN, info); }
RE_BOOL TRpeEngine::SetNthParameterField(RE_JOB job, int16_t parameterN, const REParameterFieldInfo* info) { return Call<decltype(::RESetNthParameterField)>("RESetNthParameterField", job, parameterN, info); }
int16_t TRpeEngine::GetNthParameterType(RE_JOB job, int16_t parameterN) { return Call<decltype(::REGetNthParameterType)>("REGetNthParameterType", job, parameterN); }
// These two convert between a parameter value held as text with a type number and the engine's
// REValueInfo.
RE_BOOL TRpeEngine::ConvertPFInfoToVInfo(const char* value, uint16_t valueType, REValueInfo* valueInfo) { return Call<decltype(::REConvertPFInfoToVInfo)>("REConvertPFInfoToVInfo", value, valueType, valueInfo); }
RE_BOOL TRpeEngine::ConvertVInfoToPFInfo(const REValueInfo* valueInfo, uint16_t* valueType, char* value) { return Call<decltype(::REConvertVInfoToPFInfo)>("REConvertVInfoToPFInfo", valueInfo, valueType, value); }
RE_BOOL TRpeEngine::GetParameterMinMaxValue(RE_JOB job, const char* name, const char* reportName, REValueInfo* minValue, REValueInfo* maxValue) { return Call<decltype(::REGetParameterMinMaxValue)>("REGetParameterMinMaxValue", job, name, reportName, minValue, maxValue); }
RE_BOOL TRpeEngine::GetParameterValueInfo(RE_JOB job, const char* name, const char* reportName, REParameterValueInfo* info) { return Call<decltype(::REGetParameterValueInfo)>("REGetParameterValueInfo", job, name, reportName, info); }
RE_BOOL TRpeEngine::GetParameterBrowseField(RE_JOB job, const char* name, const char* reportName, char* tableAndField, int32_t bufferSize) { return Call<decltype(::REGetParameterBrowseField)>("REGetParameterBrowseField", job, name, reportName, tableAndField, bufferSize); }
// Current values are addressed by parameter name and report name, not by parameter index.
int16_t TRpeEngine::GetNParameterCurrentValues(RE_JOB job, const char* name, const char* reportName) { return Call<decltype(::REGetNParameterCurrentValues)>("REGetNParameterCurrentValues", job, name, reportName); }
RE_BOOL TRpeEngine::GetNthParameterCurrentValue(RE_JOB job, const char* name, const char* reportName, int16_t valueN, REValueInfo* value) { return Call<decltype(::REGetNthParameterCurrentValue)>("REGetNthParameterCurrentValue", job, name, reportName, valueN, value); }
RE_BOOL TRpeEngine::AddParameterCurrentValue(RE_JOB job, const char* name, const char* reportName, const REValueInfo* value) { return Call<decltype(::REAddParameterCurrentValue)>("REAddParameterCurrentValue", job, name, reportName, value); }
RE_BOOL TRpeEngine::ClearParameterCurrentValuesAndRanges(RE_JOB job, const char* name, const char* reportName) { return Call<decltype(::REClearParameterCurrentValuesAndRanges)>("REClearParameterCurrentValuesAndRanges", job, name, reportName); }
RE_BOOL TRpeEngine::GetAllowPromptDialog(RE_JOB job) { return Call<decltype(::REGetAllowPromptDialog)>("REGetAllowPromptDialog", job); }
RE_BOOL TRpeEngine::SetAllowPromptDialog(RE_JOB job, RE_BOOL allow) { return Call<decltype(::RESetAllowPromptDialog)>("RESetAllowPromptDialog", job, allow); }
RE_BOOL TRpeEngine::GetSQLQuery(RE_JOB job, RE_HANDLE* textHandle, int32_t* textLength) { return Call<decltype(::REGetSQLQuery)>("REGetSQLQuery", job, textHandle, textLength); }
RE_BOOL TRpeEngine::GetReportSummaryInfo(RE_JOB job, RESummaryInfo* info) { return Call<decltype(::REGetReportSummaryInfo)>("REGetReportSummaryInfo", job, info); }
RE_BOOL TRpeEngine::SelectPrinter(RE_JOB job, const char* driverName, const char* printerName, const char* portName, const REDeviceSettings* settings) { return Call<decltype(::RESelectPrinter)>("RESelectPrinter", job, driverName, printerName, portName, settings); }
RE_BOOL TRpeEngine::GetPrintOptions(RE_JOB job, REPrintOptions* options) { return Call<decltype(::REGetPrintOptions)>("REGetPrintOptions", job, options); }
RE_BOOL TRpeEngine::SetPrintOptions(RE_JOB job, const REPrintOptions* options) { return Call<decltype(::RESetPrintOptions)>("RESetPrintOptions", job, options); }
RE_BOOL TRpeEngine::OutputToPrinter(RE_JOB job, int16_t copies) { return Call<decltype(::REOutputToPrinter)>("REOutputToPrinter", job, copies); }
RE_BOOL TRpeEngine::OutputToWindow(RE_JOB job, const char* title) { return Call<decltype(::REOutputToWindow)>("REOutputToWindow", job, title); }
RE_BOOL TRpeEngine::ExportTo(RE_JOB job, const REExportOptions* options) { return Call<decltype(::REExportTo)>("REExportTo", job, options); }
RE_BOOL TRpeEngine::StartPrintJob(RE_JOB job, RE_BOOL waitUntilDone) { return Call<decltype(::REStartPrintJob)>("REStartPrintJob", job, waitUntilDone); }
// REGetNRowsRead and REGetDataReadiness can be absent from a loaded engine (see TRpe.h); Has can
// be asked before calling them.
RE_BOOL TRpeEngine::GetNRowsRead(RE_JOB job, int64_t* rows) { return Call<decltype(::REGetNRowsRead)>("REGetNRowsRead", job, rows); }
// kind tells which meaning value carries; TRpe::DataReadiness reports the answer as
// TDataReadiness.
RE_BOOL TRpeEngine::GetDataReadiness(RE_JOB job, int32_t* kind, double* value) { return Call<decltype(::REGetDataReadiness)>("REGetDataReadiness", job, kind, value); }

}  // namespace mv
