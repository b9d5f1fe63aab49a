// The mvreport command, run as a user or a script would run it.
#include "platform/odbc/TestServices.h"
#include "support/TestFiles.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using mv::test::ReadFile;

// Folders of report definitions; both end in a slash so a file name is appended as it is.
const std::string kGood = std::string(MV_TEST_DATA_DIR) + "/rpengine/good/";
const std::string kDemo = std::string(MV_SOURCE_DIR) + "/rpengine/demo/";

// Exit stays -1 when the command could not be started or did not end with a normal exit, so such a
// run fails every exit-code check.
struct TResult {
  int Exit = -1;
  std::string Output;  // standard output and error together
};

// Runs mvreport through the shell and returns its exit code and everything it wrote. The env text
// goes before the program path, so "MV_PASSWORD='x' " sets a variable for that run only. "env -u"
// first drops any MV_PASSWORD of the test's own environment, so only a case that sets one sees
// one. The arguments reach the shell unescaped, which is why callers put values with spaces in
// single quotes.
TResult Mvreport(const std::string& args, const std::string& env = "") {
  TResult r;
  // "2>&1" sends standard error into the same pipe, so error messages end up in Output as well.
  FILE* p = popen(("env -u MV_PASSWORD " + env + std::string(MVREPORT) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
  // pclose gives the wait status of the shell; WEXITSTATUS is taken only for a normal exit, and a
  // death by signal gives -1.
  int status = pclose(p);
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Output path in the build folder, e.g. Out("run.csv") is MV_BINARY_DIR +
// "/mvreport-test-run.csv"; Out("") is the bare prefix that the cases below extend with a file
// name.
std::string Out(const std::string& name) { return std::string(MV_BINARY_DIR) + "/mvreport-test-" + name; }

// Each find looks for whole lines including their newline, so the column alignment of the output
// is checked too.
TEST(Mvreport, DescribesAReport) {
  TResult info = Mvreport("info " + kGood + "stations_with_sensors.xml");
  ASSERT_EQ(info.Exit, 0) << info.Output;
  EXPECT_NE(info.Output.find("Title:     Stations and sensors\n"), std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("Tables:    1\n  0: data source \"MVDEMO\"\n"), std::string::npos);
  EXPECT_NE(info.Output.find("Subreport: \"Sensors\" in the detail, 1 linked parameter\n"), std::string::npos);
  EXPECT_NE(info.Output.find("Subreport: \"Basins\" in the report footer, 0 linked parameters\n"), std::string::npos);

  TResult params = Mvreport("params " + kDemo + "daily_summary.xml");
  ASSERT_EQ(params.Exit, 0) << params.Output;
  EXPECT_NE(params.Output.find("SiteList  string, discrete, several values\n    Stations (none: all)\n"),
            std::string::npos)
      << params.Output;
  TResult linked = Mvreport("params " + kGood + "stations_with_sensors.xml");
  EXPECT_NE(linked.Output.find("pStation (subreport Sensors)  string, discrete, linked from the main report\n"),
            std::string::npos)
      << linked.Output;

  // With --subreport the SQL of that subreport is printed, its linked parameter left as the
  // :pStation placeholder; EXPECT_EQ on the whole output means nothing else may be printed.
  TResult sql = Mvreport("sql " + kGood + "stations_with_sensors.xml --subreport Sensors");
  ASSERT_EQ(sql.Exit, 0) << sql.Output;
  EXPECT_EQ(sql.Output,
            "SELECT SENSORNAME FROM MV_SITESENSORS WHERE STE_STATION_ID = :pStation ORDER BY SENSORNAME\n");
}

// Each case is a command line, the exit code it must give and a piece of text its output must
// contain. By these cases, 2 means a usage mistake caught before the report runs, 1 a failure to
// open or run the report, and 3 a report whose query returned no rows.
TEST(Mvreport, FailuresGiveTheEngineErrorAndAnExitCode) {
  constexpr struct {
    const char* Args;
    int Exit;
    const char* Says;
  } kCases[] = {
      {"", 2, "usage: mvreport info REPORT"},
      {"show x.xml", 2, "unknown command \"show\""},
      {"info /no/such/report.xml", 1,
       "mvreport: opening the report failed: error 503: cannot open the report definition \"/no/such/report.xml\""},
      {"run @good@readings.xml --format csv", 2, "run needs --format and --out"},
      {"run @good@readings.xml --format pdf --out @out@missing.pdf", 1,
       "REStartPrintJob failed: error 653: parameter \"StartTime\" of the report has no value"},
      {"run @good@readings.xml --format csv --out @out@missing.csv", 1,
       "REStartPrintJob failed: error 653: parameter \"StartTime\" of the report has no value"},
      {"run @good@readings.xml --param StartTime=soon --format csv --out @out@x.csv", 2,
       "--param StartTime=soon: error 651: \"soon\" is not a datetime value"},
      {"run @good@readings.xml --param Nothing=1 --format csv --out @out@x.csv", 2,
       "the report has no parameter \"Nothing\" that takes values"},
      {"run @good@readings.xml --dsn NO_SUCH_DSN --param StartTime=2024-03-01 --param EndTime=2024-03-02 "
       "--format csv --out @out@x.csv",
       1, "REStartPrintJob failed: error 530: cannot connect to the data source \"NO_SUCH_DSN\""},
      {"run @good@readings.xml --format pdf --out @out@x.pdf --pages 3-2", 2,
       "--pages takes FIRST-LAST, FIRST- or one page number from 1, not \"3-2\""},
      {"run @good@readings.xml --format xls --out @out@x.xls --pages 2", 2, "--pages is for --format pdf only"},
      {"run @good@readings.xml --dsn MVDEMO --param StartTime=2024-03-01 --param EndTime=2024-03-02 --param SiteList= "
       "--param SensorList= --format pdf --out @out@x.pdf --pages 900-",
       1, "REStartPrintJob failed: error 509: the pages asked for start at page 900, but the report has "},
      {"run @good@empty_suppressed.xml --dsn MVDEMO --format csv --out @out@empty.csv", 3,
       "REStartPrintJob failed: error 505: the query returned no rows"},
  };
  for (const auto& c : kCases) {
    std::string args = c.Args;
    for (auto [key, value] : {std::pair<std::string, std::string>{"@good@", kGood}, {"@out@", Out("")}}) {
      for (std::size_t at; (at = args.find(key)) != std::string::npos;) args.replace(at, key.size(), value);
    }
    // The expanded command line is named in any failure, since all cases share one loop.
    SCOPED_TRACE(args);
    TResult r = Mvreport(args);
    EXPECT_EQ(r.Exit, c.Exit) << r.Output;
    // find only needs the text somewhere in the output, which is why the "--pages 900-" case stops
    // its expected text before the page count of the report.
    EXPECT_NE(r.Output.find(c.Says), std::string::npos) << r.Output;
  }
}

// How far a report's data are complete, for the values given, as its
// <readiness> query says; a report without one says so with exit code 4.
TEST(Mvreport, ReadinessSaysHowFarTheDataAreComplete) {
  const struct {
    const char* Args;
    int Exit;
    const char* Output;
  } kCases[] = {
      {"@demo@daily_summary.xml --dsn MVDEMO --param 'StartTime=2024-03-07 00:00:00' "
       "--param 'EndTime=2024-03-08 00:00:00' --param SiteList=FTC01 --param SiteList=LGM01 --param SensorList=",
       0, "complete up to: 2024-03-08 00:00:00\n"},
      {"@demo@daily_summary.xml --dsn MVDEMO --param 'StartTime=2024-03-08 00:00:00' "
       "--param 'EndTime=2024-03-09 00:00:00' --param SiteList= --param SensorList=",
       0, "complete up to: nothing yet (no data of the range)\n"},
      {"@good@readings.xml --dsn MVDEMO", 4, "the report declares no readiness query (<readiness>)\n"},
      {"@demo@daily_summary.xml --dsn MVDEMO --format csv", 2, "mvreport: unknown option \"--format\"\n"},
  };
  for (const auto& c : kCases) {
    std::string args = c.Args;
    for (auto [key, value] : {std::pair<std::string, std::string>{"@good@", kGood}, {"@demo@", kDemo}}) {
      for (std::size_t at; (at = args.find(key)) != std::string::npos;) args.replace(at, key.size(), value);
    }
    SCOPED_TRACE(args);
    // "readiness" is added here, so the cases hold only its arguments; the last case shows that
    // --format, an option of run, gives exit 2 here.
    TResult r = Mvreport("readiness " + args);
    EXPECT_EQ(r.Exit, c.Exit) << r.Output;
    // Only the start of the output, as long as the expected text, is compared, so anything printed
    // after it is allowed.
    EXPECT_EQ(r.Output.substr(0, std::string(c.Output).size()), c.Output);
  }
}

TEST(Mvreport, RunsAReportWithListsToAFile) {
  std::string out = Out("run.csv");
  // The file is removed first so that a run writing nothing cannot pass on a file left by an
  // earlier run.
  std::remove(out.c_str());
  // Each SiteList option adds one value to that list parameter: two stations, one sensor, one
  // hour.
  TResult r = Mvreport("run " + kGood + "readings.xml --dsn MVDEMO --param 'StartTime=2024-03-01 00:00:00' "
                       "--param 'EndTime=2024-03-01 01:00:00' --param SiteList=FTC01 --param SiteList=TOP01 "
                       "--param SensorList=STAGE --format csv --out " + out);
  ASSERT_EQ(r.Exit, 0) << r.Output;
  // A successful run to a file prints nothing at all.
  EXPECT_EQ(r.Output, "");
  std::string csv = ReadFile(out);
  // Lines are counted by their CRLF endings, so a last line without one would not count.
  std::size_t lines = 0, pos = 0;
  while ((pos = csv.find("\r\n", pos)) != std::string::npos) {
    ++lines;
    pos += 2;
  }
  // One header line plus four rows for each of the two stations in the hour.
  EXPECT_EQ(lines, 1u + 2 * 4);
  // rfind at position 0 returns 0 only when the file starts with the header followed by the first
  // FTC01 row.
  EXPECT_EQ(csv.rfind("Station,Sensor,Time,Value,Q\r\nFTC01,STAGE,2024-03-01 00:00:00,", 0), 0u) << csv;
  EXPECT_NE(csv.find("\r\nTOP01,STAGE,2024-03-01 00:45:00,"), std::string::npos);

  // An empty value gives a list no values: every station.
  TResult all = Mvreport("run " + kGood + "readings.xml --dsn MVDEMO --param 'StartTime=2024-03-01 00:00:00' "
                         "--param 'EndTime=2024-03-01 00:15:00' --param SiteList= --param SensorList=RAIN "
                         "--format tsv --out " + out);
  ASSERT_EQ(all.Exit, 0) << all.Output;
  std::string tsv = ReadFile(out);
  // Counting '\n' gives the number of TSV lines, the header included.
  EXPECT_EQ(std::count(tsv.begin(), tsv.end(), '\n'), 21);

  // A subreport's own parameter, found by its name.
  std::string xml = Out("basins.xml");
  // pState belongs to the Basins subreport, and --param finds it by that name; with no state of
  // that name the subreport is still written, but holds no BASIN field.
  TResult sub = Mvreport("run " + kGood + "stations_with_sensors.xml --dsn MVDEMO --param SiteList=FTC01 "
                         "--param pState=Nowhere --format xml --out " + xml);
  ASSERT_EQ(sub.Exit, 0) << sub.Output;
  std::string text = ReadFile(xml);
  EXPECT_NE(text.find("<subreport name=\"Basins\">"), std::string::npos);
  EXPECT_EQ(text.find("<field name=\"BASIN\">"), std::string::npos) << "no basin in a state called Nowhere";
}

// The soft core size limit of a running mvreport, from /proc: it is held
// while it waits to read its report from a FIFO.
std::string CoreLimitOfMvreport(const char* allowCoreDumps) {
  // Reading its report from a FIFO keeps mvreport waiting for a writer, long enough to read its
  // limits from /proc.
  const std::string fifo = Out("core-limit.fifo");
  ::unlink(fifo.c_str());
  // A file left by an earlier run is unlinked first, because mkfifo fails when the name exists.
  if (::mkfifo(fifo.c_str(), 0600) != 0) return "no fifo";
  const pid_t pid = ::fork();
  // In the child the soft core limit becomes 1 << 20 = 1048576 bytes, which setrlimit accepts only
  // when the hard limit allows it; the test below skips otherwise.
  if (pid == 0) {
    struct rlimit core {};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 1 << 20;
    ::setrlimit(RLIMIT_CORE, &core);
    // A sanitizer build would set the limit to 0 itself, before main.
    for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      // disable_coredump=0 is appended to any sanitizer options already set, with a ":" only when
      // there were some, so those options are kept.
      const char* was = std::getenv(var);
      ::setenv(var, (std::string(was ? was : "") + (was && *was ? ":" : "") + "disable_coredump=0").c_str(), 1);
    }
    // nullptr leaves MV_ALLOW_CORE_DUMPS unset; any other value is passed on as given.
    if (allowCoreDumps) ::setenv("MV_ALLOW_CORE_DUMPS", allowCoreDumps, 1);
    else ::unsetenv("MV_ALLOW_CORE_DUMPS");
    ::execl(MVREPORT, "mvreport", "info", fifo.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl failed; _exit ends the forked child without the test process's exit
    // handlers.
    _exit(127);
  }
  // Opening the FIFO for writing succeeds once mvreport opened it to read.
  int fd = -1;
  int status = 0;
  // A non-blocking open for writing fails with ENXIO while no reader has the FIFO open. The loop
  // retries every millisecond until the open succeeds, fails for another reason, or waitpid
  // reports that the child has ended.
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
         ::waitpid(pid, &status, WNOHANG) == 0)
    ::usleep(1000);
  // Stays the answer when the FIFO was never opened, so the equality checks fail with a readable
  // value.
  std::string limit = "mvreport ended before it read its report";
  if (fd >= 0) {
    // Read while mvreport still waits on the FIFO, after the start-up code it ran before opening
    // its report.
    std::istringstream limits(ReadFile("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(limits, line);)
      if (line.rfind("Max core file size", 0) == 0) std::istringstream(line.substr(18)) >> limit;
    // Writing a report lets the child finish its info command, and waitpid then reaps it.
    // "(void)!" drops the result of write without a compiler warning.
    const std::string xml = ReadFile(kGood + "no_query.xml");
    (void)!::write(fd, xml.data(), xml.size());
    ::close(fd);
    ::waitpid(pid, &status, 0);
  }
  ::unlink(fifo.c_str());
  return limit;
}

// mvreport may hold a password: no core dumps unless MV_ALLOW_CORE_DUMPS=1.
TEST(Mvreport, RunsWithoutCoreDumpsUnlessAllowed) {
  struct rlimit core {};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  // The child's setrlimit to 1048576 could not succeed below that hard limit.
  if (core.rlim_max < (1 << 20)) GTEST_SKIP() << "the hard core size limit here is below 1 MB";
  // Without MV_ALLOW_CORE_DUMPS the soft limit drops to 0 although 1048576 was handed in; with "1"
  // the handed-in limit is kept.
  EXPECT_EQ(CoreLimitOfMvreport(nullptr), "0");
  EXPECT_EQ(CoreLimitOfMvreport("1"), "1048576");
}

// The password need not be on the command line, where every user of the
// machine can read it: a file or the environment give it, checked against
// a real PostgreSQL server that refuses a wrong one.
TEST(Mvreport, PasswordFromAFileOrTheEnvironment) {
  const auto& services = mv::test::TServices::Get();
  // The PostgreSQL password and user come from the test services.
  const std::string good = services["MV_PG_PASSWORD"];
  const std::string dir = Out("pw-");
  const std::string goodFile = dir + "good", wrongFile = dir + "wrong", bigFile = dir + "big";
  // The first line ends in CRLF and a second line follows, so a pass shows that only the first
  // line is read and that the line ending is not part of the password.
  std::ofstream(goodFile) << good << "\r\nsecond line is not read\n";
  std::ofstream(wrongFile) << "Wrong-pw-123\n";
  // 5000 bytes, over the 4096-byte limit that the "too large" case expects.
  std::ofstream(bigFile) << std::string(5000, 'x');
  // empty_suppressed.xml returns no rows, so a run that logged in ends with exit 3 and error 505;
  // each case adds its own password options at the end.
  const std::string run = "run " + kGood + "empty_suppressed.xml --dsn MVDEMO_PG --user " + services["MV_PG_USER"] +
                          " --format csv --out " + Out("pw.csv") + " ";
  const struct {
    const char* Label;
    std::string Env;
    std::string Args;
    int Exit;
    std::string Says;
  } kCases[] = {
      // An empty report is refused only after the login: exit 3 proves the login.
      {"file", "", "--password-file " + goodFile, 3, "error 505"},
      {"environment", "MV_PASSWORD='" + good + "' ", "", 3, "error 505"},
      {"command line still works", "", "--password '" + good + "'", 3, "error 505"},
      {"file before environment", "MV_PASSWORD=nothing ", "--password-file " + goodFile, 3, "error 505"},
      {"wrong password in the file", "", "--password-file " + wrongFile, 1, "password authentication failed"},
      {"no password at all", "", "", 1, "error 530"},
      {"missing file", "", "--password-file " + dir + "none", 2,
       "--password-file: cannot open \"" + dir + "none\": No such file or directory"},
      {"a folder", "", "--password-file /tmp", 2, "--password-file: cannot use \"/tmp\": not a regular file"},
      {"a device", "", "--password-file /dev/zero", 2,
       "--password-file: cannot use \"/dev/zero\": not a regular file"},
      {"too large", "", "--password-file " + bigFile, 2,
       "--password-file: cannot use \"" + bigFile + "\": larger than 4096 bytes"},
      {"both ways at once", "", "--password x --password-file " + goodFile, 2,
       "give either --password or --password-file, not both"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    // Env sets variables for this run only, e.g. "MV_PASSWORD='...' " in the environment cases.
    TResult r = Mvreport(run + c.Args, c.Env);
    EXPECT_EQ(r.Exit, c.Exit) << r.Output;
    EXPECT_NE(r.Output.find(c.Says), std::string::npos) << r.Output;
    // No output, error messages included, may contain the real password.
    EXPECT_EQ(r.Output.find(good), std::string::npos) << r.Output;
  }
}

}  // namespace
