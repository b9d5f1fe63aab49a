// The engine calls of whole runs: opening, logon, parameters, output, closing.
#include "Recorder.h"
#include "support/TestFiles.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using mv::TRpe;
using mv::TRpExportType;
using mv::TRpOutput;
using mvtest::TRecordingTest;

// Quotes a text without escaping, matching how the recorder logs string arguments.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

std::string SetLogon(int job, const std::string& server, const std::string& user, const std::string& pw,
                     const std::string& db = "")
{
    // Builds the write for table 0 of the given job, with the trailing TRUE. The database defaults
    // to empty because these tests never set one.
    return "RESetNthTableLogOnInfo(" + std::to_string(job) + ", 0, server=" + Q(server) + ", database=" + Q(db) +
           ", user=" + Q(user) + ", password=" + Q(pw) + ", TRUE)";
}

// The definition reads of making parameter n current.
std::vector<std::string> Define(int n, const std::string& name, const std::string& current = "",
                                const char* type = "DateTime")
{
    // Making parameter n current rereads field n of job 1 first.
    std::vector<std::string> out{"REGetNthParameterField(1, " + std::to_string(n) + ")"};
    // The present value is converted only when the report holds one. DateTime is the default type
    // because the first two parameters are date-times.
    if (!current.empty()) out.push_back("REConvertPFInfoToVInfo(" + Q(current) + ", " + type + ")");
    // Then come min and max, value info, type and browse field, each asked with an empty report
    // name, the one main-report parameters carry.
    out.push_back("REGetParameterMinMaxValue(1, " + Q(name) + ", \"\")");
    out.push_back("REGetParameterValueInfo(1, " + Q(name) + ", \"\")");
    out.push_back("REGetNthParameterType(1, " + std::to_string(n) + ")");
    out.push_back("REGetParameterBrowseField(1, " + Q(name) + ", \"\")");
    return out;
}

// Fixture whose report holds the four parameters a scheduled run fills, plus a two-line query.
class TRun : public TRecordingTest {
protected:
    void SetUp() override
    {
        TRecordingTest::SetUp();
        // Only StartTime has a present value, which is why only its Define includes a conversion
        // read.
        Rec.AddParam("StartTime", RE_PF_DATETIME, RE_DR_DISCRETE, "2024,01,01 00:00:00");
        Rec.AddParam("EndTime", RE_PF_DATETIME);
        Rec.AddParam("SiteList", RE_PF_STRING);
        Rec.AddParam("Region", RE_PF_STRING);
        Rec.SetSQL("SELECT *\nFROM readings");
    }

    // What the report job does up to the first period.
    void Prepare(TRpe& rpe, TRpOutput output)
    {
        // With no job open this logs nothing. ClosePrintJob, SetReportName and SetOutput all stay
        // out of the engine until SetProgressDialog opens it.
        rpe.ClosePrintJob();
        rpe.SetReportName(kReport);
        rpe.SetProgressDialog(false);
        rpe.SetOutput(output);
        if (output == TRpOutput::toPrinter) {
            // The name is matched against the installed printers only when Execute runs.
            rpe.Printer().Name = "Office Printer";
        } else {
            // Exports straight to a file with neither the overwrite prompt nor the options prompt,
            // so Execute runs without asking anything.
            rpe.ExportOptions().Destination = mv::TRpExportDestination::toFile;
            rpe.ExportOptions().PromptOnOverwrite = false;
            rpe.ExportOptions().PromptForOptions = false;
            rpe.ExportOptions().FileType = TRpExportType::SeparatedValues;
        }
        rpe.Connect().SetServerName("MVDEMO");
        rpe.Connect().SetUserID("op");
        rpe.Connect().SetPassword("pw");
        // Propagate sends all four logon values again to the report and any subreports, written
        // whether or not they differ.
        rpe.Connect().SetPropagate(true);
    }

    // What the report job does for one period.
    void RunPeriod(TRpe& rpe, const std::string& fileName, const std::string& from, const std::string& to)
    {
        // Printer runs pass an empty name, which is never assigned.
        if (rpe.Output() == TRpOutput::toExport) rpe.ExportOptions().FileName = fileName;
        // The count comes from the engine, so the loop follows the report's own parameter order.
        int count = rpe.ParamFields().Count();
        for (int i = 0; i < count; ++i) {
            rpe.ParamFields().SetNumber(i);
            const std::string name = rpe.ParamFields().Item().Name();
            auto& item = rpe.ParamFields().Item();
            // Date-times go through SetCurrentValue, which compares with the present value first.
            // The two lists are cleared and rebuilt through CurrentValues.
            if (name == "StartTime") item.SetCurrentValue(from);
            else if (name == "EndTime") item.SetCurrentValue(to);
            else if (name == "SiteList") {
                item.CurrentValues().Clear();
                item.CurrentValues().Add("ST001");
                item.CurrentValues().Add("ST002");
            } else {
                item.CurrentValues().Clear();
                item.CurrentValues().Add("North");
            }
        }
        // This is set every period, but after the first period the setting is already false and
        // nothing is written.
        rpe.ParamFields().SetAllowDialog(false);
        // An ASSERT inside a helper returns only from the helper, so the calling test carries on
        // after a failure.
        ASSERT_TRUE(rpe.SQL().Retrieve());
        ASSERT_TRUE(rpe.Execute());
    }

    // Temporary folder for the exported files, made anew for each test of this fixture.
    mv::test::TTempDir FDir{"mv-binding"};
};

TEST_F(TRun, EngineCallsOfScheduledRunToFile)
{
    // The file name contains a space, and it reaches REExportTo inside quotes exactly as given.
    const std::string file = FDir.Dir() + "out 2024-03-01.csv";
    {
        // The inner scope destroys the object before the log is checked, so RECloseEngine is the
        // last call.
        TRpe rpe;
        Prepare(rpe, TRpOutput::toExport);
        RunPeriod(rpe, file, "2024,03,01 00:00:00", "2024,03,01 23:59:59");
        EXPECT_EQ(rpe.SQL().Query(), (std::vector<std::string>{"SELECT *", "FROM readings"}));
    }
    // SetProgressDialog in Prepare is the first engine traffic: it opens the engine and the job
    // before turning the dialog off.
    std::vector<std::string> expected = {"REOpenEngine()", "REOpenPrintJob(" + Q(kReport) + ")",
                                         "REEnableProgressDialog(1, FALSE)"};
    auto add = [&](const std::vector<std::string>& more) { expected.insert(expected.end(), more.begin(), more.end()); };
    // Each value goes to table 0 when it differs from the report's.
    add({"REGetNTables(1)", "REGetNthTableLogOnInfo(1, 0)", SetLogon(1, "MVDEMO", "", "")});
    // Each later write carries the values already written, here the server together with the new
    // user.
    add({"REGetNTables(1)", "REGetNthTableLogOnInfo(1, 0)", SetLogon(1, "MVDEMO", "op", "")});
    add({"REGetNTables(1)", "REGetNthTableLogOnInfo(1, 0)", SetLogon(1, "MVDEMO", "op", "pw")});
    // Propagate: all four values again, written always.
    for (int i = 0; i < 4; ++i)
        add({"REGetNTables(1)", "REGetNthTableLogOnInfo(1, 0)", SetLogon(1, "MVDEMO", "op", "pw")});
    // Count reads the number of parameter fields once per period.
    add({"REGetNParameterFields(1)"});
    add(Define(0, "StartTime", "2024,01,01 00:00:00"));
    // SetCurrentValue rereads the field and converts both the present and the new value. It then
    // reads the single present value, finds it differs, clears, and adds the new one.
    add({"REGetNthParameterField(1, 0)", "REConvertPFInfoToVInfo(\"2024,01,01 00:00:00\", DateTime)",
         "REConvertVInfoToPFInfo(DateTime 2024,03,01 00:00:00)",
         "REGetNParameterCurrentValues(1, \"StartTime\", \"\")",
         "REGetNthParameterCurrentValue(1, \"StartTime\", \"\", 0)",
         "REClearParameterCurrentValuesAndRanges(1, \"StartTime\", \"\")",
         "REAddParameterCurrentValue(1, \"StartTime\", \"\", DateTime 2024,03,01 00:00:00)"});
    add(Define(1, "EndTime"));
    // With no present value there is nothing to read or clear, so the count is followed straight
    // by the add.
    add({"REGetNthParameterField(1, 1)", "REConvertVInfoToPFInfo(DateTime 2024,03,01 23:59:59)",
         "REGetNParameterCurrentValues(1, \"EndTime\", \"\")",
         "REAddParameterCurrentValue(1, \"EndTime\", \"\", DateTime 2024,03,01 23:59:59)"});
    add(Define(2, "SiteList"));
    // Clear and Add go to the engine directly, with no field reread.
    add({"REClearParameterCurrentValuesAndRanges(1, \"SiteList\", \"\")",
         "REAddParameterCurrentValue(1, \"SiteList\", \"\", String ST001)",
         "REAddParameterCurrentValue(1, \"SiteList\", \"\", String ST002)"});
    add(Define(3, "Region"));
    add({"REClearParameterCurrentValuesAndRanges(1, \"Region\", \"\")",
         "REAddParameterCurrentValue(1, \"Region\", \"\", String North)"});
    // In Execute the dialog is turned off once and the query read. The progress setting is sent
    // again, then come the export and the job start, and finally the destructor's engine close.
    add({"REGetAllowPromptDialog(1)", "RESetAllowPromptDialog(1, FALSE)", "REGetSQLQuery(1)",
         "REGetHandleString(1, 23)", "REEnableProgressDialog(1, FALSE)",
         "REExportTo(1, \"rxf_sepv.dll\", 3, sepv(size=1, numbers=0, dates=0, quote=\", separator=\",\"), "
         "\"rxd_disk.dll\", 0, file=" + Q(file) + ")",
         "REStartPrintJob(1, TRUE)", "RECloseEngine()"});
    EXPECT_EQ(Rec.Calls(), expected);
    EXPECT_TRUE(fs::exists(file));
    // Both list values are held by the engine, joined by a newline.
    EXPECT_EQ(Rec.ParamValues("SiteList"), "ST001\nST002");
    // The destructor left no engine open.
    EXPECT_EQ(Rec.EngineOpenCount(), 0);
}

TEST_F(TRun, CatchUpRunKeepsTheJobOpenAcrossPeriods)
{
    TRpe rpe;
    Prepare(rpe, TRpOutput::toExport);
    RunPeriod(rpe, FDir.Dir() + "day1.csv", "2024,03,01 00:00:00", "2024,03,01 23:59:59");
    RunPeriod(rpe, FDir.Dir() + "day2.csv", "2024,03,02 00:00:00", "2024,03,02 23:59:59");
    // Two periods on one object open the job and the engine once each.
    EXPECT_EQ(Rec.CallsOf("REOpenPrintJob").size(), 1u);
    EXPECT_EQ(Rec.CallsOf("REOpenEngine").size(), 1u);
    std::vector<std::string> exports = Rec.CallsOf("REExportTo");
    ASSERT_EQ(exports.size(), 2u);
    // The second export uses the file name set for that period.
    EXPECT_NE(exports[1].find("day2.csv"), std::string::npos);
    // The second period replaced the start time, because its value differed.
    EXPECT_EQ(Rec.ParamValues("StartTime"), "2024,03,02 00:00:00");
    EXPECT_TRUE(fs::exists(FDir.Dir() + "day1.csv"));
    EXPECT_TRUE(fs::exists(FDir.Dir() + "day2.csv"));
}

// An engine built before the row count (this recording one) lacks
// REGetNRowsRead: the report still runs, and the count is unknown.
TEST_F(TRun, AnEngineWithoutTheRowCountStillRuns)
{
    TRpe rpe;
    Prepare(rpe, TRpOutput::toExport);
    RunPeriod(rpe, FDir.Dir() + "day1.csv", "2024,03,01 00:00:00", "2024,03,01 23:59:59");
    EXPECT_TRUE(fs::exists(FDir.Dir() + "day1.csv"));
    // The count is absent rather than zero, so unknown stays apart from a run that read no rows.
    EXPECT_EQ(rpe.RowsRead(), std::nullopt);
}

// The readiness as the engine gives it: none declared, a time, or a
// percentage held to 0..100; asked of the main job with the values set.
TEST_F(TRun, DataReadinessAsTheEngineSaysIt)
{
    const struct {
        const char* Name;
        int Kind;
        double Value;
        bool Declared;
        std::optional<double> CompleteUntil, Percent;
    } kCases[] = {
        {"none declared", RE_READINESS_NONE, 0, false, std::nullopt, std::nullopt},
        {"newest", RE_READINESS_NEWEST, 45352.25, true, 45352.25, std::nullopt},
        {"nothing complete", RE_READINESS_NEWEST, 0, true, 0.0, std::nullopt},
        {"percent", RE_READINESS_PERCENT, 87.5, true, std::nullopt, 87.5},
        {"percent past 100", RE_READINESS_PERCENT, 140, true, std::nullopt, 100.0},
        {"an unknown kind", 7, 3, false, std::nullopt, std::nullopt},
    };
    // Percent above 100 comes back as 100. A NEWEST kind with value 0 is still declared, with a
    // time of 0. A kind the code does not know gives neither value and is not declared.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        Rec.SetReadiness(c.Kind, c.Value);
        TRpe rpe;
        Prepare(rpe, TRpOutput::toExport);
        // The log is cleared after Prepare, which already opened the job, so the single call left
        // is the readiness query itself.
        Rec.ClearLog();
        const std::optional<mv::TDataReadiness> r = rpe.DataReadiness();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->Declared, c.Declared);
        EXPECT_EQ(r->CompleteUntil, c.CompleteUntil);
        EXPECT_EQ(r->Percent, c.Percent);
        const std::vector<std::string> calls = Rec.Calls();
        ASSERT_EQ(calls.size(), 1u);
        // An rfind from position 0 is a starts-with test, so the call's arguments are not checked.
        EXPECT_EQ(calls[0].rfind("REGetDataReadiness(", 0), 0u) << calls[0];
    }
}

// An engine built before the readiness query lacks REGetDataReadiness:
// nothing is known, and the report still runs.
TEST_F(TRun, AnEngineWithoutTheReadinessCallStillRuns)
{
    // The variable is set before the object is made, so the engine it loads is the build without
    // the readiness call. Overwrite flag 1 replaces any earlier value.
    setenv("MV_RPENG_LIBRARY", NOREADINESS_RPENG, 1);
    TRpe rpe;
    Prepare(rpe, TRpOutput::toExport);
    // The missing entry point gives nullopt instead of an error.
    EXPECT_EQ(rpe.DataReadiness(), std::nullopt);
    rpe.ExportOptions().FileName = FDir.Dir() + "day1.csv";
    EXPECT_TRUE(rpe.Execute());
    EXPECT_TRUE(fs::exists(FDir.Dir() + "day1.csv"));
}

TEST_F(TRun, EngineCallsOfScheduledRunToPrinter)
{
    // Two copies, which show up later as the count in REOutputToPrinter.
    Rec.SetCopies(2);
    TRpe rpe;
    // Each entry holds device name, display name, driver, port and a flag. The name set in Prepare
    // matches the second entry's display name.
    rpe.SetPrinterList(std::make_shared<mvtest::TFixedPrinters>(std::vector<mv::TRpeInstalledPrinter>{
        {"Other", "Other", "Other driver", "ipp://other", true},
        {"FilePDF", "Office Printer", "Generic PDF Printer", "file:///tmp/out.pdf", false}}));
    Prepare(rpe, TRpOutput::toPrinter);
    Rec.ClearLog();
    RunPeriod(rpe, "", "2024,03,01 00:00:00", "2024,03,01 23:59:59");
    std::vector<std::string> calls = Rec.Calls();
    ASSERT_GE(calls.size(), 5u);
    // Only the last five calls, those Execute makes for printing, are compared.
    std::vector<std::string> tail(calls.end() - 5, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "REEnableProgressDialog(1, FALSE)",
                        "RESelectPrinter(1, \"Generic PDF Printer\", \"FilePDF\", \"file:///tmp/out.pdf\", "
                        "orientation=0, paper=\"\")",
                        "REGetPrintOptions(1)", "REOutputToPrinter(1, 2)", "REStartPrintJob(1, TRUE)"}));
    // Execute copies the matched entry's driver and port back into Printer().
    EXPECT_EQ(rpe.Printer().Driver, "Generic PDF Printer");
    EXPECT_EQ(rpe.Printer().Port, "file:///tmp/out.pdf");
}

TEST_F(TRecordingTest, PrinterFoundByDisplayNameThenDeviceName)
{
    // A's display name equals B's device name apart from letter case, so the first case shows
    // which kind of name wins.
    const std::vector<mv::TRpeInstalledPrinter> printers = {
        {"lab", "Front Office", "Driver A", "winspool,Ne01:", false},
        {"front office", "Lab Printer", "Driver B", "usb://b", false},
    };
    struct {
        const char* Label;
        const char* Name;
        const char* Selected;  // nullptr: no RESelectPrinter
    } const cases[] = {
        {"display name first", "Front Office", "RESelectPrinter(1, \"Driver A\", \"lab\", \"Ne01:\", orientation=0, paper=\"\")"},
        {"letter case ignored", "LAB PRINTER", "RESelectPrinter(1, \"Driver B\", \"front office\", \"usb://b\", orientation=0, paper=\"\")"},
        {"device name", "lab", "RESelectPrinter(1, \"Driver A\", \"lab\", \"Ne01:\", orientation=0, paper=\"\")"},
        {"unknown keeps the report's printer", "Nowhere", nullptr},
        {"empty name selects nothing", "", nullptr},
    };
    // A display-name match wins over a device-name match. Of A's port, only the part after the
    // comma is sent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        Rec.Reset();
        TRpe rpe;
        rpe.SetPrinterList(std::make_shared<mvtest::TFixedPrinters>(printers));
        Open(rpe);
        rpe.SetOutput(TRpOutput::toPrinter);
        rpe.Printer().Name = c.Name;
        ASSERT_TRUE(rpe.Execute());
        std::vector<std::string> selected = Rec.CallsOf("RESelectPrinter");
        if (c.Selected) EXPECT_EQ(selected, std::vector<std::string>{c.Selected});
        else EXPECT_TRUE(selected.empty());
        // Even without a match, output goes to the printer once, with no printer selected.
        EXPECT_EQ(Rec.CallsOf("REOutputToPrinter").size(), 1u);
    }
}

TEST_F(TRecordingTest, ExportFormatsHandedToTheEngine)
{
    const mv::test::TTempDir dir("mv-binding");
    // The same path serves as the export file name and, for HTML and XML, also inside the format
    // options.
    const std::string f = dir.File("out");
    struct {
        TRpExportType Type;
        std::string Call;
    } const cases[] = {
        {TRpExportType::AdobeAcrobatPDF, "\"rxf_pdf.dll\", 0, pdf(size=1, range=0)"},
        {TRpExportType::MSExcel,
         "\"rxf_xls.dll\", 9, xls(size=1, widthType=0, width=720, functions=0, breaks=0, dateText=0, range=0, "
         "headerFooter=1, chop=1)"},
        {TRpExportType::HTML40, "\"rxf_html.dll\", 3, html(size=1, file=\"" + f + "\", navigator=1, pages=1, range=0)"},
        {TRpExportType::MSWord, "\"rxf_word.dll\", 0, word(size=1, range=0)"},
        {TRpExportType::SeparatedValues,
         "\"rxf_sepv.dll\", 3, sepv(size=1, numbers=0, dates=0, quote=\", separator=\",\")"},
        {TRpExportType::XML1, "\"rxf_xml.dll\", 0, xml(size=1, file=\"" + f + "\", pages=1)"},
    };
    // Each case resets the recorder and opens a fresh job, so exactly one REExportTo is logged per
    // format.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Call);
        Rec.Reset();
        TRpe rpe;
        Open(rpe);
        rpe.SetOutput(TRpOutput::toExport);
        rpe.ExportOptions().FileType = c.Type;
        rpe.ExportOptions().FileName = f;
        ASSERT_TRUE(rpe.Execute());
        EXPECT_EQ(Rec.CallsOf("REExportTo"),
                  std::vector<std::string>{"REExportTo(1, " + c.Call + ", \"rxd_disk.dll\", 0, file=\"" + f + "\")"});
    }
    // An out-of-range column width goes out as 720.
    Rec.Reset();
    TRpe rpe;
    Open(rpe);
    rpe.SetOutput(TRpOutput::toExport);
    rpe.ExportOptions().FileType = TRpExportType::MSExcel;
    // 9999 is outside the accepted range, and the call below shows it replaced by 720.
    rpe.ExportOptions().Excel.ColumnWidthConstant = 9999;
    rpe.ExportOptions().FileName = f;
    ASSERT_TRUE(rpe.Execute());
    EXPECT_NE(Rec.CallsOf("REExportTo").at(0).find("width=720,"), std::string::npos);
}

TEST_F(TRecordingTest, ExistingExportFileIsOverwrittenUnlessThePromptDeclines)
{
    const mv::test::TTempDir dir("mv-binding");
    const std::string f = dir.File("exists.csv");
    // Writes a file so the name already exists before the first export.
    std::ofstream(f) << "old";
    TRpe rpe;
    Open(rpe);
    rpe.SetOutput(TRpOutput::toExport);
    rpe.ExportOptions().FileType = TRpExportType::SeparatedValues;
    rpe.ExportOptions().FileName = f;
    // Without the prompt, the existing file is handed to the engine to overwrite.
    EXPECT_TRUE(rpe.Execute());  // no prompt: handed over as it is
    EXPECT_EQ(Rec.CallsOf("REExportTo").size(), 1u);

    rpe.ExportOptions().PromptOnOverwrite = true;
    std::string asked;
    // The callback gets the text and the caption, and returning false declines the overwrite.
    rpe.SetOnConfirm([&](const std::string& text, const std::string& caption) {
        asked = caption + ": " + text;
        return false;
    });
    // Declining makes Execute return false before REExportTo, so the count stays at one.
    EXPECT_FALSE(rpe.Execute());
    EXPECT_EQ(asked, "Export Warning: Export FileName already exists.  Overwrite?");
    EXPECT_EQ(Rec.CallsOf("REExportTo").size(), 1u);
}

TEST_F(TRecordingTest, ProgressDialogIsWhereTheEngineOpens)
{
    TRpe rpe;
    rpe.ClosePrintJob();
    rpe.SetReportName(kReport);
    rpe.SetOutput(TRpOutput::toExport);
    // Setting the name and the output before the engine opens logs nothing.
    EXPECT_TRUE(Rec.Calls().empty());
    EXPECT_FALSE(rpe.EngineOpen());
    // The first setting that needs the engine opens both the engine and the job.
    rpe.SetProgressDialog(false);
    EXPECT_EQ(Rec.Calls(), (std::vector<std::string>{"REOpenEngine()", "REOpenPrintJob(" + Q(kReport) + ")",
                                                     "REEnableProgressDialog(1, FALSE)"}));
    EXPECT_TRUE(rpe.JobOpen());
}

TEST_F(TRecordingTest, ClosePrintJobClosesSubreportsLastFirst)
{
    Rec.AddSubreport("Sub A", 4000, 1);
    Rec.AddSubreport("Sub B", 8000, 1);
    TRpe rpe;
    Open(rpe);
    rpe.SetOutput(TRpOutput::toExport);
    rpe.ExportOptions().FileType = TRpExportType::SeparatedValues;
    rpe.ExportOptions().FileName = "/tmp/mv-binding-subreports.csv";
    ASSERT_TRUE(rpe.Execute());
    // The run opened both subreports, last one first.
    EXPECT_EQ(Rec.CallsOf("REOpenSubreport"),
              (std::vector<std::string>{"REOpenSubreport(1, \"Sub B\")", "REOpenSubreport(1, \"Sub A\")"}));
    // After the run the main report is current again, as subreport 0.
    EXPECT_EQ(rpe.Subreports().Number(), 0);
    Rec.ClearLog();
    // A new name closes everything the old report opened.
    rpe.SetReportName(kReport + ".other");
    // Highest subreport index first: "Sub B" (index 2, job 2), then "Sub A" (index 1, job 3).
    EXPECT_EQ(Rec.Calls(), (std::vector<std::string>{"RECloseSubreport(2)", "RECloseSubreport(3)",
                                                     "REClosePrintJob(1)"}));
    EXPECT_FALSE(rpe.JobOpen());
    // Removes the export written at a fixed path outside any temporary folder.
    std::remove("/tmp/mv-binding-subreports.csv");
}

TEST_F(TRecordingTest, ReportNameChangeRules)
{
    TRpe rpe;
    Open(rpe);
    rpe.SetReportName(kReport);  // the same name: nothing happens
    EXPECT_TRUE(Rec.Calls().empty());
    EXPECT_TRUE(rpe.JobOpen());
    // Paths differing only in letter case are different files here.
    std::string upper = kReport;
    // Replaces the three-letter extension with its upper-case form.
    upper.replace(upper.size() - 3, 3, "RPT");
    rpe.SetReportName(upper);
    EXPECT_EQ(Rec.Calls(), std::vector<std::string>{"REClosePrintJob(1)"});
    EXPECT_EQ(rpe.ReportName(), upper);
    // Named but missing: setting succeeds, the first use fails.
    EXPECT_THROW(
        try { rpe.SetProgressDialog(false); } catch (const mv::ERpeError& e) {
            // The inner handler checks the message, then rethrows so EXPECT_THROW still sees the
            // exception.
            EXPECT_STREQ(e.what(), "Error:114 Report not found");
            throw;
        },
        mv::ERpeError);
    // Count on the missing report gives 0 instead of throwing.
    EXPECT_EQ(rpe.ParamFields().Count(), 0);
    // A name of only spaces counts as no name, which fails with a different error from a missing
    // file.
    rpe.SetReportName("  ");
    try {
        rpe.SQL().Retrieve();
        ADD_FAILURE();
    } catch (const mv::ERpeError& e) {
        EXPECT_STREQ(e.what(), "Error:112 No ReportName assigned");
    }
}

TEST_F(TRecordingTest, DestroyingClosesTheEngineOnlyWhenOpened)
{
    {
        TRpe rpe;
        rpe.SetReportName(kReport);
        // Any setter that needs the engine opens the engine and the job.
        rpe.Connect().SetServerName("X");  // opens the job
    }
    // Leaving scope closes the engine last, with no engine or job left open.
    EXPECT_EQ(Rec.Calls().back(), "RECloseEngine()");
    EXPECT_EQ(Rec.EngineOpenCount(), 0);
    EXPECT_EQ(Rec.OpenJobCount(), 0);
    Rec.ClearLog();
    {
        TRpe rpe;
        rpe.SetReportName(kReport);
    }
    // A name alone never opens the engine, so destruction has nothing to close.
    EXPECT_TRUE(Rec.Calls().empty());
}

TEST_F(TRecordingTest, SummaryInformation)
{
    Rec.SetSummary("Daily Rain", "Rainfall", "Hydrology", "rain,daily", "First line\nSecond line");
    TRpe rpe;
    // Without a report the reader returns an empty title and never calls the engine.
    EXPECT_EQ(rpe.SummaryInfo().Title(), "");  // no report: no engine
    EXPECT_TRUE(Rec.Calls().empty());
    rpe.SetReportName(kReport);
    EXPECT_EQ(rpe.SummaryInfo().Title(), "Daily Rain");
    EXPECT_EQ(rpe.SummaryInfo().Subject(), "Rainfall");
    EXPECT_EQ(rpe.SummaryInfo().Author(), "Hydrology");
    EXPECT_EQ(rpe.SummaryInfo().Keywords(), "rain,daily");
    // Comments come back split at each newline.
    EXPECT_EQ(rpe.SummaryInfo().Comments(), (std::vector<std::string>{"First line", "Second line"}));
    // Five reads make five calls, so nothing is cached between reads.
    EXPECT_EQ(Rec.CallsOf("REGetReportSummaryInfo").size(), 5u);  // one call per read
}

TEST_F(TRecordingTest, TempPathGoesToTheEngineOnlyWhenItIsAnotherFolder)
{
    {
        TRpe rpe;
        // Opening with the default temp path sends no path.
        rpe.OpenPrintEngine();
    }
    EXPECT_TRUE(Rec.CallsOf("RESetTempFilePath").empty());
    Rec.ClearLog();
    TRpe rpe;
    // Another folder is sent once, when the engine opens.
    rpe.SetTempPath(MV_TEST_DATA_DIR);
    rpe.OpenPrintEngine();
    EXPECT_EQ(Rec.CallsOf("RESetTempFilePath"),
              std::vector<std::string>{"RESetTempFilePath(" + Q(MV_TEST_DATA_DIR) + ")"});
}

TEST_F(TRecordingTest, QueryTimeoutGoesToTheEngineOnlyWhenSet)
{
    {
        TRpe rpe;
        rpe.OpenPrintEngine();
    }
    EXPECT_TRUE(Rec.CallsOf("RESetQueryTimeout").empty());
    Rec.ClearLog();
    TRpe rpe;
    // A timeout set before opening is sent as given when the engine opens.
    rpe.SetQueryTimeout(45);
    rpe.OpenPrintEngine();
    EXPECT_EQ(Rec.CallsOf("RESetQueryTimeout"), std::vector<std::string>{"RESetQueryTimeout(45)"});
}

// The engine text counts days from 1899,12,30, with the fraction as the time of day. For example,
// 45352.0625 is 2024,03,01 plus 0.0625 × 24 = 1.5 hours, which gives 01:30:00.
TEST(RpeDateTime, EngineText)
{
    struct {
        double Value;
        const char* Text;
    } const cases[] = {
        {0.0, "1899,12,30 00:00:00"},
        {45352.0625, "2024,03,01 01:30:00"},
        {45351.0 + 0.5, "2024,02,29 12:00:00"},                     // leap day
        {45352.0 - 1.0 / 86400000.0 / 4, "2024,03,01 00:00:00"},   // rounds to the millisecond
        {45352.0 + 86399.9 / 86400.0, "2024,03,01 23:59:59"},       // seconds are cut
        {2958465.0, "9999,12,31 00:00:00"},
    };
    // A quarter millisecond short of midnight rounds up to the exact day. By contrast, 23:59:59.9
    // keeps 59 seconds, because seconds are cut rather than rounded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(TRpe::DateTimeToEngineText(c.Value), c.Text);
    }
}

}  // namespace
