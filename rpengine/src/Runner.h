// Runs a report: its query over ODBC, groups, totals and subreports, as a
// stream of events into a TReportSink. Rows are fetched and handed on as
// they come, so memory does not grow with the number of rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Definition.h"
#include "ReportSink.h"
#include "platform/odbc/Odbc.h"

namespace mv::rpe {

struct TRunSettings {
  const TReportFile* File = nullptr;
  // Values per report (0 main, k subreport k) and parameter. A linked
  // parameter's entry is filled from the main report's row at run time.
  std::vector<std::vector<std::vector<TValue>>> Params;
  // Logon per report; a subreport without tables of its own runs with the
  // main report's.
  std::vector<mv::odbc::TLogon> Logons;
  int QueryTimeout = 0;  // seconds per driver call of a query; 0: none
  TCivilTime PrintTime;
};

// Returns the data rows the run fetched: every row of the main report's
// query, plus every row of each subreport's query each time it ran (a sink
// that takes the main report's rows only runs no subreports).
// Throws ERpeError: 530 (connect), 531 (query), 532 (values), 504 (the
// definition names a field the result lacks), 505 (no rows and the report
// suppresses empty output; nothing reached the sink), or whatever the sink
// throws.
std::int64_t RunReport(const TRunSettings& settings, TReportSink& sink);

// The SQL text with '?' markers and the values bound to them, as a run
// would send them; for showing and for tests.
struct TBoundQuery {
  std::string Sql;
  std::vector<TValue> Values;    // one per marker; Type NoValue for NULL
};
TBoundQuery BindQuery(const TReportDef& report, const std::vector<std::vector<TValue>>& params);

// How complete the data of the report's parameters are, as its <readiness>
// query says. Value: for Newest the serial date-time (days since 1899-12-30,
// the fraction the time of day; 0 when nothing is complete), for Percent
// 0..100. Kind None: the report declares nothing; nothing is asked.
struct TReadiness {
  TReadinessKind Kind = TReadinessKind::None;
  double Value = 0;
};
// Runs the readiness query over its own read-only connection with the
// main report's logon and values. Throws ERpeError: 530 (connect), 531
// (query), 532 (a value that is no date-time, seconds or percentage).
TReadiness QueryReadiness(const TReportFile& file, const std::vector<std::vector<TValue>>& mainParams,
                          const mv::odbc::TLogon& logon, int queryTimeout);
// A civil time as a serial date-time (days since 1899-12-30 00:00:00).
double SerialDateTime(const TCivilTime& t);

// The local time now, for PrintTime.
TCivilTime LocalNow();

}  // namespace mv::rpe
