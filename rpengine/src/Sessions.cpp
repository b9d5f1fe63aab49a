/*
 * Keeps a process-wide table of print jobs, keyed by handle, and a per-thread session holding text
 * handles, job 0's error and the temporary folder. The table's mutex is taken only while a job is
 * found, added or removed. FindJob returns a job only to the thread recorded as its owner. When a
 * thread ends with its open count above zero, its session's destructor removes all of that
 * thread's jobs.
 */
#include "Sessions.h"

#include <cstdlib>
#include <mutex>

namespace mv::rpe::api {
namespace {

struct TJobTable {
  std::mutex Mutex;
  std::unordered_map<RE_JOB, std::shared_ptr<TJob>> Jobs;
  // The handle AddJob tries next; it cycles through 1..32767.
  int Next = 1;
};

TJobTable& Table() {
  // Never destroyed: threads may still close jobs while the process exits.
  static TJobTable* table = new TJobTable;
  return *table;
}

}  // namespace

void RemoveJobsOf(std::thread::id owner, RE_JOB only) {
  TJobTable& t = Table();
  std::lock_guard lock(t.Mutex);
  for (auto it = t.Jobs.begin(); it != t.Jobs.end();) {
    const TJob& j = *it->second;
    // With only 0, every job of the owner matches; otherwise the job itself and the jobs whose
    // Parent is it, that is, its subreport jobs.
    bool match = j.Owner == owner && (only == 0 || j.Handle == only || j.Parent == only);
    // erase returns the following element, so the iterator moves on exactly once per pass.
    it = match ? t.Jobs.erase(it) : std::next(it);
  }
}

TSession::~TSession() {
  if (OpenCount > 0) RemoveJobsOf(std::this_thread::get_id());
}

thread_local TSession tSession;

std::shared_ptr<TJob> FindJob(RE_JOB handle) {
  // AddJob hands out handles from 1, so zero and negative handles are rejected without taking the
  // lock.
  if (handle <= 0) return nullptr;
  TJobTable& t = Table();
  std::lock_guard lock(t.Mutex);
  auto it = t.Jobs.find(handle);
  // A job of another thread is reported as absent.
  if (it == t.Jobs.end() || it->second->Owner != std::this_thread::get_id()) return nullptr;
  return it->second;
}

RE_JOB AddJob(std::shared_ptr<TJob> job) {
  TJobTable& t = Table();
  std::lock_guard lock(t.Mutex);
  // There are 32767 tries, one for each handle. Next wraps from 32767 back to 1, so the search
  // fails only when every handle is taken.
  for (int tries = 0; tries < 32767; ++tries) {
    RE_JOB h = static_cast<RE_JOB>(t.Next);
    t.Next = t.Next >= 32767 ? 1 : t.Next + 1;
    if (!t.Jobs.count(h)) {
      job->Handle = h;
      t.Jobs.emplace(h, std::move(job));
      return h;
    }
  }
  throw ERpeError(RE_ERR_TOOMANYJOBS, "no print job handle is free: 32767 print jobs are open; close some");
}

void SetJob0Error(int code, const std::string& text) {
  tSession.Job0Code = code;
  tSession.Job0Text = text;
}

RE_HANDLE NewHandle(std::string text) {
  RE_HANDLE h = tSession.NextHandle++;
  // Handle 0 is skipped when the counter wraps.
  if (tSession.NextHandle == 0) tSession.NextHandle = 1;
  tSession.Handles[h] = std::move(text);
  return h;
}

std::string TempFolder() {
  if (!tSession.TempPath.empty()) return tSession.TempPath;
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return t && *t ? t : "/tmp";
}

std::string ReportLabel(const TReportFile& f, int report) {
  return report == 0 ? std::string("the report") : "subreport \"" + f.Report(report).Name + "\"";
}

}  // namespace mv::rpe::api
