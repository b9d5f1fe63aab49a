// The binding driving the real engine library over the demo data source of
// the test services, as the report job does.
#include "support/TestFiles.h"
#include "support/TestText.h"
#include "engine/TRpe.h"
#include "platform/odbc/Odbc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using mv::test::CsvDataRows;
using mv::test::ReadFile;

namespace fs = std::filesystem;
using mv::ERpeError;
using mv::TRpe;
using mv::TRpExportType;
using mv::TRpOutput;

// The report file every test here opens, each run with the same four parameters but its own
// period, stations and output.
const std::string kReport = MV_TEST_DATA_DIR "/engine/e2e_daily_counts.xml";

// Rows of an independent query over the demo data source, as texts.
std::vector<std::vector<std::string>> Query(const std::string& sql)
{
    // Logs on to MVDEMO with an empty user and password through ODBC directly, apart from the
    // engine, so the expected rows come from the data source itself.
    mv::odbc::TConnection db(mv::odbc::TLogon{"MVDEMO", "", "", ""});
    mv::odbc::TStatement st(db);
    st.ExecuteDirect(sql);
    std::vector<std::vector<std::string>> rows;
    while (st.Fetch()) {
        std::vector<std::string> row;
        // Every column is read as text, so a row matches the exported cells only where the data
        // source and the report print a value alike.
        for (size_t c = 0; c < st.ColumnCount(); ++c) row.emplace_back(st.Text(c));
        rows.push_back(row);
    }
    return rows;
}

// Groups readings by station, sensor and day and counts them. The day is the first ten characters
// of the reading time's text, e.g. "2024-03-01". The start bound is inclusive and the end
// exclusive, so "2024-03-01".."2024-03-03" covers two days.
const char* const kCountsSql =
    "SELECT STATION_ID, SENSORNAME, SUBSTR(CAST(READING_TIME AS VARCHAR(19)), 1, 10) AS D, COUNT(*) "
    "FROM MV_DATA1 WHERE READING_TIME >= '%s' AND READING_TIME < '%s' AND STATION_ID IN (%s) AND VALUE >= %s "
    "GROUP BY STATION_ID, SENSORNAME, D ORDER BY STATION_ID, SENSORNAME, D";

// Pastes the four texts into the query as they stand. The caller quotes the site list itself, e.g.
// "'FTC01', 'FTC02'", and gives times in the data source's "YYYY-MM-DD hh:mm:ss" form.
std::string CountsSql(const char* from, const char* to, const char* sites, const char* minValue)
{
    char buf[1024];
    std::snprintf(buf, sizeof buf, kCountsSql, from, to, sites, minValue);
    return buf;
}

class TEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An assertion failing in SetUp stops the test before its body runs. The only check is
        // that ODBCSYSINI is set; without it MVDEMO is not expected to be known to ODBC.
        ASSERT_NE(std::getenv("ODBCSYSINI"), nullptr) << "run through ctest: the services fixture provides MVDEMO";
        // Points the binding at the real engine library built as RPENG32, overwriting any earlier
        // value. TearDown removes it, so the library choice does not carry into later tests.
        setenv("MV_RPENG_LIBRARY", RPENG32, 1);
    }
    void TearDown() override
    {
        unsetenv("MV_RPENG_LIBRARY");
    }

    // Opens the report, logs on and fills the parameters for one period, as
    // the report job does.
    void Prepare(TRpe& rpe, TRpOutput output, const std::string& dataSource = "MVDEMO",
                 const std::string& user = "", const std::string& password = "")
    {
        // Any job the binding already holds is closed first, so the settings below start from the
        // named report.
        rpe.ClosePrintJob();
        rpe.SetReportName(kReport);
        rpe.SetProgressDialog(false);
        rpe.SetOutput(output);
        // Export goes to a file with every prompt off, so an unattended run never waits on a
        // dialog.
        rpe.ExportOptions().Destination = mv::TRpExportDestination::toFile;
        rpe.ExportOptions().PromptOnOverwrite = false;
        rpe.ExportOptions().PromptForOptions = false;
        // The logon is handed to the engine with the propagate flag on. The wrong-password test
        // passes its own data source, user and password here.
        rpe.Connect().SetServerName(dataSource);
        rpe.Connect().SetUserID(user);
        rpe.Connect().SetPassword(password);
        rpe.Connect().SetPropagate(true);
    }

    void FillParameters(TRpe& rpe, const std::string& from, const std::string& to,
                        const std::vector<std::string>& sites, const std::string& minValue)
    {
        // The report must declare exactly four parameters. The name check after the loop catches a
        // fourth one that is not MinValue.
        const int count = rpe.ParamFields().Count();
        ASSERT_EQ(count, 4);
        std::set<std::string> seen;
        for (int i = 0; i < count; ++i) {
            // A parameter is reached by selecting its index and then reading the selected item, so
            // SetNumber has to come before Item.
            rpe.ParamFields().SetNumber(i);
            auto& item = rpe.ParamFields().Item();
            seen.insert(item.Name());
            if (item.Name() == "StartTime") {
                item.SetCurrentValue(from);
            } else if (item.Name() == "EndTime") {
                item.SetCurrentValue(to);
            } else if (item.Name() == "SiteList") {
                // The list is cleared first, so a second period on the same job does not keep the
                // earlier sites. An empty site list leaves none.
                item.CurrentValues().Clear();
                for (const std::string& s : sites) item.CurrentValues().Add(s);
            } else {
                // Any parameter not named above is taken as MinValue. It must not be linked, since
                // its current values are replaced here.
                EXPECT_FALSE(item.IsLinked());
                item.CurrentValues().Clear();
                item.CurrentValues().Add(minValue);
            }
        }
        EXPECT_EQ(seen, (std::set<std::string>{"StartTime", "EndTime", "SiteList", "MinValue"}));
        // With the dialog off, the engine cannot prompt for values during the run.
        rpe.ParamFields().SetAllowDialog(false);
    }

    // A temporary folder per test. Paths are formed by appending file names straight to Dir().
    mv::test::TTempDir FDir{"mv-binding-e2e"};
};

TEST_F(TEndToEnd, LogonParametersQueryAndCsvAndXmlExports)
{
    TRpe rpe;
    Prepare(rpe, TRpOutput::toExport);
    // The summary title shows that the intended report was opened.
    EXPECT_EQ(rpe.SummaryInfo().Title(), "Daily counts");

    // Period 1: two stations, two days, every reading.
    rpe.ExportOptions().FileType = TRpExportType::SeparatedValues;
    rpe.ExportOptions().FileName = FDir.Dir() + "counts.csv";
    // The start comes from a date number converted by the binding to engine text, and the end is
    // literal engine text. The direct query below is given the same bounds in the data source's
    // own form.
    FillParameters(rpe, TRpe::DateTimeToEngineText(45352.0) /* 03/01/2024 */, "2024,03,03 00:00:00",
                   {"FTC01", "FTC02"}, "-1000000");
    // Retrieve reads the report's query after the parameters are set and before the run, so the
    // text can be checked to read MV_DATA1.
    ASSERT_TRUE(rpe.SQL().Retrieve());
    std::string query;
    for (const std::string& line : rpe.SQL().Query()) query += line + "\n";
    EXPECT_NE(query.find("FROM MV_DATA1"), std::string::npos) << query;
    ASSERT_TRUE(rpe.Execute());

    // The engine's rows are those of the same query asked directly.
    std::vector<std::vector<std::string>> rows = CsvDataRows(ReadFile(FDir.Dir() + "counts.csv"));
    // Each exported row carries five cells: station, sensor, day, count and a maximum. Only the
    // first four are compared.
    for (auto& r : rows) {
        ASSERT_EQ(r.size(), 5u);
        r.pop_back();  // the maximum, whose number format is the report's
    }
    std::vector<std::vector<std::string>> expected =
        Query(CountsSql("2024-03-01 00:00:00", "2024-03-03 00:00:00", "'FTC01', 'FTC02'", "-1000000"));
    // Two stations over two days must give at least four groups, so an empty or one-day result
    // fails here instead of matching by chance.
    ASSERT_GE(expected.size(), 4u);
    EXPECT_EQ(rows, expected) << ReadFile(FDir.Dir() + "counts.csv");

    // Period 2 on the same job: one station, one day, and an ordinary
    // parameter that leaves out the readings below 13; XML this time.
    rpe.ExportOptions().FileType = TRpExportType::XML1;
    rpe.ExportOptions().FileName = FDir.Dir() + "counts.xml";
    // The same job runs again with new values and a new file, without Prepare. Logon, output and
    // destination stay as first set.
    FillParameters(rpe, "2024,03,02 00:00:00", "2024,03,03 00:00:00", {"FTC02"}, "13");
    ASSERT_TRUE(rpe.Execute());
    const std::string xml = ReadFile(FDir.Dir() + "counts.xml");
    expected = Query(CountsSql("2024-03-02 00:00:00", "2024-03-03 00:00:00", "'FTC02'", "13"));
    ASSERT_FALSE(expected.empty());
    size_t rowsInXml = 0;
    // Counts the "<row>" openings. Each search starts one past the last hit, so the same hit is
    // never counted twice.
    for (size_t at = xml.find("<row>"); at != std::string::npos; at = xml.find("<row>", at + 1)) ++rowsInXml;
    EXPECT_EQ(rowsInXml, expected.size()) << xml;
    for (const auto& e : expected) {
        // Each expected row must appear as these four consecutive fields with these names. The
        // direct query's day and count texts have to equal the XML texts exactly.
        const std::string row = "<field name=\"STATION_ID\">" + e[0] + "</field><field name=\"SENSORNAME\">" + e[1] +
                                "</field><field name=\"READING_DAY\">" + e[2] + "</field><field name=\"READINGS\">" +
                                e[3] + "</field>";
        EXPECT_NE(xml.find(row), std::string::npos) << row << "\n" << xml;
    }
    // Only FTC02 was asked for, so FTC01 may appear nowhere.
    EXPECT_EQ(xml.find("FTC01"), std::string::npos);
}

// The rows the engine says a run read: those of the same query counted by
// the data source; none for an empty range; unknown before a run and after
// a failed one; each run replaces the count of the one before.
TEST_F(TEndToEnd, RowsReadOfEachRun)
{
    TRpe rpe;
    // Before any run the count is unknown, not zero.
    EXPECT_EQ(rpe.RowsRead(), std::nullopt);
    Prepare(rpe, TRpOutput::toExport);
    rpe.ExportOptions().FileType = TRpExportType::SeparatedValues;
    rpe.ExportOptions().FileName = FDir.Dir() + "rows.csv";
    FillParameters(rpe, "2024,03,01 00:00:00", "2024,03,04 00:00:00", {"FTC01", "FTC02", "GRE01"}, "-1000000");
    ASSERT_TRUE(rpe.Execute());
    std::string grouped = CountsSql("2024-03-01 00:00:00", "2024-03-04 00:00:00", "'FTC01', 'FTC02', 'GRE01'", "-1000000");
    // The ORDER BY is cut so the grouped query can stand as a subquery. Counting its rows gives
    // the number of groups, which is the number of rows the report reads.
    grouped = grouped.substr(0, grouped.find(" ORDER BY"));
    const long long expected = std::stoll(Query("SELECT COUNT(*) FROM (" + grouped + ") g").at(0).at(0));
    // Three stations over three days must give more than six groups, so a count taken from one
    // station or one day would show.
    ASSERT_GT(expected, 6);
    EXPECT_EQ(rpe.RowsRead(), expected);
    EXPECT_EQ(CsvDataRows(ReadFile(FDir.Dir() + "rows.csv")).size(), static_cast<size_t>(expected));

    // A period with no readings still runs and reports zero rows read.
    FillParameters(rpe, "2030,01,01 00:00:00", "2030,01,02 00:00:00", {"FTC01"}, "-1000000");
    ASSERT_TRUE(rpe.Execute());
    EXPECT_EQ(rpe.RowsRead(), 0);

    FillParameters(rpe, "2024,03,01 00:00:00", "2024,03,02 00:00:00", {"FTC01"}, "-1000000");
    // The folder does not exist, so the export cannot be written and Execute throws. The count
    // then goes back to unknown rather than keeping the earlier zero.
    rpe.ExportOptions().FileName = FDir.Dir() + "no such folder/rows.csv";
    EXPECT_THROW(rpe.Execute(), ERpeError);
    EXPECT_EQ(rpe.RowsRead(), std::nullopt);
}

TEST_F(TEndToEnd, PdfExport)
{
    TRpe rpe;
    Prepare(rpe, TRpOutput::toExport);
    rpe.ExportOptions().FileType = TRpExportType::AdobeAcrobatPDF;
    rpe.ExportOptions().FileName = FDir.Dir() + "counts.pdf";
    FillParameters(rpe, "2024,03,01 00:00:00", "2024,03,02 00:00:00", {"FTC01"}, "-1000000");
    ASSERT_TRUE(rpe.Execute());
    // rfind from position 0 only matches at the start, so this checks that the file begins with
    // the PDF signature.
    EXPECT_EQ(ReadFile(FDir.Dir() + "counts.pdf").rfind("%PDF", 0), 0u);
}

TEST_F(TEndToEnd, PrintsToAQueueChosenByItsDisplayName)
{
    // The services fixture sets this folder; the printed file lands in its out folder.
    const char* out = std::getenv("MV_CUPS_DIR");
    ASSERT_NE(out, nullptr);
    const std::string printed = std::string(out) + "/out/BindingPDF.pdf";
    // A file left by an earlier run is removed, so the wait below only ends on this run's output.
    fs::remove(printed);
    TRpe rpe;
    Prepare(rpe, TRpOutput::toPrinter);
    // The queue is chosen by its display name. After the run, the binding reports the queue's
    // device as a file URI.
    rpe.Printer().Name = "Test queue BindingPDF";
    FillParameters(rpe, "2024,03,01 00:00:00", "2024,03,02 00:00:00", {"FTC01"}, "-1000000");
    ASSERT_TRUE(rpe.Execute());
    EXPECT_EQ(rpe.Printer().Port, "file://" + printed);
    // cupsd writes the file a moment after the job was handed over.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 50 ms for up to 20 seconds until the file exists and is not empty. The check
    // after the loop only asks that it exists.
    while (!(fs::exists(printed) && fs::file_size(printed) > 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(printed));
}

TEST_F(TEndToEnd, WrongPasswordFailsTheRunWithoutShowingIt)
{
    // Only checked to be set, since the MVDEMO_PG source used below is expected to come from those
    // services.
    const char* pg = std::getenv("MV_SERVICES_DIR");
    ASSERT_NE(pg, nullptr);
    TRpe rpe;
    Prepare(rpe, TRpOutput::toExport, "MVDEMO_PG", "mvdemo", "wrong-secret-pw");
    rpe.ExportOptions().FileType = TRpExportType::SeparatedValues;
    rpe.ExportOptions().FileName = FDir.Dir() + "never.csv";
    // No sites and a minimum of 0; the values do not matter, since the run is expected to throw.
    FillParameters(rpe, "2024,03,01 00:00:00", "2024,03,02 00:00:00", {}, "0");
    try {
        rpe.Execute();
        FAIL() << "ran with a wrong password";
    } catch (const ERpeError& e) {
        // The error must carry this number, name the start-print step on its own line after
        // "\r\n", and keep the password out of its text.
        EXPECT_EQ(e.Number(), 530);
        const std::string message = e.what();
        EXPECT_NE(message.find("\r\nExecute <REStartPrintJob>"), std::string::npos) << message;
        EXPECT_EQ(message.find("wrong-secret-pw"), std::string::npos) << message;
    }
    // A failed run must leave no export file behind.
    EXPECT_FALSE(fs::exists(FDir.Dir() + "never.csv"));
}

// Two bindings on two threads at once share nothing: each loads the library,
// opens the engine and runs its own report.
TEST_F(TEndToEnd, BindingsOnTwoThreads)
{
    // Each thread writes only its own slot, and both joins come before any read.
    std::string errors[2];
    // The site is taken by value, so each thread has its own copy. Any exception becomes an error
    // text instead of leaving the thread.
    auto run = [&](int k, std::string site) {
        try {
            TRpe rpe;
            Prepare(rpe, TRpOutput::toExport);
            rpe.ExportOptions().FileType = TRpExportType::SeparatedValues;
            rpe.ExportOptions().FileName = FDir.Dir() + "thread" + std::to_string(k) + ".csv";
            FillParameters(rpe, "2024,03,01 00:00:00", "2024,03,02 00:00:00", {site}, "-1000000");
            // Execute returning false without throwing also counts as an error.
            if (!rpe.Execute()) errors[k] = "not produced";
        } catch (const std::exception& e) {
            errors[k] = e.what();
        }
    };
    std::thread a(run, 0, "FTC01"), b(run, 1, "GRE01");
    a.join();
    b.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    for (int k = 0; k < 2; ++k) {
        std::vector<std::vector<std::string>> rows =
            CsvDataRows(ReadFile(FDir.Dir() + "thread" + std::to_string(k) + ".csv"));
        ASSERT_FALSE(rows.empty());
        // Every row must belong to that thread's station, so rows from the other run would show
        // here.
        for (const auto& r : rows) EXPECT_EQ(r[0], k == 0 ? "FTC01" : "GRE01");
    }
}

}  // namespace
