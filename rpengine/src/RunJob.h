// Runs a job's report into its output: an export file, a printer or the
// preview's viewer.
#pragma once

#include "Sessions.h"

namespace mv::rpe::api {

// Throws ERpeError when the job is running already, has no output chosen,
// or the run, the printer or the viewer fails.
void Run(TJob& job);

}  // namespace mv::rpe::api
