#pragma once
// The process-wide connection values: data source, user name and password.
// The main thread changes them at a login; report jobs take a copy when they
// start, under the lock, so a login never hands a job a torn set.

#include <mutex>
#include <string>

namespace mv {

struct TConnectionSettings {
    // The same default as the ODBC layer's (checked where both are seen).
    static constexpr int kDefaultQueryTimeout = 300;

    std::string DataSource;
    std::string UserName;
    std::string Password;  // in clear, in memory only; never put into a message
    // Seconds a query may wait for the database (0: no limit): the schedule
    // file's "Query Timeout" in "Database Settings".
    int QueryTimeout = kDefaultQueryTimeout;
};

class TConnectionValues {
public:
    TConnectionSettings Get() const {
        std::lock_guard lock(FLock);
        return FValues;
    }
    void Set(TConnectionSettings values) {
        std::lock_guard lock(FLock);
        FValues = std::move(values);
    }

private:
    mutable std::mutex FLock;
    TConnectionSettings FValues;
};

}  // namespace mv
