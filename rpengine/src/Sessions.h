// The state behind the "RE" functions: per-thread sessions, the job table,
// and Guard / WithJob, which keep a failure's code and text for the job.
//
// State: a process-wide job table (handle -> job) behind one mutex, taken
// only to find, add or remove jobs; everything else is per thread (open
// count, job 0's error, text handles, temporary folder) or per job, and a
// job is used only by the thread that opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "DefinitionReader.h"
#include "Errors.h"
#include "ExportOptions.h"
#include "Value.h"
#include "platform/odbc/Odbc.h"
#include "rpeng.h"

namespace mv::rpe::api {

struct TLogonValues {
  std::string Server, Database, User, Password;
};

struct TParamState {
  bool Touched = false;       // the caller set or cleared the current values
  std::vector<TValue> Values;
};

enum class TOutputKind { None, Printer, Window, Export };

// An opened definition with everything the caller set on it; shared by the
// main job and its subreport jobs.
struct TReportState {
  std::shared_ptr<const TReportFile> File;
  std::vector<std::vector<TLogonValues>> Logons;  // per report (0 main), per table
  std::vector<std::vector<TParamState>> Params;   // per report, per parameter
  bool AllowPrompt = true;
  bool ProgressDialog = true;
  TOutputKind Output = TOutputKind::None;
  TExportSettings Export;
  std::string PrinterDriver, PrinterName, PrinterPort, PaperName;
  int Orientation = 0;
  int Copies = 1;
  std::string WindowTitle;
  REPrintOptions PrintOptions{sizeof(REPrintOptions), 0, 0, 1, 0};
  bool Running = false;
  // Data rows the last run read (RunReport's count); 0 after a run that
  // found no rows and was suppressed; -1 before any run and after a run
  // that failed otherwise.
  std::int64_t RowsRead = -1;
};

struct TJob {
  RE_JOB Handle = 0;
  std::thread::id Owner;
  std::shared_ptr<TReportState> State;
  int Report = 0;        // 0 main, k subreport k
  RE_JOB Parent = 0;     // subreport jobs: the main job
  int ErrorCode = 0;
  std::string ErrorText;

  const TReportDef& Def() const { return State->File->Report(Report); }
};

// Removes the jobs of thread `owner`: all of them, or with `only` that job
// and its subreport jobs.
void RemoveJobsOf(std::thread::id owner, RE_JOB only = 0);

struct TSession {
  int OpenCount = 0;
  int Job0Code = 0;
  std::string Job0Text;
  std::unordered_map<RE_HANDLE, std::string> Handles;
  RE_HANDLE NextHandle = 1;
  std::string TempPath;
  int QueryTimeout = mv::odbc::kDefaultQueryTimeout;  // seconds; 0: none

  // A thread that ends with the engine still open leaves no jobs behind.
  ~TSession();
};

// This thread's session.
extern thread_local TSession tSession;

// The job with `handle` if this thread opened it, else null.
std::shared_ptr<TJob> FindJob(RE_JOB handle);
// Gives the job a free handle and adds it to the table; throws ERpeError
// when all 32767 handles are taken.
RE_JOB AddJob(std::shared_ptr<TJob> job);
// Keeps the error of a call that has no job (job 0).
void SetJob0Error(int code, const std::string& text);
// A text handle for the caller to fetch `text` by (REGetHandleString).
RE_HANDLE NewHandle(std::string text);
// The folder for spool and temporary files: the one set by the caller, else
// TMPDIR, else /tmp.
std::string TempFolder();

// How messages name report `report` of `f`: "the report" or its subreport.
std::string ReportLabel(const TReportFile& f, int report);

// Runs f, turning every exception into the code and text kept for the job
// (or job 0). Returns whether f succeeded.
template <class F>
bool Guard(TJob* job, F&& f) {
  int code = 0;
  std::string text;
  try {
    f();
    return true;
  } catch (const ERpeError& e) {
    code = e.Code();
    text = e.what();
  } catch (const EDefinitionError& e) {
    code = RE_ERR_DEFINITION;
    text = e.what();
  } catch (const std::bad_alloc&) {
    code = RE_ERR_NOMEMORY;
    text = "the engine ran out of memory";
  } catch (const std::exception& e) {
    code = RE_ERR_INTERNAL;
    text = std::string("unexpected failure in the engine: ") + e.what();
  } catch (...) {
    code = RE_ERR_INTERNAL;
    text = "unexpected failure in the engine";
  }
  try {
    if (job) {
      job->ErrorCode = code;
      job->ErrorText = text;
    } else {
      SetJob0Error(code, text);
    }
  } catch (...) {
  }
  return false;
}

// Finds the caller's job and runs f on it; failures go to that job, or to
// job 0 when the engine is not open or the handle is not this thread's.
template <class F>
bool WithJob(RE_JOB handle, F&& f) {
  if (tSession.OpenCount <= 0) {
    return Guard(nullptr, [] { throw ERpeError(RE_ERR_NOTOPEN, "the engine is not open in this thread; call REOpenEngine first"); });
  }
  std::shared_ptr<TJob> job = FindJob(handle);
  if (!job) {
    return Guard(nullptr, [&] {
      throw ERpeError(RE_ERR_BADJOB, "no open print job of this thread has the handle " + std::to_string(handle));
    });
  }
  return Guard(job.get(), [&] { f(*job); });
}

}  // namespace mv::rpe::api
