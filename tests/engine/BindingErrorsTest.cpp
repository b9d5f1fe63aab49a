// Engine failures: their numbers, texts and contexts, the tolerated ones, and
// the binding staying usable afterwards.
#include "Recorder.h"

#include <cstdio>
#include <functional>

namespace {

using mv::ERpeError;
using mv::TRpe;
using mv::TRpOutput;
using mvtest::TRecordingTest;

using TErrors = TRecordingTest;

// Runs `op`, expecting ERpeError; returns its message.
std::string MessageOf(const std::function<void()>& op)
{
    // Exceptions other than ERpeError propagate. Returning a sentinel instead of failing lets
    // EXPECT_EQ show that nothing was thrown.
    try {
        op();
    } catch (const ERpeError& e) {
        return e.what();
    }
    return "(no error)";
}

// Gives the recorded report two parameters, one subreport and a SQL text, so parameter, subreport
// and query operations have something to act on.
class TErrorsWithReport : public TRecordingTest {
protected:
    void SetUp() override
    {
        TRecordingTest::SetUp();
        Rec.AddParam("Region", RE_PF_STRING, RE_DR_DISCRETE, "North");
        Rec.AddParam("Flag", RE_PF_BOOLEAN);
        Rec.AddSubreport("Rain", 4000, 1);
        Rec.SetSQL("SELECT 1");
    }
    // Exporting to a separated-values file sends Execute down the REExportTo path instead of
    // printing.
    void ToFile(TRpe& rpe)
    {
        rpe.SetOutput(TRpOutput::toExport);
        rpe.ExportOptions().FileType = mv::TRpExportType::SeparatedValues;
        rpe.ExportOptions().FileName = "/tmp/mv-binding-errors.csv";
    }
    void TearDown() override
    {
        // Removes the export file whether or not the test wrote it.
        std::remove("/tmp/mv-binding-errors.csv");
        TRecordingTest::TearDown();
    }
};

// The engine's line breaks become CR LF. The message reads "Error:<number> <text>", then a line
// with the operation and, in angle brackets, the engine function that failed.
TEST_F(TErrorsWithReport, EngineTextWithContextAndCrLf)
{
    Rec.Fail("REStartPrintJob", 543, "The printer refused the job\nCUPS: stopped");
    TRpe rpe;
    Open(rpe);
    ToFile(rpe);
    EXPECT_EQ(MessageOf([&] { rpe.Execute(); }),
              "Error:543 The printer refused the job\r\nCUPS: stopped\r\nExecute <REStartPrintJob>");
    EXPECT_EQ(rpe.LastErrorNumber(), 543);
}

// Each case injects a failure into one engine function and reaches it through a public operation.
// Several cases hit the same function from different operations, such as the log-on setters and
// the summary getters, so the context line comes from the calling operation.
TEST_F(TErrorsWithReport, ContextsOfTheCallersPaths)
{
    struct {
        const char* Function;
        const char* Context;
        std::function<void(TRpe&)> Op;
    } const cases[] = {
        {"REOpenEngine", "OpenPrintEngine <REOpenEngine>", [](TRpe& r) { r.SetProgressDialog(false); }},
        {"REOpenPrintJob", "OpenPrintJob <REOpenPrintJob>", [](TRpe& r) { r.SetProgressDialog(false); }},
        {"REEnableProgressDialog", "SetProgressDialog <REEnableProgressDialog>",
         [](TRpe& r) { r.SetProgressDialog(false); }},
        {"REOpenSubreport", "OpenPrintJob - Subreports[1] <REOpenSubreport>",
         [](TRpe& r) { r.Subreports().SetNumber(1); }},
        {"REGetNthTableLogOnInfo", "Connect.SetServerName <REGetNthTableLogOnInfo>",
         [](TRpe& r) { r.Connect().SetServerName("X"); }},
        {"RESetNthTableLogOnInfo", "Connect.SetUserID <RESetNthTableLogOnInfo>",
         [](TRpe& r) { r.Connect().SetUserID("X"); }},
        {"RESetNthTableLogOnInfo", "Connect.SetPassword <RESetNthTableLogOnInfo>",
         [](TRpe& r) { r.Connect().SetPassword("X"); }},
        {"RESetNthTableLogOnInfo", "Connect.SetDatabaseName <RESetNthTableLogOnInfo>",
         [](TRpe& r) { r.Connect().SetDatabaseName("X"); }},
        {"REGetNParameterFields", "ParamFields.Count <REGetNParameterFields>",
         [](TRpe& r) { r.ParamFields().Count(); }},
        {"REGetNthParameterField", "ParamFields.SetIndex(1) <REGetNthParameterField>",
         [](TRpe& r) { r.ParamFields().SetNumber(1); }},
        {"REClearParameterCurrentValuesAndRanges", "Clear <REClearParameterCurrentValuesAndRanges>",
         [](TRpe& r) { r.ParamFields().SetNumber(0), r.ParamFields().Item().CurrentValues().Clear(); }},
        {"REAddParameterCurrentValue", "Add <REAddParameterCurrentValue>",
         [](TRpe& r) { r.ParamFields().SetNumber(0), r.ParamFields().Item().CurrentValues().Add("x"); }},
        {"RESetNthParameterField", "SetCurrentValue <RESetNthParameterField>",
         [](TRpe& r) { r.ParamFields().SetNumber(1), r.ParamFields().Item().SetCurrentValue("True"); }},
        {"RESetAllowPromptDialog", "SetAllowDialog <RESetAllowPromptDialog>",
         [](TRpe& r) { r.ParamFields().SetAllowDialog(false); }},
        {"REGetSQLQuery", "SQL.Retrieve <REGetSQLQuery>", [](TRpe& r) { r.SQL().Retrieve(); }},
        {"REGetReportSummaryInfo", "SummaryInfo.GetTitle <REGetReportSummaryInfo>",
         [](TRpe& r) { r.SummaryInfo().Title(); }},
        {"REGetReportSummaryInfo", "SummaryInfo.GetComments <REGetReportSummaryInfo>",
         [](TRpe& r) { r.SummaryInfo().Comments(); }},
        {"REExportTo", "Export.Send <REExportTo>", [](TRpe& r) { r.Execute(); }},
        {"REGetDataReadiness", "DataReadiness <REGetDataReadiness>", [](TRpe& r) { r.DataReadiness(); }},
        {"REOutputToPrinter", "SendOutput <REOutputToPrinter>",
         [](TRpe& r) { r.SetOutput(TRpOutput::toPrinter), r.Execute(); }},
        {"RESelectPrinter", "Printer.Send <RESelectPrinter>",
         [](TRpe& r) { r.Printer().Name = "P", r.Execute(); }},
        {"RECloseSubreport", "ClosePrintJob <RECloseSubreport>",
         [](TRpe& r) { r.Subreports().SetNumber(1), r.ClosePrintJob(); }},
        {"REClosePrintJob", "ClosePrintJob <REClosePrintJob>",
         [](TRpe& r) { r.SetProgressDialog(false), r.ClosePrintJob(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Context);
        // Resetting the recorder and rerunning SetUp keeps earlier injected failures and calls
        // from reaching this case. Each case builds a fresh binding with a one-printer list, so
        // the printer cases find "P".
        Rec.Reset();
        SetUp();
        TRpe rpe;
        rpe.SetPrinterList(std::make_shared<mvtest::TFixedPrinters>(
            std::vector<mv::TRpeInstalledPrinter>{{"P", "P", "D", "file:///dev/null", true}}));
        rpe.SetReportName(kReport);
        ToFile(rpe);
        Rec.Fail(c.Function, 599, "Injected failure");
        EXPECT_EQ(MessageOf([&] { c.Op(rpe); }), std::string("Error:599 Injected failure\r\n") + c.Context);
    }
}

TEST_F(TErrorsWithReport, ToleratedErrorsReturnFalse)
{
    // From REStartPrintJob, codes 505, 524 and 545 make Execute return false instead of throwing,
    // with the code still kept in LastErrorNumber.
    for (int code : {505, 524, 545}) {
        SCOPED_TRACE(code);
        Rec.Fail("REStartPrintJob", code, "not produced");
        TRpe rpe;
        Open(rpe);
        ToFile(rpe);
        EXPECT_FALSE(rpe.Execute());
        EXPECT_EQ(rpe.LastErrorNumber(), code);
    }
    // Tolerated only where named: 545 elsewhere raises.
    Rec.Fail("REExportTo", 545, "cancelled");
    TRpe rpe;
    Open(rpe);
    ToFile(rpe);
    EXPECT_EQ(MessageOf([&] { rpe.Execute(); }), "Error:545 cancelled\r\nExport.Send <REExportTo>");
}

TEST_F(TErrorsWithReport, ErrorNumberFallsBackToMainJobAndJobZero)
{
    TRpe rpe;
    Open(rpe);
    ToFile(rpe);
    // A failure that leaves code 0 is reported as 140, with its context. With -1 the text cannot
    // be fetched, so the message is 130 with no context line.
    Rec.Fail("REStartPrintJob", 0);  // fails without leaving a code
    EXPECT_EQ(MessageOf([&] { rpe.Execute(); }), "Error:140 Undefined Print Engine Error\r\nExecute <REStartPrintJob>");
    Rec.Fail("REStartPrintJob", -1);
    EXPECT_EQ(MessageOf([&] { rpe.Execute(); }), "Error:130 Failed to Retrieve Error Message from Print Engine");
    // A conversion has no job: its error is on job 0.
    Rec.Fail("REConvertVInfoToPFInfo", 509, "bad value");
    rpe.ParamFields().SetNumber(0);
    EXPECT_EQ(MessageOf([&] { rpe.ParamFields().Item().SetCurrentValue("South"); }),
              "Error:509 bad value\r\nSetCurrentValue <REConvertVInfoToPFInfo>");
}

TEST_F(TErrorsWithReport, BindingStaysUsableAfterAFailure)
{
    TRpe rpe;
    Open(rpe);
    ToFile(rpe);
    Rec.Fail("REExportTo", 542, "disk full");
    // After a failed export the job stays open, and the next Execute succeeds without
    // REOpenPrintJob being called again.
    EXPECT_THROW(rpe.Execute(), ERpeError);
    EXPECT_TRUE(rpe.JobOpen());
    EXPECT_TRUE(rpe.Execute());
    EXPECT_EQ(Rec.CallsOf("REOpenPrintJob").size(), 0u);  // the job stayed open

    // An engine that would not open is tried again on the next operation.
    TRpe second;
    // The failed engine open leaves EngineOpen false, and the next operation opens the engine and
    // the job.
    second.SetReportName(kReport);
    Rec.Fail("REOpenEngine", 500, "out of memory");
    EXPECT_THROW(second.SetProgressDialog(false), ERpeError);
    EXPECT_FALSE(second.EngineOpen());
    second.SetProgressDialog(false);
    EXPECT_TRUE(second.JobOpen());
}

TEST_F(TErrorsWithReport, FailedCloseStillGivesUpTheJob)
{
    TRpe rpe;
    Open(rpe);
    rpe.Subreports().SetNumber(1);
    Rec.Fail("RECloseSubreport", 501, "no such job");
    // Clearing the log here means CallsOf sees only the calls made by the rename.
    Rec.ClearLog();
    // Renaming closes the subreport and the main job. The subreport's error is raised only after
    // REClosePrintJob(1) has run and the new name has been stored, so the binding is left without
    // an open job.
    EXPECT_EQ(MessageOf([&] { rpe.SetReportName(kReport + ".next"); }),
              "Error:501 no such job\r\nClosePrintJob <RECloseSubreport>");
    // The main job was closed all the same and the new name taken.
    EXPECT_EQ(Rec.CallsOf("REClosePrintJob"), std::vector<std::string>{"REClosePrintJob(1)"});
    EXPECT_FALSE(rpe.JobOpen());
    EXPECT_EQ(rpe.ReportName(), kReport + ".next");
}

}  // namespace
