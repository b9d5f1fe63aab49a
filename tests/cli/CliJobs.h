#pragma once
// The command line run as a function on the scratch folder of a job test
// (the real engine, the demo data source): what it printed and returned.
#include "cli/CommandLine.h"

#include "JobTestSupport.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace mv::cli::test {

class CliJobs : public mv::test::Jobs {
protected:
    struct TResult {
        std::optional<int> Code;
        std::string Out, Err;
    };
    TResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), "mvscheduler");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        std::ostringstream out, err;
        TResult r;
        r.Code = RunCommandLine(static_cast<int>(args.size()), argv.data(), FDir.Dir(), out, err);
        r.Out = out.str();
        r.Err = err.str();
        return r;
    }
};

}  // namespace mv::cli::test
