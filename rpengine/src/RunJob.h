// Runs a job's report into its output: an export file, a printer or the
// preview's viewer.
#pragma once

#include "Sessions.h"

namespace mv::rpe::api {

// Throws ERpeError when the job is running already, has no output chosen,
// or the run, the printer or the viewer fails. Sets the job's RowsRead: the
// run's count when it succeeded, 0 when it failed with 505, else -1 (left
// as it was when the job was running already).
void Run(TJob& job);

}  // namespace mv::rpe::api
