// mvreport: report definitions from the command line, through the engine's
// C interface (linked against librpeng32.so like any other caller).
//
//   mvreport info REPORT
//   mvreport params REPORT
//   mvreport sql REPORT [--subreport NAME]
//   mvreport run REPORT --dsn NAME [--user U] [--password-file FILE | --password P] [--database D]
//                [--param NAME=VALUE ...] --format csv|tsv|txt|html|xml|pdf|xls|doc|rtf --out FILE
//                [--pages FIRST-LAST]
//   mvreport readiness REPORT --dsn NAME [--user U] [--password-file FILE | --password P] [--database D]
//                [--param NAME=VALUE ...]
//
// The password comes from --password-file, else from the environment
// variable MV_PASSWORD. --password still works, but a command line can be
// read by every user of the machine (ps, /proc): only where nobody else
// logs in.
//
// Exit status: 0 done; 1 the engine failed (its error number and text are
// printed); 2 wrong usage; 3 nothing written because the report is empty
// and its definition suppresses empty reports; readiness: 4 the report
// declares no readiness query.
//
// It makes no core dump (a password may be in its memory) unless
// MV_ALLOW_CORE_DUMPS=1 is in the environment.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/coredump/CoreDumps.h"
#include "rpeng.h"

namespace {

// Printed to stderr by Usage before exit status 2.
const char* kUsage =
    "usage: mvreport info REPORT\n"
    "       mvreport params REPORT\n"
    "       mvreport sql REPORT [--subreport NAME]\n"
    "       mvreport run REPORT --dsn NAME [--user U] [--password-file FILE | --password P] [--database D]\n"
    "                    [--param NAME=VALUE ...] --format csv|tsv|txt|html|xml|pdf|xls|doc|rtf --out FILE\n"
    "                    [--pages FIRST-LAST]\n"
    "       mvreport readiness REPORT --dsn NAME [--user U] [--password-file FILE | --password P]\n"
    "                    [--database D] [--param NAME=VALUE ...]\n"
    "A parameter that takes several values gets one --param per value; NAME= with nothing\n"
    "after it gives it no values (for SiteList and SensorList: all stations or sensors).\n"
    "A subreport's parameter is found by its name when the main report has none of that name.\n"
    "Date-times are written yyyy-mm-dd hh:nn:ss (or yyyy,mm,dd hh:nn:ss).\n"
    "The password is read from --password-file FILE (its first line; a regular file of at most\n"
    "4096 bytes), else from the environment variable MV_PASSWORD. --password P shows it to every\n"
    "user of the machine in the process list: use it only on a machine nobody else uses.\n";

// An engine error number together with its text, as Fail and the --param message print them.
struct TEngineError {
  int Code;
  std::string Text;
};

// The buffer has room for length characters plus a terminator; it is cut at the first NUL the
// engine wrote, and an empty string is returned when the engine call fails.
std::string HandleText(RE_HANDLE h, int32_t length) {
  std::string s(static_cast<std::size_t>(length) + 1, '\0');
  if (!REGetHandleString(h, s.data(), length + 1)) return {};
  s.resize(std::strlen(s.c_str()));
  return s;
}

// The engine's error for a failed call on `job` (or on job 0).
TEngineError LastError(RE_JOB job) {
  // The job's own error is used when the job is non-zero and its code is positive; otherwise both
  // the code and the text come from job 0, so they always belong to the same source.
  RE_JOB from = job;
  int code = job ? REGetErrorCode(job) : 0;
  if (code <= 0) {
    from = 0;
    code = REGetErrorCode(0);
  }
  RE_HANDLE h = 0;
  int32_t len = 0;
  std::string text;
  if (REGetErrorText(from, &h, &len)) text = HandleText(h, len);
  return {code, text};
}

// Prints the error, closes the engine and exits with status 3 when the engine reports
// RE_ERR_EMPTYSUPPRESSED, with status 1 for any other error.
[[noreturn]] void Fail(RE_JOB job, const char* what) {
  TEngineError e = LastError(job);
  std::fprintf(stderr, "mvreport: %s failed: error %d: %s\n", what, e.Code, e.Text.c_str());
  RECloseEngine();
  std::exit(e.Code == RE_ERR_EMPTYSUPPRESSED ? 3 : 1);
}

// An empty reason prints only the usage text; this is the case when fewer than two arguments are
// given.
[[noreturn]] void Usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "mvreport: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  std::exit(2);
}

// Maps a value type to its name by its position in the table; a type of 13 or more prints "?".
const char* TypeName(uint16_t t) {
  static const char* names[] = {"number", "currency", "boolean", "date", "string", "datetime", "time",
                                "integer", "color", "char", "long", "stringhandle", "novalue"};
  return t < 13 ? names[t] : "?";
}

const char* KindName(uint16_t k) {
  // Any kind other than the two range kinds prints as "discrete".
  return k == RE_DR_RANGE ? "range" : k == RE_DR_DISCRETEANDRANGE ? "discrete-and-range" : "discrete";
}

// A code is split into a kind (thousands) and an index (the rest), and group sections are numbered
// from 1; for example kind RE_SECTION_GROUPHEADER with index 1 prints "group 2 header".
std::string SectionName(int code) {
  int kind = code / 1000, index = code % 1000;
  switch (kind) {
    case RE_SECTION_REPORTHEADER: return "report header";
    case RE_SECTION_PAGEHEADER: return "page header";
    case RE_SECTION_GROUPHEADER: return "group " + std::to_string(index + 1) + " header";
    case RE_SECTION_DETAIL: return "detail";
    case RE_SECTION_GROUPFOOTER: return "group " + std::to_string(index + 1) + " footer";
    case RE_SECTION_PAGEFOOTER: return "page footer";
    case RE_SECTION_REPORTFOOTER: return "report footer";
    // An unknown kind prints the whole code.
    default: return "section " + std::to_string(code);
  }
}

// Section holds the section code rather than its position, so SectionName can name it.
struct TSubreport {
  std::string Name;
  int Section;
  int Links;
};

// Walks every section by position, asks for its code and lists each subreport in that section; it
// exits through Fail when the section count or a subreport's info cannot be read.
std::vector<TSubreport> Subreports(RE_JOB job) {
  std::vector<TSubreport> out;
  int n = REGetNSections(job);
  if (n < 0) Fail(job, "REGetNSections");
  for (int s = 0; s < n; ++s) {
    int code = REGetSectionCode(job, static_cast<int16_t>(s));
    int k = REGetNSubreportsInSection(job, static_cast<int16_t>(code));
    for (int i = 0; i < k; ++i) {
      uint32_t h = REGetNthSubreportInSection(job, static_cast<int16_t>(code), static_cast<int16_t>(i));
      RESubreportInfo info{};
      // StructSize is filled in before each info call, as is done for every engine structure here.
      info.StructSize = sizeof info;
      if (!REGetSubreportInfo(job, h, &info)) Fail(job, "REGetSubreportInfo");
      out.push_back({info.Name, code, info.NLinks});
    }
  }
  return out;
}

void Info(RE_JOB job, const char* path) {
  RESummaryInfo s{};
  s.StructSize = sizeof s;
  if (!REGetReportSummaryInfo(job, &s)) Fail(job, "REGetReportSummaryInfo");
  std::printf("File:      %s\nTitle:     %s\nSubject:   %s\nAuthor:    %s\nKeywords:  %s\n", path, s.Title, s.Subject,
              s.Author, s.Keywords);
  // Prints the comments one line at a time with a two-space indent; a trailing newline gives one
  // last empty line, and "a\nb" prints "  a" and "  b".
  if (*s.Comments) {
    std::printf("Comments:\n");
    std::string c = s.Comments;
    std::size_t pos = 0;
    while (pos <= c.size()) {
      std::size_t nl = c.find('\n', pos);
      std::printf("  %s\n", c.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos).c_str());
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  int tables = REGetNTables(job);
  if (tables < 0) Fail(job, "REGetNTables");
  std::printf("Tables:    %d\n", tables);
  for (int t = 0; t < tables; ++t) {
    RELogOnInfo l{};
    l.StructSize = sizeof l;
    if (!REGetNthTableLogOnInfo(job, static_cast<int16_t>(t), &l)) Fail(job, "REGetNthTableLogOnInfo");
    // The database and user parts are printed only when they are non-empty.
    std::printf("  %d: data source \"%s\"%s%s%s%s\n", t, l.ServerName, *l.DatabaseName ? " database " : "",
                l.DatabaseName, *l.UserID ? " user " : "", l.UserID);
  }
  int params = REGetNParameterFields(job);
  std::printf("Parameters: %d\n", params);
  RE_HANDLE h = 0;
  int32_t len = 0;
  // The query text is read and then dropped; only whether the report has a query is printed.
  std::printf("Query:     %s\n", REGetSQLQuery(job, &h, &len) ? (HandleText(h, len), "yes") : "none");
  int sections = REGetNSections(job);
  std::printf("Sections:  ");
  // A negative section count makes this loop print nothing.
  for (int i = 0; i < sections; ++i)
    std::printf("%s%d (%s)", i ? ", " : "", REGetSectionCode(job, static_cast<int16_t>(i)),
                SectionName(REGetSectionCode(job, static_cast<int16_t>(i))).c_str());
  std::printf("\n");
  // The subreport list can end the program through Fail.
  for (const TSubreport& sub : Subreports(job))
    std::printf("Subreport: \"%s\" in the %s, %d linked parameter%s\n", sub.Name.c_str(), SectionName(sub.Section).c_str(),
                sub.Links, sub.Links == 1 ? "" : "s");
}

void Params(RE_JOB job) {
  int n = REGetNParameterFields(job);
  if (n < 0) Fail(job, "REGetNParameterFields");
  if (n == 0) std::printf("The report has no parameters.\n");
  for (int i = 0; i < n; ++i) {
    REParameterFieldInfo p{};
    p.StructSize = sizeof p;
    if (!REGetNthParameterField(job, static_cast<int16_t>(i), &p)) Fail(job, "REGetNthParameterField");
    std::string name = p.Name;
    // A parameter of a subreport is shown with that subreport's name, so equal names can be told
    // apart.
    if (*p.ReportName) name += std::string(" (subreport ") + p.ReportName + ")";
    std::printf("%s  %s, %s%s", name.c_str(), TypeName(p.ValueType), KindName(p.DiscreteOrRangeKind),
                p.AllowMultipleValues ? ", several values" : "");
    if (p.IsLinked) std::printf(", linked from the main report");
    if (p.DefaultValueSet) std::printf(", default \"%s\"", p.DefaultValue);
    if (*p.Prompt) std::printf("\n    %s", p.Prompt);
    std::printf("\n");
  }
}

// With --subreport the query of that subreport is printed; a failure to open it is reported
// against the main job.
void Sql(RE_JOB job, const std::string& subreport) {
  RE_JOB target = job;
  if (!subreport.empty()) {
    target = REOpenSubreport(job, subreport.c_str());
    if (!target) Fail(job, "REOpenSubreport");
  }
  RE_HANDLE h = 0;
  int32_t len = 0;
  if (!REGetSQLQuery(target, &h, &len)) Fail(target, "REGetSQLQuery");
  std::printf("%s\n", HandleText(h, len).c_str());
}

// Only the first table gets the logon; a report with no tables is left as it is.
void SetLogon(RE_JOB job, const RELogOnInfo& logon, const char* what) {
  int tables = REGetNTables(job);
  if (tables < 0) Fail(job, "REGetNTables");
  if (tables == 0) return;
  if (!RESetNthTableLogOnInfo(job, 0, &logon, 1)) Fail(job, what);
}

// A parameter of the main report, else the first unlinked one of that name
// in a subreport.
void SetParam(RE_JOB job, const std::string& name, const std::vector<std::string>& values) {
  // Linked parameters are skipped; a main-report parameter (empty ReportName) wins and ends the
  // search, otherwise the first subreport match is kept. With X in subreport A at 0 and X in the
  // main report at 1, index 1 is used.
  int n = REGetNParameterFields(job);
  REParameterFieldInfo p{};
  p.StructSize = sizeof p;
  int index = -1;
  for (int i = 0; i < n; ++i) {
    REParameterFieldInfo q{};
    q.StructSize = sizeof q;
    if (!REGetNthParameterField(job, static_cast<int16_t>(i), &q)) Fail(job, "REGetNthParameterField");
    if (name != q.Name || q.IsLinked) continue;
    if (!*q.ReportName) {
      p = q;
      index = i;
      break;
    }
    if (index < 0) {
      p = q;
      index = i;
    }
  }
  // No usable parameter of that name: the engine is closed and the program exits with status 2, as
  // for wrong usage.
  if (index < 0) {
    std::fprintf(stderr, "mvreport: the report has no parameter \"%s\" that takes values (see mvreport params)\n",
                 name.c_str());
    RECloseEngine();
    std::exit(2);
  }
  // A Boolean takes exactly one value; the text is converted to a value and back into the field's
  // current value, and the whole field is then written by its index.
  if (p.ValueType == RE_PF_BOOLEAN) {
    if (values.size() != 1) Usage("parameter \"" + name + "\" is a Boolean and takes one value");
    REValueInfo v{};
    v.StructSize = sizeof v;
    if (!REConvertPFInfoToVInfo(values[0].c_str(), p.ValueType, &v)) Fail(0, ("the value of " + name).c_str());
    uint16_t type = 0;
    if (!REConvertVInfoToPFInfo(&v, &type, p.CurrentValue)) Fail(0, ("the value of " + name).c_str());
    p.CurrentValueSet = 1;
    if (!RESetNthParameterField(job, static_cast<int16_t>(index), &p)) Fail(job, ("setting " + name).c_str());
    return;
  }
  // Any other type starts from cleared values and ranges, then gets each given value added in
  // order.
  if (!REClearParameterCurrentValuesAndRanges(job, p.Name, p.ReportName)) Fail(job, ("clearing " + name).c_str());
  for (const std::string& text : values) {
    // A lone empty value (NAME=) leaves the parameter cleared; an empty value among several still
    // goes to conversion.
    if (text.empty() && values.size() == 1) break;  // NAME=: no values
    REValueInfo v{};
    v.StructSize = sizeof v;
    // Text that cannot be converted is treated as wrong usage (status 2), with the engine's own
    // error from job 0.
    if (!REConvertPFInfoToVInfo(text.c_str(), p.ValueType, &v)) {
      TEngineError e = LastError(0);
      std::fprintf(stderr, "mvreport: --param %s=%s: error %d: %s\n", name.c_str(), text.c_str(), e.Code, e.Text.c_str());
      RECloseEngine();
      std::exit(2);
    }
    if (!REAddParameterCurrentValue(job, p.Name, p.ReportName, &v)) Fail(job, ("setting " + name).c_str());
  }
}

// The first line of a password file, without its line end. Only a regular
// file (a link is followed) of at most kMaxPasswordFile bytes is read.
constexpr off_t kMaxPasswordFile = 4096;

// O_NONBLOCK keeps opening a FIFO from blocking, and the checks use fstat on the opened
// descriptor, so the file that is checked is the file that is read.
std::string ReadPasswordFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) Usage("--password-file: cannot open \"" + path + "\": " + std::strerror(errno));
  struct stat st {};
  std::string why;
  // The first check that fails supplies the reason; a failed check leaves the file unread.
  if (::fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (st.st_size > kMaxPasswordFile)
    why = "larger than " + std::to_string(kMaxPasswordFile) + " bytes";
  std::string text;
  if (why.empty()) {
    // The buffer is one byte larger than the limit, so a file that grew past 4096 bytes after
    // fstat shows up at the size check after the loop.
    char buf[kMaxPasswordFile + 1];
    ssize_t n;
    // Reading stops at end of file, on an error, or once more than the limit has been gathered.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= static_cast<std::size_t>(kMaxPasswordFile))
      text.append(buf, static_cast<std::size_t>(n));
    if (n < 0) why = std::strerror(errno);
    else if (text.size() > static_cast<std::size_t>(kMaxPasswordFile))
      why = "larger than " + std::to_string(kMaxPasswordFile) + " bytes";
  }
  ::close(fd);
  if (!why.empty()) Usage("--password-file: cannot use \"" + path + "\": " + why);
  // Keeps the text up to the first CR or LF; text with no line end is taken whole, and an empty
  // file gives an empty password.
  text = text.substr(0, text.find_first_of("\r\n"));
  return text;
}

// The options of "run" and "readiness"; `run` allows the output options.
struct TRunOptions {
  std::string format, out, pages;
};

// Reads the options, sets the logon and the parameters on the job.
TRunOptions Prepare(RE_JOB job, int argc, char** argv, int first, bool run) {
  // The options are parsed from position first; every option except --param takes one value, and a
  // later repeat replaces the earlier one.
  std::string dsn, user, password, database, format, out, pages, passwordFile;
  bool haveDsn = false, havePassword = false, havePasswordFile = false;
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> params;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument by advancing i, so the loop skips the value; an option given last
    // with no value is wrong usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--dsn") {
      dsn = value();
      haveDsn = true;
    } else if (a == "--user") {
      user = value();
    } else if (a == "--password") {
      password = value();
      havePassword = true;
    } else if (a == "--password-file") {
      passwordFile = value();
      havePasswordFile = true;
    } else if (a == "--database") {
      database = value();
    } else if (run && a == "--format") {
      format = value();
    } else if (run && a == "--out") {
      out = value();
    } else if (run && a == "--pages") {
      pages = value();
    } else if (a == "--param") {
      std::string nv = value();
      std::size_t eq = nv.find('=');
      // A missing "=" or an empty name is refused, while an empty value is kept.
      if (eq == std::string::npos || eq == 0) Usage("--param takes NAME=VALUE, not \"" + nv + "\"");
      std::string name = nv.substr(0, eq);
      // order records each name at its first appearance; for example --param S=A --param T=1
      // --param S=B sets S to [A, B] and then T to [1].
      if (!params.count(name)) order.push_back(name);
      params[name].push_back(nv.substr(eq + 1));
    } else {
      Usage("unknown option \"" + a + "\"");
    }
  }
  if (run && (format.empty() || out.empty())) Usage("run needs --format and --out");
  if (havePassword && havePasswordFile) Usage("give either --password or --password-file, not both");
  // The password comes from the file when one is given, else from --password, else from
  // MV_PASSWORD, else it stays empty.
  if (havePasswordFile) {
    password = ReadPasswordFile(passwordFile);
  } else if (!havePassword) {
    if (const char* env = std::getenv("MV_PASSWORD")) password = env;
  }
  // A logon is set only when --dsn is given; each field is cut to the size of its logon array by
  // snprintf.
  if (haveDsn) {
    RELogOnInfo logon{};
    logon.StructSize = sizeof logon;
    std::snprintf(logon.ServerName, sizeof logon.ServerName, "%s", dsn.c_str());
    std::snprintf(logon.UserID, sizeof logon.UserID, "%s", user.c_str());
    std::snprintf(logon.Password, sizeof logon.Password, "%s", password.c_str());
    std::snprintf(logon.DatabaseName, sizeof logon.DatabaseName, "%s", database.c_str());
    SetLogon(job, logon, "RESetNthTableLogOnInfo");
    // Every subreport is opened in turn, given the same logon and closed again.
    for (const TSubreport& sub : Subreports(job)) {
      RE_JOB sj = REOpenSubreport(job, sub.Name.c_str());
      if (!sj) Fail(job, "REOpenSubreport");
      SetLogon(sj, logon, "RESetNthTableLogOnInfo (subreport)");
      RECloseSubreport(sj);
    }
  }
  // Parameters are set after the logon, in the order of their first appearance.
  for (const std::string& name : order) SetParam(job, name, params[name]);
  // Called on each path that returns, after the logon and the parameters are in place.
  if (!RESetAllowPromptDialog(job, 0)) Fail(job, "RESetAllowPromptDialog");
  return {format, out, pages};
}

int Run(RE_JOB job, int argc, char** argv, int first) {
  const TRunOptions o = Prepare(job, argc, argv, first, true);
  const std::string& format = o.format;
  const std::string& out = o.out;
  const std::string& pages = o.pages;
  REExportOptions e{};
  e.StructSize = sizeof e;
  RESepValOptions sep{};
  sep.StructSize = sizeof sep;
  // The csv and tsv entries both point to these options: a double quote as the string delimiter
  // and a comma as the field delimiter.
  sep.StringDelimiter = '"';
  std::snprintf(sep.FieldDelimiter, sizeof sep.FieldDelimiter, ",");
  REHtmlOptions html{};
  html.StructSize = sizeof html;
  html.PageNavigator = 1;
  html.SeparatePages = 1;
  REXmlOptions xml{};
  xml.StructSize = sizeof xml;
  REPdfOptions pdf{};
  pdf.StructSize = sizeof pdf;
  // "3" becomes "3-3"; "5-" leaves the last page at 0; "9-2", "0-4", "2-07" and "2-4x" are
  // refused. The last page must read back exactly as typed, so any leading zero or trailing text
  // fails.
  if (!pages.empty()) {
    // FIRST-LAST, FIRST- (to the end) or one page; numbered as in the whole report.
    unsigned from = 0, to = 0;
    int used = 0;
    std::string p = pages;
    if (p.find('-') == std::string::npos) p += "-" + pages;
    if (std::sscanf(p.c_str(), "%5u-%n", &from, &used) != 1 || from == 0 || from > 65535 ||
        (p[used] != '\0' && (std::sscanf(p.c_str() + used, "%5u", &to) != 1 || to < from || to > 65535 ||
                              std::to_string(to) != p.substr(used))))
      Usage("--pages takes FIRST-LAST, FIRST- or one page number from 1, not \"" + pages + "\"");
    // Checked only after the range parses, so a bad range is reported before a wrong format.
    if (format != "pdf") Usage("--pages is for --format pdf only");
    pdf.UsePageRange = 1;
    pdf.FirstPageNo = static_cast<uint16_t>(from);
    pdf.LastPageNo = static_cast<uint16_t>(to);
  }
  struct TFormat {
    const char* Name;
    const char* Dll;
    uint32_t Type;
    const void* Options;
  };
  // The txt, xls, doc and rtf entries pass no format options.
  const TFormat formats[] = {{"csv", RE_FMT_SEPV, 3, &sep}, {"tsv", RE_FMT_SEPV, 4, &sep},
                             {"txt", RE_FMT_TEXT, 0, nullptr}, {"html", RE_FMT_HTML, 3, &html},
                             {"xml", RE_FMT_XML, 0, &xml},   {"pdf", RE_FMT_PDF, 0, &pdf},
                             {"xls", RE_FMT_XLS, 9, nullptr}, {"doc", RE_FMT_WORD, 0, nullptr},
                             {"rtf", RE_FMT_RTF, 0, nullptr}};
  const TFormat* f = nullptr;
  // The names are distinct, so at most one entry matches.
  for (const TFormat& x : formats)
    if (format == x.Name) f = &x;
  if (!f) Usage("unknown format \"" + format + "\"");
  std::snprintf(e.FormatDLLName, sizeof e.FormatDLLName, "%s", f->Dll);
  e.FormatType = f->Type;
  e.FormatOptions = f->Options;
  std::snprintf(e.DestinationDLLName, sizeof e.DestinationDLLName, "%s", RE_DEST_DISK);
  REDiskOptions disk{};
  disk.StructSize = sizeof disk;
  // A name that does not fit is refused rather than cut short, unlike the logon fields.
  if (out.size() >= sizeof disk.FileName) Usage("the output file name is too long");
  std::snprintf(disk.FileName, sizeof disk.FileName, "%s", out.c_str());
  e.DestinationOptions = &disk;
  if (!REExportTo(job, &e)) Fail(job, "REExportTo");
  // The export settings must be in place before the job starts, since REExportTo comes first on
  // this path.
  if (!REStartPrintJob(job, 1)) Fail(job, "REStartPrintJob");
  return 0;
}

// A serial date-time (days since 1899-12-30) as yyyy-mm-dd hh:nn:ss.
std::string SerialText(double serial) {
  // 25569 is the day count from 1899-12-30 to 1970-01-01. For serial 25569.5 the seconds are
  // 2209204800, giving day 0 and a remainder of 43200: 1970-01-01 12:00:00.
  long long seconds = std::llround(serial * 86400.0);
  long long days = seconds / 86400 - 25569;  // from 1970-01-01
  long long rest = seconds % 86400;
  // Division truncates toward zero, so a negative remainder borrows one day; serial -0.25 gives
  // -21600 s, which becomes 64800 s on the day before, 1899-12-29 18:00:00.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // H. Hinnant's civil_from_days.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March, so January and February belong to the next year, which is why 1
  // is added to the year for them.
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", year, month, day, rest / 3600,
                rest / 60 % 60, rest % 60);
  return buf;
}

// How complete the data of the given values are, as the report's
// <readiness> query says.
int Readiness(RE_JOB job, int argc, char** argv, int first) {
  // The output options are not allowed here; for readiness, --format, --out and --pages are
  // unknown options.
  Prepare(job, argc, argv, first, false);
  int32_t kind = 0;
  double value = 0;
  if (!REGetDataReadiness(job, &kind, &value)) Fail(job, "REGetDataReadiness");
  switch (kind) {
    case RE_READINESS_NEWEST:
      // A value of zero or less is taken to mean there is no data in the range.
      if (value <= 0)
        std::printf("complete up to: nothing yet (no data of the range)\n");
      else
        std::printf("complete up to: %s\n", SerialText(value).c_str());
      return 0;
    case RE_READINESS_PERCENT:
      std::printf("complete: %.1f %%\n", value);
      return 0;
    // Any other kind means the report has no readiness query, and the program exits with status 4.
    default:
      std::printf("the report declares no readiness query (<readiness>)\n");
      return 4;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before the password is taken from the arguments.
  if (mv::platform::ForbidCoreDumps() == mv::platform::TCoreDumps::Failed)
    std::fprintf(stderr, "mvreport: core dumps could not be turned off (%s); a crash may leave the password in one\n",
                 std::strerror(errno));
  // Command and report are checked before the engine opens, so these usage errors need no engine
  // cleanup.
  if (argc < 3) Usage("");
  std::string cmd = argv[1];
  const char* report = argv[2];
  if (cmd != "info" && cmd != "params" && cmd != "sql" && cmd != "run" && cmd != "readiness") Usage("unknown command \"" + cmd + "\"");
  if (!REOpenEngine()) Fail(0, "REOpenEngine");
  RE_JOB job = REOpenPrintJob(report);
  if (!job) Fail(0, "opening the report");
  int rc = 0;
  if (cmd == "info") {
    // info and params take nothing beyond the report.
    if (argc != 3) Usage("info takes no options");
    Info(job, report);
  } else if (cmd == "params") {
    if (argc != 3) Usage("params takes no options");
    Params(job);
  } else if (cmd == "sql") {
    std::string sub;
    // sql takes exactly three arguments, or five with --subreport NAME.
    if (argc == 5 && std::string(argv[3]) == "--subreport") sub = argv[4];
    else if (argc != 3) Usage("sql takes only --subreport NAME");
    Sql(job, sub);
  } else if (cmd == "readiness") {
    rc = Readiness(job, argc, argv, 3);
  } else {
    rc = Run(job, argc, argv, 3);
  }
  // Reached only on success paths; Fail and Usage end the program themselves.
  REClosePrintJob(job);
  RECloseEngine();
  return rc;
}
