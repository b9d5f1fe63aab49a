/*
 * Runs a report definition against ODBC data sources and feeds the result to a TReportSink.
 * RunReport builds a TRun, which opens the main query, applies suppress-empty, hands the sink a
 * TReportInfo, and then either streams every row or, when the sink wants sections, walks report
 * header, group headers, rows, group footers and report footer, running subreports where section
 * items ask for them. Queries are expanded from SQL templates into one '?' per bound value, bound
 * in order from position 1, and their columns are resolved once against the definition, so a named
 * field the result lacks fails before any output. Totals and charts live in scopes, one per group
 * plus one for the whole report, and a group's scope is reset when that group starts. BindQuery,
 * SerialDateTime and QueryReadiness reuse the same expansion and binding helpers outside a run.
 */
#include "Runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>

#include "Chart.h"
#include "DefinitionReader.h"
#include "Errors.h"
#include "platform/text/Text.h"

namespace mv::rpe {

// The current local time as civil fields; tm_year counts from 1900 and tm_mon from 0, which is why
// both are offset before returning.
TCivilTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

namespace {

// Maps an ODBC SQL type code to a field type: the date and time codes first, the listed integer
// codes to Integer, any other code the ODBC layer calls numeric to Number, and everything else to
// Text.
TFieldType TypeOfSql(int sqlType) {
  switch (sqlType) {
    case 91: case 9: return TFieldType::Date;            // SQL_TYPE_DATE, SQL_DATE
    case 92: case 10: return TFieldType::Time;           // SQL_TYPE_TIME, SQL_TIME
    case 93: case 11: return TFieldType::DateTime;       // SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP
    case 4: case 5: case -6: case -5: case -7: return TFieldType::Integer;
    default: break;
  }
  return mv::odbc::IsNumericType(sqlType) ? TFieldType::Number : TFieldType::Text;
}

// A custom date format sets the width of date, time and text columns to the length of one fixed
// sample date-time formatted with it. Otherwise each type has a fixed width, and text takes the
// column size, 16 when the driver reports none, clamped to 6..30: a size of 100 gives 30, a size
// of 4 gives 6.
int DefaultWidth(TFieldType t, const mv::odbc::TColumnInfo* info, const TValueFormat* f) {
  if (f && !f->Date.IsDefault() && (t == TFieldType::Date || t == TFieldType::DateTime || t == TFieldType::Time ||
                                    t == TFieldType::Text))
    return static_cast<int>(f->Date.Format({2000, 12, 28, 23, 59, 59}).size());
  switch (t) {
    case TFieldType::DateTime: return 19;
    case TFieldType::Date: return 10;
    case TFieldType::Time: return 8;
    case TFieldType::Integer: return 8;
    case TFieldType::Number: return 12;
    default: break;
  }
  std::size_t size = info ? info->Size : 0;
  return static_cast<int>(std::clamp<std::size_t>(size == 0 ? 16 : size, 6, 30));
}

// Formats with at most `digits` significant digits in %g style, so trailing zeros go and large or
// tiny values switch to exponent form: 1234.5 with 3 digits gives "1.23e+03".
std::string ShortNumber(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

EDefinitionError DefError(const TReportFile& f, int line, const std::string& what) {
  return EDefinitionError(f.Path, line, what);
}

// Wraps a definition error, which carries the file's path and the line, into an ERpeError with
// RE_ERR_DEFINITION so callers catch one exception type; being noreturn lets NeedColumn end
// without a return statement.
[[noreturn]] void ThrowDef(const TReportFile& f, int line, const std::string& what) {
  throw ERpeError(RE_ERR_DEFINITION, DefError(f, line, what).what());
}

// An empty value list reads as "all"; several values are joined with ", ". Dates and numbers use
// the text part's own format when it has a non-default one, else ISO date/time text or plain
// number text; integers pass through a number format as doubles.
std::string DisplayParam(const std::vector<TValue>& values, const TTextPart* part) {
  if (values.empty()) return "all";
  std::string s;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += ", ";
    const TValue& v = values[i];
    switch (v.Type) {
      case TParamType::Date:
        if (part && part->HasFormat && !part->Format.Date.IsDefault()) part->Format.Date.Append(s, v.Time);
        else s += IsoDate(v.Time);
        break;
      case TParamType::DateTime:
        if (part && part->HasFormat && !part->Format.Date.IsDefault()) part->Format.Date.Append(s, v.Time);
        else s += IsoDateTime(v.Time);
        break;
      case TParamType::Time:
        if (part && part->HasFormat && !part->Format.Date.IsDefault()) part->Format.Date.Append(s, v.Time);
        else s += IsoTime(v.Time);
        break;
      case TParamType::Number:
      case TParamType::Currency:
        if (part && part->HasFormat && !part->Format.Number.IsDefault()) part->Format.Number.Append(s, v.Number);
        else s += FormatDouble(v.Number);
        break;
      case TParamType::Integer:
      case TParamType::Long:
      case TParamType::Color:
        if (part && part->HasFormat && !part->Format.Number.IsDefault())
          part->Format.Number.Append(s, static_cast<double>(v.Integer));
        else s += std::to_string(v.Integer);
        break;
      default:
        s += FormatValueText(v);
        break;
    }
  }
  return s;
}

// A null pointer binds SQL NULL, which BindAll passes when a placeholder's value index has no
// value. Booleans bind as 64-bit integers, Time binds as ISO text rather than a timestamp, and
// every other unlisted type binds its text.
void Bind(mv::odbc::TStatement& st, int pos, const TValue* v) {
  if (!v) {
    st.BindNull(pos);
    return;
  }
  switch (v->Type) {
    case TParamType::Number:
    case TParamType::Currency: st.BindDouble(pos, v->Number); break;
    case TParamType::Integer:
    case TParamType::Long:
    case TParamType::Color:
    case TParamType::Boolean: st.BindInt64(pos, v->Integer); break;
    case TParamType::Date:
      // As the date-time at midnight: compares right against date-time
      // columns and text holding "yyyy-mm-dd hh:nn:ss".
      st.BindTimestamp(pos, {v->Time.Year, v->Time.Month, v->Time.Day, 0, 0, 0});
      break;
    case TParamType::DateTime:
      st.BindTimestamp(pos, {v->Time.Year, v->Time.Month, v->Time.Day, v->Time.Hour, v->Time.Minute, v->Time.Second});
      break;
    case TParamType::Time: st.BindText(pos, IsoTime(v->Time)); break;
    case TParamType::NoValue: st.BindNull(pos); break;
    default: st.BindText(pos, v->Text); break;
  }
}

// The expansion of a query of report `r` for the given values.
std::string Expand(const TReportDef& r, const TSqlTemplate& query, const std::vector<int>& placeholderParams,
                   const std::vector<std::vector<TValue>>& params, std::vector<TSqlTemplate::TBinding>& bindings) {
  // For each placeholder, in order, gathers its parameter's value count and whether that parameter
  // takes several values; the template uses these to repeat '?' for lists and records in
  // `bindings` which placeholder and which value each '?' takes. Every index in placeholderParams
  // must be valid in both params and r.Params.
  std::vector<std::size_t> counts;
  std::vector<bool> multiple;
  for (int p : placeholderParams) {
    counts.push_back(params[static_cast<std::size_t>(p)].size());
    multiple.push_back(r.Params[static_cast<std::size_t>(p)].Multiple);
  }
  return query.Expand(counts, multiple, bindings);
}

// The main query of `r` with its own placeholder-to-parameter map.
std::string Expand(const TReportDef& r, const std::vector<std::vector<TValue>>& params,
                   std::vector<TSqlTemplate::TBinding>& bindings) {
  return Expand(r, r.Query, r.PlaceholderParams, params, bindings);
}

// Binds the values of every '?' of an expanded query, from position 1.
void BindAll(mv::odbc::TStatement& st, const TSqlTemplate& query, const std::vector<int>& placeholderParams,
             const std::vector<std::vector<TValue>>& params, const std::vector<TSqlTemplate::TBinding>& bindings) {
  // ODBC numbers parameters from 1. A placeholder marked Count binds how many values its parameter
  // has, 3 for a three-value list; any other binds the value at ValueIndex, or NULL when that
  // index is negative or past the list, as with an empty list.
  int pos = 1;
  for (const TSqlTemplate::TBinding& b : bindings) {
    const auto& ph = query.Placeholders()[b.Placeholder];
    const std::vector<TValue>& vals = params[static_cast<std::size_t>(placeholderParams[b.Placeholder])];
    if (ph.Count) {
      st.BindInt64(pos++, static_cast<std::int64_t>(vals.size()));
    } else {
      Bind(st, pos++, b.ValueIndex < 0 || static_cast<std::size_t>(b.ValueIndex) >= vals.size()
                          ? nullptr
                          : &vals[static_cast<std::size_t>(b.ValueIndex)]);
    }
  }
}

// Count counts non-null values, or rows for a slot without a field; Seen tells whether Min/Max and
// TextMin/TextMax hold a value yet, since 0 or "" cannot serve as a starting minimum.
struct TAccumulator {
  long long Count = 0;
  double Sum = 0, Min = 0, Max = 0;
  std::string TextMin, TextMax;
  bool Seen = false;
};

// How one aggregate slot reads its column.
struct TSlotPlan {
  TAggregateDef Def;
  int Column = -1;   // -1: counts rows
  // Sum and Avg always parse numbers; Min and Max do so only on Number or Integer columns and
  // compare text otherwise.
  bool Numeric = true;
  TFieldType Type = TFieldType::Number;
  const TValueFormat* FieldFormat = nullptr;
};

// A chart of a footer and the columns it reads.
struct TChartPlan {
  const TChartDef* Def = nullptr;
  int Time = -1, Value = -1;
  std::vector<int> Series;
  TChartCollector Points;
  // Rebuilt for each row by CollectCharts, so one string is reused instead of a new one per row.
  std::string Name;  // scratch: the series name of a row
};

// Plans and Acc run in parallel: a slot index from a text part or totals cell picks both. Reset
// must follow the building of Plans so that Acc has exactly one entry per plan.
struct TScope {
  std::vector<TSlotPlan> Plans;
  std::vector<TAccumulator> Acc;
  std::vector<TChartPlan> Charts;  // in the order the footer holds them
  void Reset() {
    Acc.assign(Plans.size(), {});
    for (TChartPlan& c : Charts) c.Points.Reset();
  }
};

// One (sub)report's query while it runs.
struct TQuery {
  // 0 is the main report and n+1 subreport n; it indexes the run settings' Logons and Params.
  int ReportIndex = 0;
  const TReportDef* Def = nullptr;
  std::unique_ptr<mv::odbc::TStatement> Stmt;
  bool Resolved = false;
  std::unordered_map<std::string, std::size_t> Index;  // lower-case column name
  std::vector<TFieldType> Types;
  std::vector<TColumn> Columns;
  std::vector<int> GroupColumns;
  std::vector<TScope> GroupScopes;
  TScope ReportScope;
  // Point at the statement's text for the current row, so KeepAsPrevious copies them into PrevText
  // before the next Fetch overwrites them; PrevValues then view those copies.
  std::vector<std::string_view> Values;
  std::vector<char> Nulls;
  std::vector<std::string> PrevText;
  std::vector<std::string_view> PrevValues;
  std::vector<char> PrevNulls;
  std::vector<std::vector<TValue>> Params;
  std::vector<TSqlTemplate::TBinding> Bindings;
  std::string Sql;

  TRowView Current() const { return TRowView(Values.data(), Nulls.data(), Values.size()); }
  TRowView Previous() const { return TRowView(PrevValues.data(), PrevNulls.data(), PrevValues.size()); }

  // Returns false at the end of the result. Needs Values and Nulls sized by Resolve, since it
  // fills one entry per result column.
  bool Fetch() {
    if (!Stmt->Fetch()) return false;
    for (std::size_t i = 0; i < Values.size(); ++i) {
      Nulls[i] = Stmt->IsNull(i) ? 1 : 0;
      Values[i] = Stmt->Text(i);
    }
    return true;
  }

  void KeepAsPrevious() {
    for (std::size_t i = 0; i < Values.size(); ++i) {
      PrevText[i].assign(Values[i]);
      PrevValues[i] = PrevText[i];
      PrevNulls[i] = Nulls[i];
    }
  }

  // Index keys are lower-cased ASCII, so the lookup ignores case; -1 when the result has no such
  // column.
  int Column(std::string_view name) const {
    auto it = Index.find(text::ToLowerAscii(name));
    return it == Index.end() ? -1 : static_cast<int>(it->second);
  }
};

// One run of a report file. Connections and subreport queries are kept for the whole run, so a
// subreport's statement is prepared once and executed again for each link row.
class TRun {
 public:
  TRun(const TRunSettings& settings, TReportSink& sink)
      : FSettings(settings), FFile(*settings.File), FSink(sink), FSections(sink.WantsSections()) {
    // The summary title, or the main report's name when the title is empty.
    FTitle = FFile.Summary.Title.empty() ? FFile.Main.Name : FFile.Summary.Title;
  }

  // FMain points at a local and is only valid while Run executes. A report without a query has no
  // rows, so with suppress-empty it always throws, and the throw comes before Begin, so the sink
  // receives nothing.
  void Run() {
    TQuery main;
    main.ReportIndex = 0;
    main.Def = &FFile.Main;
    main.Params = FSettings.Params[0];
    FMain = &main;
    bool have = false;
    if (main.Def->HasQuery) {
      Open(main);
      have = FetchGuarded(main);
    }
    if (!have && FFile.SuppressEmpty)
      throw ERpeError(RE_ERR_EMPTYSUPPRESSED,
                      "the query returned no rows and the report is set to produce nothing when it is empty "
                      "(suppress-empty); no output was written");
    TReportInfo info;
    info.File = &FFile;
    info.Title = FTitle;
    info.PrintTime = FSettings.PrintTime;
    // Empty when the main report has no query, since Resolve then never runs.
    info.Columns = main.Columns;
    // Evaluated once, without a row or scope, so field and total parts come out empty; page number
    // and page count parts stay as kinds for the sink to fill per page.
    info.PageHeader = PageLines(main, FFile.Main.PageHeader);
    info.PageFooter = PageLines(main, FFile.Main.PageFooter);
    for (std::size_t i = 0; i < FFile.Main.Params.size(); ++i) {
      TParamSummary ps;
      ps.Name = FFile.Main.Params[i].Name;
      ps.Type = FFile.Main.Params[i].Type;
      for (const TValue& v : main.Params[i]) ps.Values.push_back(FormatValueText(v));
      info.Params.push_back(std::move(ps));
    }
    FSink.Begin(info);
    // A sink that wants no sections gets only Begin, every row and End: no headers, totals or
    // subreports.
    if (!FSections) {
      while (have) {
        FSink.Row(main.Current());
        have = FetchGuarded(main);
      }
    } else {
      Body(main, have, 0);
    }
    FSink.End();
  }

  std::int64_t RowsRead() const { return FRowsRead; }

 private:
  const TRunSettings& FSettings;
  const TReportFile& FFile;
  TReportSink& FSink;
  bool FSections;
  std::string FTitle;
  std::map<std::string, std::unique_ptr<mv::odbc::TConnection>> FConnections;
  std::map<int, std::unique_ptr<TQuery>> FSubqueries;
  const TQuery* FMain = nullptr;  // for the link fields of subreports
  std::int64_t FRowsRead = 0;     // rows fetched from every query so far

  std::string ReportLabel(const TQuery& q) const {
    return q.ReportIndex == 0 ? std::string("the report") : "subreport \"" + q.Def->Name + "\"";
  }

  // Connections are keyed by every logon field plus the report index, so two reports with the same
  // logon still get separate connections; the \x1f separator keeps fields from running together,
  // making "ab"+"c" differ from "a"+"bc". A missing data source names the report's first table, or
  // the main report's when it has none.
  mv::odbc::TConnection& Connection(const TQuery& q) {
    const mv::odbc::TLogon& logon = FSettings.Logons[static_cast<std::size_t>(q.ReportIndex)];
    std::string key = logon.DataSource + '\x1f' + logon.UserName + '\x1f' + logon.Password + '\x1f' + logon.DatabaseName;
    auto& c = FConnections[key + '\x1f' + std::to_string(q.ReportIndex)];
    if (!c) {
      if (logon.DataSource.empty()) {
        std::string table = q.Def->Tables.empty() ? FFile.Main.Tables.at(0).Name : q.Def->Tables[0].Name;
        throw ERpeError(RE_ERR_DBLOGON, "no data source is set for table \"" + table + "\" of " + ReportLabel(q) +
                                            "; set the logon (server name = ODBC data source name)");
      }
      // When the constructor throws, the map entry stays empty and a later call tries again.
      try {
        c = std::make_unique<mv::odbc::TConnection>(logon);
        c->SetQueryTimeout(FSettings.QueryTimeout);
      } catch (const mv::odbc::EOdbcError& e) {
        throw ERpeError(RE_ERR_DBLOGON, "cannot connect to the data source \"" + logon.DataSource + "\" for " +
                                            ReportLabel(q) + ": " + e.what());
      }
    }
    return *c;
  }

  // Prepares (once), binds and executes q's query; resolves its columns
  // the first time.
  void Open(TQuery& q) {
    // The SQL is expanded and prepared only at the first open, with the values held then; later
    // opens rebind into the same statement using q.Bindings from that first expansion.
    try {
      if (!q.Stmt) {
        mv::odbc::TConnection& con = Connection(q);
        q.Stmt = std::make_unique<mv::odbc::TStatement>(con);
        q.Sql = Expand(*q.Def, q.Params, q.Bindings);
        q.Stmt->Prepare(q.Sql);
      }
      BindAll(*q.Stmt, q.Def->Query, q.Def->PlaceholderParams, q.Params, q.Bindings);
      q.Stmt->Execute();
    } catch (const mv::odbc::EOdbcError& e) {
      throw ERpeError(RE_ERR_DBQUERY, "the query of " + ReportLabel(q) + " failed: " + e.what());
    }
    // Columns are read from the statement once it has executed, and only the first time.
    if (!q.Resolved) Resolve(q);
  }

  // Counts each fetched row in FRowsRead, for the main query and every subreport alike; ODBC
  // errors become RE_ERR_DBQUERY.
  bool FetchGuarded(TQuery& q) {
    try {
      const bool row = q.Fetch();
      if (row) ++FRowsRead;
      return row;
    } catch (const mv::odbc::EOdbcError& e) {
      throw ERpeError(RE_ERR_DBQUERY, "reading the rows of " + ReportLabel(q) + " failed: " + e.what());
    }
  }

  // On a miss, throws a definition error listing the result's columns, such as: group field
  // "Regoin" is not a column of the query's result of the report (its columns: Region, Sales).
  int NeedColumn(const TQuery& q, const std::string& name, int line, const char* what) const {
    int c = q.Column(name);
    if (c >= 0) return c;
    std::string cols;
    for (const auto& ci : q.Stmt->Columns()) cols += (cols.empty() ? "" : ", ") + ci.Name;
    ThrowDef(FFile, line, std::string(what) + " \"" + name + "\" is not a column of the query's result of " +
                              ReportLabel(q) + " (its columns: " + cols + ")");
  }

  // A slot without a field counts rows (Column stays -1). The field's format is the last declared
  // field of that name that has one. Needs q.Types, so Resolve calls it after typing the columns.
  void PlanScope(TQuery& q, TScope& scope, const std::vector<TAggregateDef>& slots, int line) {
    for (const TAggregateDef& a : slots) {
      TSlotPlan p;
      p.Def = a;
      if (!a.Field.empty()) {
        p.Column = NeedColumn(q, a.Field, line, "the total's field");
        p.Type = q.Types[static_cast<std::size_t>(p.Column)];
        for (const TFieldDef& f : q.Def->Fields)
          if (text::EqualsNoCase(f.Name, a.Field) && f.HasFormat) p.FieldFormat = &f.Format;
      }
      bool numericColumn = p.Type == TFieldType::Number || p.Type == TFieldType::Integer;
      p.Numeric = a.Function == TAggFunction::Sum || a.Function == TAggFunction::Avg || numericColumn;
      scope.Plans.push_back(p);
    }
    scope.Reset();
  }

  // One plan per chart item, in the footer's order; Section relies on this order when it walks the
  // charts with a counter.
  void PlanCharts(TQuery& q, TScope& scope, const TSectionDef& footer) {
    for (const TSectionItem& item : footer.Items) {
      if (item.Kind != TSectionItem::TKind::Chart) continue;
      TChartPlan p;
      p.Def = &item.Chart;
      p.Time = NeedColumn(q, item.Chart.TimeField, item.Line, "the chart's time field");
      p.Value = NeedColumn(q, item.Chart.ValueField, item.Line, "the chart's value field");
      for (const std::string& f : item.Chart.SeriesFields) p.Series.push_back(NeedColumn(q, f, item.Line, "the chart's series field"));
      scope.Charts.push_back(std::move(p));
    }
  }

  // The series name joins the series columns with spaces, so "North" and "Pumps" give "North
  // Pumps"; without series it is the value label, or the value field when that is empty. Rows with
  // a NULL time add no point; a NULL value is passed on as a flag.
  void CollectCharts(TQuery& q, TScope& scope) {
    for (TChartPlan& c : scope.Charts) {
      c.Name.clear();
      for (int f : c.Series) {
        if (!c.Name.empty()) c.Name += ' ';
        c.Name += q.Values[static_cast<std::size_t>(f)];
      }
      if (c.Series.empty()) c.Name = c.Def->ValueLabel.empty() ? c.Def->ValueField : c.Def->ValueLabel;
      std::size_t t = static_cast<std::size_t>(c.Time), v = static_cast<std::size_t>(c.Value);
      if (q.Nulls[t]) continue;
      c.Points.Add(c.Name, q.Values[t], q.Values[v], q.Nulls[v] != 0);
    }
  }

  void CheckTemplate(const TQuery& q, const TTextTemplate& t, int line) const {
    for (const TTextPart& p : t.Parts)
      if (p.Kind == TTextPart::TKind::Field) NeedColumn(q, p.Text, line, "field");
  }

  // Order matters: the name index and SQL types come first, then declared field types, then
  // display columns, group columns, total slots, charts and template checks, and last the row
  // buffers.
  void Resolve(TQuery& q) {
    const auto& cols = q.Stmt->Columns();
    const TReportDef& d = *q.Def;
    q.Types.clear();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      q.Index.emplace(text::ToLowerAscii(cols[i].Name), i);
      q.Types.push_back(TypeOfSql(cols[i].SqlType));
    }
    // Declared field types win over the column's SQL type.
    for (const TFieldDef& f : d.Fields) {
      std::size_t c = static_cast<std::size_t>(NeedColumn(q, f.Name, f.Line, "detail field"));
      if (f.Type != TFieldType::Auto) {
        q.Types[c] = f.Type;
      } else if (f.HasFormat && q.Types[c] == TFieldType::Text && !f.Format.Number.IsDefault() &&
                 !f.Format.Date.HasFields()) {
        // A number format on a column the driver types as text (SQLite
        // expressions): the values are numbers.
        q.Types[c] = TFieldType::Number;
      }
    }
    // No declared fields: every result column is shown, captioned with its own name.
    if (d.Fields.empty()) {
      for (std::size_t i = 0; i < cols.size(); ++i) {
        TColumn c;
        c.Name = cols[i].Name;
        c.Caption = cols[i].Name;
        c.Type = q.Types[i];
        // At least as wide as the caption: an Integer column "Quantity" gets max(8, 8) = 8, a text
        // column "Description" of size 200 gets 30.
        c.Width = std::max<int>(DefaultWidth(c.Type, &cols[i], nullptr), static_cast<int>(c.Caption.size()));
        c.Align = c.Type == TFieldType::Number || c.Type == TFieldType::Integer ? TAlign::Right : TAlign::Left;
        c.Source = i;
        q.Columns.push_back(std::move(c));
      }
    } else {
      for (const TFieldDef& f : d.Fields) {
        TColumn c;
        // Cannot be -1: the loop above has already thrown for any declared field missing from the
        // result.
        std::size_t src = static_cast<std::size_t>(q.Column(f.Name));
        c.Name = f.Name;
        c.Caption = f.Caption;
        c.Type = q.Types[src];
        c.Format = f.HasFormat ? &f.Format : nullptr;
        c.Width = f.Width > 0 ? f.Width
                              : std::max<int>(DefaultWidth(c.Type, &cols[src], c.Format),
                                              static_cast<int>(c.Caption.size()));
        c.Align = f.AlignSet ? f.Align
                             : (c.Type == TFieldType::Number || c.Type == TFieldType::Integer ? TAlign::Right : TAlign::Left);
        c.Source = src;
        q.Columns.push_back(std::move(c));
      }
    }
    for (const TGroupDef& g : d.Groups) q.GroupColumns.push_back(NeedColumn(q, g.Field, g.Line, "group field"));
    q.GroupScopes.resize(d.Groups.size());
    for (std::size_t i = 0; i < d.Groups.size(); ++i)
      PlanScope(q, q.GroupScopes[i], d.Groups[i].Aggregates, d.Groups[i].Footer.Line);
    PlanScope(q, q.ReportScope, d.ReportAggregates, d.ReportFooter.Line);
    for (std::size_t i = 0; i < d.Groups.size(); ++i) PlanCharts(q, q.GroupScopes[i], d.Groups[i].Footer);
    PlanCharts(q, q.ReportScope, d.ReportFooter);
    // Checks every field, chart title and link field that any section names, so a wrong name fails
    // here rather than part way through the output.
    for (const auto& [code, section] : d.Sections()) {
      for (const TSectionItem& item : section->Items) {
        if (item.Kind == TSectionItem::TKind::Chart) {
          CheckTemplate(q, item.Chart.Title, item.Line);
        } else if (item.Kind == TSectionItem::TKind::Subreport) {
          const TReportDef& sub = FFile.Subreports[static_cast<std::size_t>(item.Subreport)];
          for (const TParamDef& p : sub.Params)
            if (!p.LinkField.empty()) NeedColumn(q, p.LinkField, p.Line, "link field");
        } else {
          CheckTemplate(q, item.Text, item.Line);
        }
      }
    }
    // PrevNulls start as 1, so the previous row read before any row was kept is all NULL.
    q.Values.assign(cols.size(), {});
    q.Nulls.assign(cols.size(), 0);
    q.PrevText.assign(cols.size(), {});
    q.PrevValues.assign(cols.size(), {});
    q.PrevNulls.assign(cols.size(), 1);
    q.Resolved = true;
  }

  // A Beside item becomes side text on the line before it instead of a line of its own; with no
  // line before it, it is kept as an ordinary line.
  std::vector<TPageLine> PageLines(const TQuery& q, const TSectionDef& s) const {
    std::vector<TPageLine> out;
    for (const TSectionItem& item : s.Items) {
      TPageLine line;
      line.Style = item.Style;
      line.Align = item.Align;
      std::vector<TPageLine::TPart>* parts = &line.Parts;
      if (item.Beside && !out.empty()) parts = &out.back().Beside.emplace_back(TPageLine::TBesideText{item.Align, {}}).Parts;
      for (const TTextPart& p : item.Text.Parts) {
        TPageLine::TPart part;
        if (p.Kind == TTextPart::TKind::PageNumber) {
          part.Kind = TPageLine::TPart::TKind::PageNumber;
        } else if (p.Kind == TTextPart::TKind::PageCount) {
          part.Kind = TPageLine::TPart::TKind::PageCount;
        } else {
          part.Text = Eval1(q, p, nullptr, nullptr);
        }
        parts->push_back(std::move(part));
      }
      if (parts == &line.Parts) out.push_back(std::move(line));
    }
    return out;
  }

  // Charts are collected before the totals. A NULL value is neither counted nor folded in; a value
  // that does not parse for a numeric slot throws RE_ERR_DATAVALUE naming the field and the text.
  void Accumulate(TQuery& q, TScope& scope) {
    if (!scope.Charts.empty()) CollectCharts(q, scope);
    for (std::size_t i = 0; i < scope.Plans.size(); ++i) {
      const TSlotPlan& p = scope.Plans[i];
      TAccumulator& a = scope.Acc[i];
      if (p.Column < 0) {
        ++a.Count;
        continue;
      }
      std::size_t c = static_cast<std::size_t>(p.Column);
      if (q.Nulls[c]) continue;
      ++a.Count;
      if (p.Def.Function == TAggFunction::Count) continue;
      std::string_view raw = q.Values[c];
      if (p.Numeric) {
        auto d = ParseDouble(raw);
        if (!d)
          throw ERpeError(RE_ERR_DATAVALUE, "cannot take the " + std::string(AggFunctionName(p.Def.Function)) +
                                                " of field \"" + p.Def.Field + "\" of " + ReportLabel(q) + ": \"" +
                                                std::string(raw) + "\" is not a number");
        a.Sum += *d;
        if (!a.Seen || *d < a.Min) a.Min = *d;
        if (!a.Seen || *d > a.Max) a.Max = *d;
      } else {
        // string_view comparison orders text byte by byte, so "Zeta" sorts before "alpha".
        if (!a.Seen || raw < a.TextMin) a.TextMin.assign(raw);
        if (!a.Seen || raw > a.TextMax) a.TextMax.assign(raw);
      }
      a.Seen = true;
    }
  }

  // Display and raw text of a slot's value.
  void AggregateText(const TSlotPlan& p, const TAccumulator& a, const TValueFormat* format, std::string& display,
                     std::string& raw) const {
    // Count always yields a value, "0" when nothing was seen. Other functions leave display and
    // raw empty until a value was seen. Avg divides the sum by the non-null count: a sum of 10
    // over 4 values gives 2.5. Raw keeps 15 significant digits for the sink; display uses the
    // given format, else the field's, else 10 digits.
    display.clear();
    raw.clear();
    if (p.Def.Function == TAggFunction::Count) {
      raw = std::to_string(a.Count);
      if (format && !format->Number.IsDefault())
        format->Number.Append(display, static_cast<double>(a.Count));
      else
        display = raw;
      return;
    }
    if (!a.Seen) return;  // no values: nothing to show
    if (!p.Numeric) {
      raw = p.Def.Function == TAggFunction::Min ? a.TextMin : a.TextMax;
      // Text Min/Max is displayed with the column's type and the given or field format.
      AppendDisplay(display, raw, false, p.Type, format ? format : p.FieldFormat);
      return;
    }
    double v = p.Def.Function == TAggFunction::Sum   ? a.Sum
               : p.Def.Function == TAggFunction::Avg ? a.Sum / static_cast<double>(a.Count)
               : p.Def.Function == TAggFunction::Min ? a.Min
                                                     : a.Max;
    raw = ShortNumber(v, 15);
    const TValueFormat* f = format ? format : p.FieldFormat;
    if (f && !f->Number.IsDefault())
      f->Number.Append(display, v);
    else
      display = ShortNumber(v, 10);  // sums of doubles carry noise past ten digits
  }

  // Field parts need a row and total parts a scope; without them they evaluate to empty text, as
  // they do for page headers. Page number and count parts are empty here because PageLines turns
  // them into page parts. A field uses the part's own format, else that of the last declared field
  // of that name with a format.
  std::string Eval1(const TQuery& q, const TTextPart& p, const TRowView* row, const TScope* scope) const {
    switch (p.Kind) {
      case TTextPart::TKind::Literal: return p.Text;
      case TTextPart::TKind::Title: return FTitle;
      case TTextPart::TKind::PrintTime: {
        std::string s;
        if (p.HasFormat && !p.Format.Date.IsDefault()) p.Format.Date.Append(s, FSettings.PrintTime);
        else s = IsoDateTime(FSettings.PrintTime);
        return s;
      }
      case TTextPart::TKind::Param:
        return DisplayParam(q.Params[static_cast<std::size_t>(p.Index)], &p);
      case TTextPart::TKind::Field: {
        if (!row) return {};
        int c = q.Column(p.Text);
        if (c < 0) return {};
        const TValueFormat* f = p.HasFormat ? &p.Format : nullptr;
        if (!f)
          for (const TFieldDef& fd : q.Def->Fields)
            if (fd.HasFormat && text::EqualsNoCase(fd.Name, p.Text)) f = &fd.Format;
        std::string s;
        AppendDisplay(s, row->Text(static_cast<std::size_t>(c)), row->IsNull(static_cast<std::size_t>(c)),
                      q.Types[static_cast<std::size_t>(c)], f);
        return s;
      }
      case TTextPart::TKind::Aggregate: {
        if (!scope) return {};
        std::string display, raw;
        AggregateText(scope->Plans[static_cast<std::size_t>(p.Index)], scope->Acc[static_cast<std::size_t>(p.Index)],
                      p.HasFormat ? &p.Format : nullptr, display, raw);
        return display;
      }
      case TTextPart::TKind::PageNumber:
      case TTextPart::TKind::PageCount:
        return {};
    }
    return {};
  }

  std::string Eval(const TQuery& q, const TTextTemplate& t, const TRowView* row, const TScope* scope) const {
    std::string s;
    for (const TTextPart& p : t.Parts) s += Eval1(q, p, row, scope);
    return s;
  }

  // Wraps the items in BeginSection/EndSection, with Empty set when the section has no items.
  // Charts are taken from scope->Charts by a counter in footer order, matching PlanCharts; Take is
  // given the evaluated title. Totals and charts need the scope, which only footers pass.
  void Section(TQuery& q, const TSectionDef& def, TSectionEvent ev, const TRowView* row, TScope* scope, int depth) {
    ev.Depth = depth;
    ev.Empty = def.Items.empty();
    FSink.BeginSection(ev);
    std::size_t chart = 0;
    for (const TSectionItem& item : def.Items) {
      switch (item.Kind) {
        case TSectionItem::TKind::Chart: {
          // Footers only: the reader refuses charts elsewhere.
          TChartPlan& plan = scope->Charts.at(chart++);
          FSink.Chart(plan.Points.Take(*plan.Def, Eval(q, plan.Def->Title, row, scope)));
          break;
        }
        case TSectionItem::TKind::Text:
          FSink.Text({item.Style, item.Align, Eval(q, item.Text, row, scope)});
          break;
        case TSectionItem::TKind::Totals: {
          TTotalsLine t;
          t.Label = Eval(q, item.Text, row, scope);
          for (const TTotalCell& cell : item.Cells) {
            TTotalValue v;
            v.Function = cell.Function;
            auto it = std::find_if(q.Columns.begin(), q.Columns.end(),
                                   [&](const TColumn& c) { return text::EqualsNoCase(c.Name, cell.Field); });
            // A totals cell whose field is not a shown column points at column 0; its format is
            // the cell's own, else the column's.
            v.Column = it == q.Columns.end() ? 0 : static_cast<std::size_t>(it - q.Columns.begin());
            const TValueFormat* f = cell.HasFormat ? &cell.Format : (it != q.Columns.end() ? it->Format : nullptr);
            v.Format = f;
            AggregateText(scope->Plans[static_cast<std::size_t>(cell.Slot)], scope->Acc[static_cast<std::size_t>(cell.Slot)],
                          f, v.Display, v.Raw);
            t.Values.push_back(std::move(v));
          }
          FSink.Totals(t);
          break;
        }
        case TSectionItem::TKind::Subreport:
          // The subreport runs in place, linked to this section's row.
          RunSubreport(item.Subreport, row);
          break;
      }
    }
    FSink.EndSection();
  }

  // Footers pass the previous row and headers the current one, so the group value reported is that
  // of the rows the section encloses.
  TSectionEvent GroupEvent(const TQuery& q, TSectionKind kind, std::size_t g, const TRowView& row) const {
    TSectionEvent ev;
    ev.Kind = kind;
    ev.Group = static_cast<int>(g);
    ev.GroupField = q.Def->Groups[g].Field;
    std::size_t c = static_cast<std::size_t>(q.GroupColumns[g]);
    ev.GroupValue = std::string(row.Text(c));
    ev.GroupValueNull = row.IsNull(c);
    return ev;
  }

  // Report header, groups, rows, totals and report footer of one query
  // whose first row (if `have`) is current.
  void Body(TQuery& q, bool have, int depth) {
    const TReportDef& d = *q.Def;
    TRowView first = q.Current();
    TSectionEvent rh;
    rh.Kind = TSectionKind::ReportHeader;
    // The report header sees the first row when there is one.
    Section(q, d.ReportHeader, rh, have ? &first : nullptr, nullptr, depth);
    q.ReportScope.Reset();
    bool started = false;
    bool detailSubreports = !d.Detail.Items.empty();
    const std::size_t groups = d.Groups.size();
    while (have) {
      TRowView cur = q.Current();
      // brk ends as the outermost group whose value changed, or `groups` when none did; the first
      // row breaks at 0 so every header opens. With groups Region and City, a previous row (North,
      // Oslo) and current (North, Bergen) give brk = 1: City's footer closes with the previous row
      // and City's header opens with the current one, while Region stays open. NULL and empty text
      // differ because Nulls are compared too.
      std::size_t brk = groups;
      if (!started) {
        brk = 0;
      } else {
        for (std::size_t g = 0; g < groups; ++g) {
          std::size_t c = static_cast<std::size_t>(q.GroupColumns[g]);
          if (q.Nulls[c] != q.PrevNulls[c] || q.Values[c] != q.PrevValues[c]) {
            brk = g;
            break;
          }
        }
        if (brk < groups) {
          TRowView prev = q.Previous();
          // Footers close from the innermost group outward, each with its own scope.
          for (std::size_t g = groups; g-- > brk;)
            Section(q, d.Groups[g].Footer, GroupEvent(q, TSectionKind::GroupFooter, g, prev), &prev,
                    &q.GroupScopes[g], depth);
        }
      }
      for (std::size_t g = brk; g < groups; ++g) {
        // Reset before the header so the group's totals cover only the rows it encloses.
        q.GroupScopes[g].Reset();
        Section(q, d.Groups[g].Header, GroupEvent(q, TSectionKind::GroupHeader, g, cur), &cur, nullptr, depth);
      }
      started = true;
      // Each row feeds every group scope and the report scope, so the report totals see all rows.
      for (std::size_t g = 0; g < groups; ++g) Accumulate(q, q.GroupScopes[g]);
      Accumulate(q, q.ReportScope);
      FSink.Row(cur);
      if (detailSubreports) {
        TSectionEvent de;
        de.Kind = TSectionKind::Detail;
        Section(q, d.Detail, de, &cur, nullptr, depth);
      }
      // Must come before the fetch, which overwrites the current row's text.
      q.KeepAsPrevious();
      have = FetchGuarded(q);
    }
    // After the last row every group footer closes with that row, innermost first; with no rows no
    // footer runs and the report footer gets no row.
    TRowView prev = q.Previous();
    if (started)
      for (std::size_t g = groups; g-- > 0;)
        Section(q, d.Groups[g].Footer, GroupEvent(q, TSectionKind::GroupFooter, g, prev), &prev, &q.GroupScopes[g],
                depth);
    TSectionEvent rf;
    rf.Kind = TSectionKind::ReportFooter;
    Section(q, d.ReportFooter, rf, started ? &prev : nullptr, &q.ReportScope, depth);
  }

  // The subreport's TQuery is created once and kept in FSubqueries, so its statement, columns and
  // parameters persist across calls. Linked parameters are cleared and refilled from the link row
  // with at most one value; no row, a link field the main result lacks, or a NULL leaves the
  // parameter without values.
  void RunSubreport(int index, const TRowView* linkRow) {
    auto& slot = FSubqueries[index];
    if (!slot) {
      slot = std::make_unique<TQuery>();
      slot->ReportIndex = index + 1;
      slot->Def = &FFile.Subreports[static_cast<std::size_t>(index)];
      slot->Params = FSettings.Params[static_cast<std::size_t>(index + 1)];
    }
    TQuery& q = *slot;
    const TReportDef& sub = *q.Def;
    for (std::size_t i = 0; i < sub.Params.size(); ++i) {
      const TParamDef& p = sub.Params[i];
      if (p.LinkField.empty()) continue;
      q.Params[i].clear();
      if (!linkRow) continue;
      // The link field's column in the main report's result.
      int c = FMain->Column(p.LinkField);
      if (c < 0 || linkRow->IsNull(static_cast<std::size_t>(c))) continue;
      std::string_view raw = linkRow->Text(static_cast<std::size_t>(c));
      // The link field's text is parsed as the parameter's type; text that does not parse throws
      // RE_ERR_DATAVALUE.
      auto v = ParseValueText(raw, p.Type);
      if (!v)
        throw ERpeError(RE_ERR_DATAVALUE, "subreport \"" + sub.Name + "\": parameter \"" + p.Name + "\" (" +
                                              std::string(ParamTypeName(p.Type)) + ") cannot take the value \"" +
                                              std::string(raw) + "\" of field \"" + p.LinkField + "\"");
      q.Params[i].push_back(*v);
    }
    Open(q);
    TSubreportInfo info;
    info.Report = &sub;
    info.Name = sub.Name;
    info.Columns = q.Columns;
    FSink.BeginSubreport(info);
    bool have = FetchGuarded(q);
    // Subreport sections are reported at depth 1; the first row is fetched here after Open
    // executes the query again.
    Body(q, have, 1);
    FSink.EndSubreport();
  }
};

}  // namespace

// Expands the main query like a run and lists the value each '?' would get, in position order:
// Count placeholders as Long counts, indices past the values as NoValue.
TBoundQuery BindQuery(const TReportDef& report, const std::vector<std::vector<TValue>>& params) {
  TBoundQuery out;
  std::vector<TSqlTemplate::TBinding> bindings;
  out.Sql = Expand(report, params, bindings);
  for (const TSqlTemplate::TBinding& b : bindings) {
    const auto& ph = report.Query.Placeholders()[b.Placeholder];
    const std::vector<TValue>& vals = params[static_cast<std::size_t>(report.PlaceholderParams[b.Placeholder])];
    TValue v;
    if (ph.Count) {
      v.Type = TParamType::Long;
      v.Integer = static_cast<std::int64_t>(vals.size());
    } else if (b.ValueIndex >= 0 && static_cast<std::size_t>(b.ValueIndex) < vals.size()) {
      v = vals[static_cast<std::size_t>(b.ValueIndex)];
    } else {
      v.Type = TParamType::NoValue;
    }
    out.Values.push_back(std::move(v));
  }
  return out;
}

// A serial day number with the time of day as its fraction: 1970-01-01 00:00:00 gives 0 days,
// hence 25569.0, and noon that day 25569.5.
double SerialDateTime(const TCivilTime& t) {
  // Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
  // days_from_civil); the serial count starts 25569 days earlier.
  const int y = t.Year - (t.Month <= 2 ? 1 : 0);
  // Floor division, so years before 0 fall into the right 400-year era.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (t.Month + (t.Month > 2 ? -3 : 9)) + 2) / 5 + t.Day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + doe - 719468;
  return static_cast<double>(days + 25569) + (t.Hour * 3600 + t.Minute * 60 + t.Second) / 86400.0;
}

// Opens its own connection for each call, released on return. Percent reads the first row's first
// column, trimmed and parsed as a number and clamped to 0..100, so 120 gives 100; no row or NULL
// leaves Value as TReadiness starts it. Newest gives the earliest serial time over all rows.
TReadiness QueryReadiness(const TReportFile& file, const std::vector<std::vector<TValue>>& mainParams,
                          const mv::odbc::TLogon& logon, int queryTimeout) {
  const TReadinessDef& d = file.Readiness;
  TReadiness out;
  out.Kind = d.Kind;
  if (d.Kind == TReadinessKind::None) return out;
  if (logon.DataSource.empty())
    throw ERpeError(RE_ERR_DBLOGON, "no data source is set for table \"" + file.Main.Tables.at(0).Name +
                                        "\" of the report, whose readiness query runs with its logon; set the logon "
                                        "(server name = ODBC data source name)");
  std::unique_ptr<mv::odbc::TConnection> con;
  try {
    con = std::make_unique<mv::odbc::TConnection>(logon);
    con->SetQueryTimeout(queryTimeout);
  } catch (const mv::odbc::EOdbcError& e) {
    throw ERpeError(RE_ERR_DBLOGON, "cannot connect to the data source \"" + logon.DataSource +
                                        "\" for the readiness query of the report: " + e.what());
  }
  // Names the definition line in every error of the readiness query.
  const std::string where = "the readiness query of the report (line " + std::to_string(d.Line) + ")";
  try {
    // It only reads: a query that would write is refused by the data source.
    mv::odbc::TReadOnlyScope readOnly(*con);
    mv::odbc::TStatement st(*con);
    std::vector<TSqlTemplate::TBinding> bindings;
    st.Prepare(Expand(file.Main, d.Query, d.PlaceholderParams, mainParams, bindings));
    BindAll(st, d.Query, d.PlaceholderParams, mainParams, bindings);
    st.Execute();
    // Both kinds need at least one result column.
    if (st.ColumnCount() < 1) throw ERpeError(RE_ERR_DATAVALUE, where + " gives no column");
    if (d.Kind == TReadinessKind::Percent) {
      // One value; no row or NULL: nothing is there yet.
      if (st.Fetch() && !st.IsNull(0)) {
        const std::string text(text::TrimWhitespace(st.Text(0)));
        auto v = ParseValueText(text, TParamType::Number);
        if (!v || !std::isfinite(v->Number))
          throw ERpeError(RE_ERR_DATAVALUE, where + " gave \"" + text + "\", which is not a percentage (0 to 100)");
        out.Value = std::clamp(v->Number, 0.0, 100.0);
      }
      return out;
    }
    // Newest: the earliest over the rows (one per station, say) of the time
    // in the first column plus the seconds in the second, if any; a NULL time
    // or no row at all means nothing is complete.
    bool any = false, nothing = false;
    double earliest = 0;
    while (st.Fetch()) {
      if (st.IsNull(0)) {
        nothing = true;
        break;
      }
      const std::string text(text::TrimWhitespace(st.Text(0)));
      // A date-time is tried first, and a plain date is accepted when that fails.
      auto t = ParseValueText(text, TParamType::DateTime);
      if (!t) {
        auto day = ParseValueText(text, TParamType::Date);
        if (!day)
          throw ERpeError(RE_ERR_DATAVALUE, where + " gave \"" + text +
                                                "\", which is not a date-time (yyyy-mm-dd hh:nn:ss)");
        t = day;
      }
      double serial = SerialDateTime(t->Time);
      if (st.ColumnCount() > 1 && !st.IsNull(1)) {
        const std::string secText(text::TrimWhitespace(st.Text(1)));
        auto sec = ParseValueText(secText, TParamType::Number);
        // Seconds from 0 up to 366 days are accepted; 3600 adds 3600 / 86400 ≈ 0.0417 of a day.
        if (!sec || !std::isfinite(sec->Number) || sec->Number < 0 || sec->Number > 366.0 * 86400)
          throw ERpeError(RE_ERR_DATAVALUE, where + " gave \"" + secText +
                                                "\" in its second column, which is not a number of seconds (0 to "
                                                "one year)");
        serial += sec->Number / 86400.0;
      }
      // Rows at 10:00 and 09:30 on the same day leave the 09:30 serial.
      earliest = any ? std::min(earliest, serial) : serial;
      any = true;
    }
    // A NULL time gives 0 even after earlier rows were read, and so does a result with no rows.
    out.Value = any && !nothing ? earliest : 0;
    return out;
  } catch (const mv::odbc::EOdbcError& e) {
    throw ERpeError(RE_ERR_DBQUERY, where + " failed: " + e.what());
  }
}

// Returns the rows fetched by the main query and all subreport queries; any ERpeError from the run
// propagates.
std::int64_t RunReport(const TRunSettings& settings, TReportSink& sink) {
  TRun run(settings, sink);
  run.Run();
  return run.RowsRead();
}

}  // namespace mv::rpe
