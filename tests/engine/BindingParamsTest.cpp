// Logon and parameter operations and the engine calls they end in.
#include "Recorder.h"

namespace {

using mv::ERpeError;
using mv::TRpe;
using mvtest::TRecordingTest;

using TLogon = TRecordingTest;
using TParams = TRecordingTest;

TEST_F(TLogon, NoWriteWhenTheReportAlreadyHasTheValue)
{
    // Seeds table 0 of the report with server MVDEMO, an empty database, user op and password pw,
    // so the server and user setters below find their values already there.
    Rec.SetLogon("MVDEMO", "", "op", "pw");
    TRpe rpe;
    Open(rpe);
    rpe.Connect().SetServerName("MVDEMO");
    rpe.Connect().SetUserID("op");
    rpe.Connect().SetPassword("new");
    // Only the password differs, so exactly one write reaches the engine. It carries the whole
    // logon record, with the unchanged server and user taken from the report.
    EXPECT_EQ(Rec.CallsOf("RESetNthTableLogOnInfo"),
              std::vector<std::string>{"RESetNthTableLogOnInfo(1, 0, server=\"MVDEMO\", database=\"\", "
                                       "user=\"op\", password=\"new\", TRUE)"});
    // Three setters make three table-count reads, because each setter asks for the count even when
    // it ends up writing nothing.
    EXPECT_EQ(Rec.CallsOf("REGetNTables").size(), 3u);
}

TEST_F(TLogon, ReportWithoutTablesGetsNothing)
{
    Rec.SetTables(0);
    TRpe rpe;
    Open(rpe);
    rpe.Connect().SetServerName("MVDEMO");
    rpe.Connect().SetPropagate(true);
    // The only engine traffic allowed is the count query. Neither the setters nor propagation read
    // or write a logon when there is no table 0.
    for (const std::string& c : Rec.Calls()) EXPECT_EQ(c, "REGetNTables(1)");
    // The value is still kept on the connect object even though no table took it.
    EXPECT_EQ(rpe.Connect().ServerName(), "MVDEMO");
}

TEST_F(TLogon, NothingReachesTheEngineWithoutAReport)
{
    TRpe rpe;
    rpe.Connect().SetServerName("MVDEMO");
    rpe.Connect().SetPropagate(true);
    // A name ending in .missing points at no file, and setting the name alone opens nothing.
    rpe.SetReportName(kReport + ".missing");
    rpe.Connect().SetUserID("op");
    // Without an open job, the setters and propagation store their values locally and call nothing
    // in the engine.
    EXPECT_TRUE(Rec.Calls(true).empty());
    EXPECT_EQ(rpe.Connect().UserID(), "op");
}

TEST_F(TLogon, PropagateReachesEverySubreportAndRestoresTheCurrentOne)
{
    // The third argument is each subreport's table count, so only Rain and Wind have a table 0 to
    // write to.
    Rec.AddSubreport("Rain", 4000, 2);
    Rec.AddSubreport("Notes", 8000, 0);  // no tables: no logon to set
    Rec.AddSubreport("Wind", 8000, 1);
    TRpe rpe;
    Open(rpe);
    rpe.Connect().SetServerName("MVDEMO");
    // Making subreport 1 current opens Rain now, before the log is cleared. That is why Rain's
    // open is missing from the check at the end.
    rpe.Subreports().SetNumber(1);
    Rec.ClearLog();
    rpe.Connect().SetPropagate(true);
    EXPECT_EQ(rpe.Subreports().Number(), 1);
    std::vector<std::string> sets = Rec.CallsOf("RESetNthTableLogOnInfo");
    // Four values, each to the main report and the two subreports with tables.
    ASSERT_EQ(sets.size(), 12u);
    const std::string mvdemo = ", 0, server=\"MVDEMO\", database=\"\", user=\"\", password=\"\", TRUE)";
    EXPECT_EQ(sets[0], "RESetNthTableLogOnInfo(1" + mvdemo);
    EXPECT_EQ(sets[1], "RESetNthTableLogOnInfo(2" + mvdemo);  // Rain, opened before
    // Jobs are numbered in the order subreports open, so Notes holds job 3 and, having no tables,
    // gets no write.
    EXPECT_EQ(sets[2], "RESetNthTableLogOnInfo(4" + mvdemo);  // Wind, opened now
    // Propagation opens only the two subreports not yet open, Notes before Wind in subreport
    // order.
    EXPECT_EQ(Rec.CallsOf("REOpenSubreport"),
              (std::vector<std::string>{"REOpenSubreport(1, \"Notes\")", "REOpenSubreport(1, \"Wind\")"}));
}

TEST_F(TParams, CountNumberAndItem)
{
    Rec.AddParam("StartTime", RE_PF_DATETIME, RE_DR_DISCRETE, "2024,01,01 00:00:00");
    // No present value, linked, and tied to the report Sub, as the case table below expects.
    Rec.AddParam("Linked", RE_PF_NUMBER, RE_DR_DISCRETE, nullptr, true, "Sub");
    Rec.AddParam("Span", RE_PF_NUMBER, RE_DR_RANGE);
    TRpe rpe;
    // Before any report is named there is nothing to count and no current parameter, which reads
    // as -1.
    EXPECT_EQ(rpe.ParamFields().Count(), 0);
    EXPECT_EQ(rpe.ParamFields().Number(), -1);
    // Naming the report is enough, and Count then reads three parameters from the engine.
    rpe.SetReportName(kReport);
    ASSERT_EQ(rpe.ParamFields().Count(), 3);
    struct {
        int Index;
        const char* Name;
        const char* Report;
        mv::TRpParamFieldType Type;
        mv::TRpParamInfoValueType ValueType;
        bool Linked;
        const char* Current;
    } const cases[] = {
        {0, "StartTime", "", mv::TRpParamFieldType::pfDateTime, mv::TRpParamInfoValueType::vtDiscrete, false,
         "2024,01,01 00:00:00"},
        {1, "Linked", "Sub", mv::TRpParamFieldType::pfNumber, mv::TRpParamInfoValueType::vtDiscrete, true, ""},
        {2, "Span", "", mv::TRpParamFieldType::pfNumber, mv::TRpParamInfoValueType::vtRange, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        rpe.ParamFields().SetNumber(c.Index);
        const auto& item = rpe.ParamFields().Item();
        EXPECT_EQ(item.Name(), c.Name);
        EXPECT_EQ(item.ReportName(), c.Report);
        EXPECT_EQ(item.ParamType(), c.Type);
        EXPECT_EQ(item.Info().ValueType(), c.ValueType);
        EXPECT_EQ(item.IsLinked(), c.Linked);
        EXPECT_EQ(item.CurrentValue(), c.Current);
    }
}

TEST_F(TParams, SameValueMakesNoWrite)
{
    Rec.AddParam("StartTime", RE_PF_DATETIME, RE_DR_DISCRETE, "2024,03,01 00:00:00");
    Rec.AddParam("Region", RE_PF_STRING, RE_DR_DISCRETE, "North");
    Rec.AddParam("Flag", RE_PF_BOOLEAN, RE_DR_DISCRETE, "True");
    struct {
        int Index;
        const char* Text;
        bool Writes;
    } const cases[] = {
        {0, "2024,03,01 00:00:00", false},
        {0, "2024,3,1   00:00:00.250", false},  // the same date-time written differently
        {0, "2024,03,01 00:00:01", true},
        {1, "North", false},
        {1, "North ", true},                   // texts compare exactly
        {2, "yes", false},                     // Booleans compare as values
        {2, "F", true},
    };
    // The date-time cases show that unpadded fields, extra spaces and a quarter second still match
    // 00:00:00 on the first. Date-times therefore compare as values to the whole second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TRpe rpe;
        Open(rpe);
        rpe.ParamFields().SetNumber(c.Index);
        // Each case opens its own job and selects its parameter before the log is cleared, so the
        // reads made while opening are not counted as writes.
        Rec.ClearLog();
        rpe.ParamFields().Item().SetCurrentValue(c.Text);
        // A value reaches the engine either as an added current value or, for Booleans as a later
        // test shows, through RESetNthParameterField. Both count as a write.
        bool wrote = !Rec.CallsOf("REAddParameterCurrentValue").empty() ||
                     !Rec.CallsOf("RESetNthParameterField").empty();
        EXPECT_EQ(wrote, c.Writes);
    }
}

TEST_F(TParams, EmptyPresentValueIsNeverTheSame)
{
    Rec.AddParam("Region", RE_PF_STRING);
    TRpe rpe;
    Open(rpe);
    rpe.ParamFields().SetNumber(0);
    // A parameter that holds no present value has nothing to match, so even an empty text is
    // written once.
    rpe.ParamFields().Item().SetCurrentValue("");
    EXPECT_EQ(Rec.CallsOf("REAddParameterCurrentValue").size(), 1u);
}

TEST_F(TParams, CurrentValueReplacesTheFirstOfSeveralValues)
{
    Rec.AddParam("Sites", RE_PF_STRING, RE_DR_DISCRETE, "A\nB\nC");
    TRpe rpe;
    Open(rpe);
    rpe.ParamFields().SetNumber(0);
    // Only the first of the three values is replaced, and B and C stay in place.
    rpe.ParamFields().Item().SetCurrentValue("Z");
    EXPECT_EQ(Rec.ParamValues("Sites"), "Z\nB\nC");
}

TEST_F(TParams, CurrentValueKeepsTheFirst256Characters)
{
    Rec.AddParam("Note", RE_PF_STRING);
    TRpe rpe;
    Open(rpe);
    rpe.ParamFields().SetNumber(0);
    std::string longText;
    for (int i = 0; i < 300; ++i) longText += static_cast<char>('a' + i % 26);
    rpe.ParamFields().Item().SetCurrentValue(longText);
    // The local value keeps the first 256 characters and drops the rest without an error.
    EXPECT_EQ(rpe.ParamFields().Item().CurrentValue(), longText.substr(0, 256));
    // The engine gets the same 256 characters.
    EXPECT_EQ(Rec.ParamValues("Note"), longText.substr(0, 256));

    // Characters, not bytes: 300 characters of two, three or four bytes
    // keep 256 of them, here and in the engine.
    for (const std::string ch : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8c\xa7"}) {
        SCOPED_TRACE(ch.size());
        std::string wide;
        for (int i = 0; i < 300; ++i) wide += ch;
        rpe.ParamFields().Item().SetCurrentValue(wide);
        // The cut falls on a character boundary at 256 times the width: 512 bytes for two-byte
        // characters and 1024 for four-byte ones.
        EXPECT_EQ(rpe.ParamFields().Item().CurrentValue(), wide.substr(0, 256 * ch.size()));
        EXPECT_EQ(Rec.ParamValues("Note"), wide.substr(0, 256 * ch.size()));
    }
}

TEST_F(TParams, CharTakesTheWholeFirstCharacter)
{
    Rec.AddParam("Grade", RE_PF_CHAR);
    TRpe rpe;
    Open(rpe);
    rpe.ParamFields().SetNumber(0);
    const struct {
        const char* Text;
        const char* Sent;
    } kCases[] = {{"A+", "A"}, {"\xc3\xa9t\xc3\xa9", "\xc3\xa9"}, {"\xe2\x82\xac", "\xe2\x82\xac"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Text);
        // A+ sends only A, and a first character of several bytes is sent whole rather than as its
        // first byte.
        rpe.ParamFields().Item().SetCurrentValue(c.Text);
        EXPECT_EQ(Rec.ParamValues("Grade"), c.Sent);
    }
}

TEST_F(TParams, RangeOnlyParameterStoresTheTextAndSendsNothing)
{
    Rec.AddParam("Span", RE_PF_NUMBER, RE_DR_RANGE);
    TRpe rpe;
    Open(rpe);
    rpe.ParamFields().SetNumber(0);
    Rec.ClearLog();
    rpe.ParamFields().Item().SetCurrentValue("12");
    // A range-only parameter takes no discrete value, so no read or write reaches the engine. The
    // text is still kept locally.
    EXPECT_TRUE(Rec.Calls().empty());
    EXPECT_EQ(rpe.ParamFields().Item().CurrentValue(), "12");
}

TEST_F(TParams, BooleanTakesItsValueOnlyThroughCurrentValue)
{
    Rec.AddParam("Flag", RE_PF_BOOLEAN);
    TRpe rpe;
    Open(rpe);
    rpe.ParamFields().SetNumber(0);
    Rec.ClearLog();
    // Adding to a Boolean's value list is refused with -1 before any engine call.
    EXPECT_EQ(rpe.ParamFields().Item().CurrentValues().Add("True"), -1);
    EXPECT_TRUE(Rec.Calls().empty());
    rpe.ParamFields().Item().SetCurrentValue(" yes");
    // The leading space is ignored and yes becomes True. The value is written through the field
    // with set=1 rather than added as a current value.
    EXPECT_EQ(Rec.CallsOf("RESetNthParameterField"),
              std::vector<std::string>{"RESetNthParameterField(1, 0, \"Flag\", current=\"True\", set=1)"});
    EXPECT_TRUE(Rec.CallsOf("REAddParameterCurrentValue").empty());
    EXPECT_EQ(Rec.ParamValues("Flag"), "True");
}

TEST_F(TParams, LinkedParameterToleratesItsRefusals)
{
    Rec.AddParam("FromMain", RE_PF_NUMBER, RE_DR_DISCRETE, nullptr, true, "Sub");
    TRpe rpe;
    Open(rpe);
    rpe.ParamFields().SetNumber(0);
    auto& values = rpe.ParamFields().Item().CurrentValues();
    // Each list operation on this linked parameter is refused. The refusals come back as false or
    // -1 rather than as an exception, and the last error number is left set.
    EXPECT_FALSE(values.Clear());
    EXPECT_EQ(values.Add("12"), -1);
    EXPECT_EQ(values.Count(), -1);
    EXPECT_EQ(rpe.LastErrorNumber(), 656);
}

TEST_F(TParams, ValuesAddedThroughCurrentValues)
{
    Rec.AddParam("Sites", RE_PF_STRING);
    Rec.AddParam("Level", RE_PF_NUMBER);
    TRpe rpe;
    Open(rpe);
    rpe.ParamFields().SetNumber(0);
    auto& sites = rpe.ParamFields().Item().CurrentValues();
    EXPECT_TRUE(sites.Clear());
    EXPECT_EQ(sites.Add("ST001"), 0);
    EXPECT_EQ(sites.Add("ST002"), 1);
    EXPECT_EQ(sites.Count(), 2);
    EXPECT_EQ(sites.Get(1), "ST002");
    rpe.ParamFields().SetNumber(1);
    // This text is accepted for a number parameter: the currency sign is dropped and the
    // parentheses make it negative, so the engine gets -12.5.
    EXPECT_EQ(rpe.ParamFields().Item().CurrentValues().Add("$(12.5)"), 0);
    EXPECT_EQ(Rec.ParamValues("Level"), "-12.5");
    try {
        rpe.ParamFields().Item().CurrentValues().Add("twelve");
        ADD_FAILURE();
    } catch (const ERpeError& e) {
        // The path names CurrentValues.Add and index 1, so this failure can be told apart from a
        // SetCurrentValue failure on the same parameter.
        EXPECT_STREQ(e.what(),
                     "Error:305 Error converting string to ValueInfo - ParamFields[1].CurrentValues.Add <StrToValueInfo>: "
                     "parameter \"Level\" (number) was given \"twelve\"; a valid value looks like 12.5 or -3.");
    }
}

TEST_F(TParams, ValueTextsThatDoNotConvert)
{
    // Each message keeps its number and words first, then names the
    // parameter, its type, the text given and what a valid one looks like.
    struct {
        const char* Name;
        int Type;
        const char* Text;
        const char* Message;
        const char* Problem;
    } const cases[] = {
        {"N", RE_PF_NUMBER, "12a", "Error:292 Invalid Number Value", "(number) was given \"12a\"; a valid value looks like 12.5 or -3."},
        {"C", RE_PF_CURRENCY, "1.2.3", "Error:293 Invalid Currency Value", "(currency) was given \"1.2.3\"; a valid value looks like 1250.00."},
        {"B", RE_PF_BOOLEAN, "  ", "Error:294 Invalid Boolean Value (Proper format: True/False)",
         "(Boolean) was given \"  \"; a valid value looks like True or False."},
        {"D", RE_PF_DATE, "2023,02,29", "Error:296 Invalid Date Value (Proper format: YYYY,MM,DD)",
         "(date) was given \"2023,02,29\"; a valid value looks like 2026,12,13 (yyyy,mm,dd)."},
        {"Ch", RE_PF_CHAR, "", "Error:297 Invalid String Value", "(char) was given \"\"; a valid value looks like A (one character)."},
        {"DT", RE_PF_DATETIME, "2024,03,01", "Error:298 Invalid DateTime Value (Proper format: YYYY,MM,DD HH:MM:SS)",
         "(date-time) was given \"2024,03,01\"; a valid value looks like 2026,12,13 06:00:00 (yyyy,mm,dd hh:nn:ss)."},
        {"T", RE_PF_TIME, "24:00:00", "Error:299 Invalid Time Value (Proper format: HH:MM:SS)",
         "(time) was given \"24:00:00\"; a valid value looks like 06:00:00 (hh:nn:ss)."},
        {"I", RE_PF_INTEGER, "2147483648", "Error:292 Invalid Number Value",
         "(integer) was given \"2147483648\"; a valid value looks like 42 (a whole number)."},
    };
    // Parameters are added in case order, so case n sits at index n. The failing texts include a
    // 29 February outside a leap year, an hour of 24, a date-time without its time, and an integer
    // one past the 32-bit maximum.
    for (const auto& c : cases) Rec.AddParam(c.Name, c.Type);
    TRpe rpe;
    Open(rpe);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        rpe.ParamFields().SetNumber(index);
        try {
            rpe.ParamFields().Item().SetCurrentValue(c.Text);
            ADD_FAILURE() << "converted";
        } catch (const ERpeError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.Message) + " - ParamFields[" + std::to_string(index) +
                                                 "].SetCurrentValue <StrToValueInfo>: parameter \"" + c.Name +
                                                 "\" " + c.Problem);
        }
        ++index;
    }
    // A conversion failure throws before any value is added in the engine.
    EXPECT_TRUE(Rec.CallsOf("REAddParameterCurrentValue").empty());
}

TEST_F(TParams, AllowDialogWritesOnlyAChange)
{
    TRpe rpe;
    Open(rpe);
    // The report allows the dialog at first, so this call reads, finds a difference and writes
    // FALSE.
    rpe.ParamFields().SetAllowDialog(false);
    // The second call reads again, finds FALSE already set and writes nothing.
    rpe.ParamFields().SetAllowDialog(false);
    EXPECT_EQ(Rec.Calls(), (std::vector<std::string>{"REGetAllowPromptDialog(1)", "RESetAllowPromptDialog(1, FALSE)",
                                                     "REGetAllowPromptDialog(1)"}));
    EXPECT_FALSE(rpe.ParamFields().AllowDialog());
}

TEST_F(TParams, QueryTextAndReportsWithoutOne)
{
    TRpe rpe;
    Open(rpe);
    // With no query set in the recorder, Retrieve returns false and leaves the engine's error
    // number instead of throwing.
    EXPECT_FALSE(rpe.SQL().Retrieve());  // the engine answers 515
    EXPECT_EQ(rpe.LastErrorNumber(), 515);
    Rec.SetSQL("SELECT site\r\nFROM readings\r\nWHERE t >= ?");
    ASSERT_TRUE(rpe.SQL().Retrieve());
    // The query text comes back split into lines at each CR LF pair, without the line ends.
    EXPECT_EQ(rpe.SQL().Query(), (std::vector<std::string>{"SELECT site", "FROM readings", "WHERE t >= ?"}));
}

}  // namespace
