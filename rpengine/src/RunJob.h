// Runs a job's report into its output: an export file, a printer or the
// preview's viewer.
#pragma once

#include "Runner.h"
#include "Sessions.h"

namespace mv::rpe::api {

// Throws ERpeError when the job is running already, has no output chosen,
// or the run, the printer or the viewer fails. Sets the job's RowsRead: the
// run's count when it succeeded, 0 when it failed with 505, else -1 (left
// as it was when the job was running already).
void Run(TJob& job);

// Asks the report's readiness query with the job's current values and the
// main report's logon (a subreport job asks its main report's). Kind None
// without asking when the report declares none. Throws ERpeError as
// QueryReadiness, and 653 for a parameter without a value.
TReadiness Readiness(TJob& job);

}  // namespace mv::rpe::api
