/*
 * Sets the database logon of a report's tables from four stored fields. Each setter keeps its
 * value and, when a report is named and its file exists, opens the job and writes that one field
 * into table 0's logon info. The write goes to the current (sub)report only, or, with Propagate,
 * to the main report and every subreport that has tables. Turning Propagate on re-sends all four
 * stored values, so subreports opened since then get them too.
 */
#include "engine/TRpeConnect.h"

#include "engine/RpeValueText.h"
#include "engine/TRpe.h"

namespace mv {

namespace {

// Index 0 to 2 picks server, user and password; any other index picks the database name.
// ApplyToJob passes the TField cast to int.
char* FieldOf(RELogOnInfo& info, int field)
{
    switch (field) {
    case 0: return info.ServerName;
    case 1: return info.UserID;
    case 2: return info.Password;
    default: return info.DatabaseName;
    }
}

}  // namespace

void TRpeConnect::SetServerName(const std::string& value)
{
    // The value is stored even when no report can be opened, so a later SetPropagate(true) can
    // still send it.
    FServerName = value;
    Apply(TField::ServerName, value, "SetServerName");
}

void TRpeConnect::SetUserID(const std::string& value)
{
    FUserID = value;
    Apply(TField::UserID, value, "SetUserID");
}

void TRpeConnect::SetPassword(const std::string& value)
{
    FPassword = value;
    Apply(TField::Password, value, "SetPassword");
}

void TRpeConnect::SetDatabaseName(const std::string& value)
{
    FDatabaseName = value;
    Apply(TField::DatabaseName, value, "SetDatabaseName");
}

void TRpeConnect::SetPropagate(bool value)
{
    FPropagate = value;
    // When Propagate is off, or no openable report exists, only the flag changes; with it on, each
    // setter below opens the job and walks every subreport.
    if (!value || !FOwner.CanOpenJob()) return;
    SetServerName(FServerName);
    SetUserID(FUserID);
    SetPassword(FPassword);
    SetDatabaseName(FDatabaseName);
}

void TRpeConnect::Apply(TField field, const std::string& value, const char* operation)
{
    // Without a named report, or without its file, only the stored value changes.
    if (!FOwner.CanOpenJob()) return;
    FOwner.OpenPrintJob();
    const std::string op = std::string("Connect.") + operation;
    RE_JOB job = FOwner.CurrentJob();
    int16_t tables = FOwner.FEngine.GetNTables(job);
    // A negative table count is the engine's failure and raises; 0 is a report without tables,
    // which has no logon to write.
    FOwner.Check(tables >= 0, job, op + " <REGetNTables>");
    if (tables == 0) return;
    if (!FPropagate) {
        // Only the current job is written, and an unchanged field is not rewritten.
        ApplyToJob(job, field, value, op, false);
        return;
    }

    // Main report and every subreport in turn; the current one is current
    // again afterwards, also when a write fails.
    const int previous = FOwner.FCurrent;
    FOwner.RetrieveSubreports();
    try {
        const int count = static_cast<int>(FOwner.FSubreportNames.size());
        for (int k = 0; k < count; ++k) {
            FOwner.MakeSubreportCurrent(k);
            RE_JOB sub = FOwner.CurrentJob();
            if (k > 0) {
                // A subreport without tables has no logon to set.
                int16_t n = FOwner.FEngine.GetNTables(sub);
                FOwner.Check(n >= 0, sub, op + " <REGetNTables>");
                if (n == 0) continue;
            }
            ApplyToJob(sub, field, value, op, true);
        }
    } catch (...) {
        // FCurrent is restored directly, not through MakeSubreportCurrent, so that no further
        // engine call can fail while the first error is on its way out.
        FOwner.FCurrent = previous;
        throw;
    }
    FOwner.MakeSubreportCurrent(previous);
}

void TRpeConnect::ApplyToJob(RE_JOB job, TField field, const std::string& value, const std::string& operation,
                             bool always)
{
    RELogOnInfo info{};
    // StructSize tells the engine which layout of the struct it is given.
    info.StructSize = sizeof info;
    FOwner.Check(FOwner.FEngine.GetNthTableLogOnInfo(job, 0, &info) != 0, job,
                 operation + " <REGetNthTableLogOnInfo>");
    char* target = FieldOf(info, static_cast<int>(field));
    // The write is skipped only when it is not forced and the field already reads as value.
    if (!always && rpe::FieldText(target, RE_VALUE_LEN) == value) return;
    rpe::CopyText(target, RE_VALUE_LEN, value);
    FOwner.Check(FOwner.FEngine.SetNthTableLogOnInfo(job, 0, &info, 1) != 0, job,
                 operation + " <RESetNthTableLogOnInfo>");
}

}  // namespace mv
