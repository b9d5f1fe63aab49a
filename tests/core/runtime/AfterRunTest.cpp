// The after-run field read into its entries, as a job runs them; no program
// is started and no file is looked at.
#include "core/runtime/AfterRun.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mv {
namespace {

using TEntries = std::vector<TAfterRunEntry>;

TAfterRunEntry Alone(std::string program) { return {std::move(program), std::nullopt}; }
TAfterRunEntry WithFile(std::string program, std::string file) { return {std::move(program), std::move(file)}; }

TEST(AfterRun, EntriesAsTheJobRunsThem) {
    const struct {
        const char* Label;
        std::string Text;
        TEntries Expected;
    } kCases[] = {
        {"empty field", "", {}},
        {"blanks only", "   ", {}},
        {"commas only", ", ,,", {}},
        {"one program", "/usr/local/bin/notify", {Alone("/usr/local/bin/notify")}},
        {"program and file", "/bin/cp -t /tmp \"/out/rain and snow.CSV\"",
         {WithFile("/bin/cp -t /tmp ", "/out/rain and snow.CSV")}},
        {"blanks before an entry go, blanks after it stay", "   /bin/true  ,  /bin/false",
         {Alone("/bin/true  "), Alone("/bin/false")}},
        {"only a space is a blank", "\t/bin/true", {Alone("\t/bin/true")}},
        {"empty entries and a trailing comma", "/bin/a,, ,/bin/b,",
         {Alone("/bin/a"), Alone("/bin/b")}},
        {"order kept", "/bin/a \"f1\", /bin/b, /bin/c \"f2\"",
         {WithFile("/bin/a ", "f1"), Alone("/bin/b"), WithFile("/bin/c ", "f2")}},
        {"a comma between quotes still separates", "/bin/cp \"a,b\"", {Alone("/bin/cp "), Alone("b")}},
        {"a comma between single quotes still separates", "/bin/sh -c 'a, b'",
         {Alone("/bin/sh -c 'a"), Alone("b'")}},
        {"a file without a program", "\"/out/x.PDF\"", {WithFile("", "/out/x.PDF")}},
        {"empty quotes name an empty file", "/bin/true \"\"", {WithFile("/bin/true ", "")}},
        {"text after the file is ignored", "/bin/lp \"x.PDF\" -o raw \"y.PDF\"", {WithFile("/bin/lp ", "x.PDF")}},
        {"an unclosed quote: the text before it runs alone", "/bin/echo \"open", {Alone("/bin/echo ")}},
        {"an unclosed quote with nothing before it", "  \"open", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const TEntries got = ParseAfterRun(c.Text);
        ASSERT_EQ(got.size(), c.Expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].Program, c.Expected[i].Program);
            EXPECT_EQ(got[i].File, c.Expected[i].File);
        }
    }
}

}  // namespace
}  // namespace mv
