/*
 * Tests the time keyword table through its two caption lists for the editor and through lookup by
 * word. Each list is compared whole against a fixed order. FindTimeKeyword must match the exact
 * upper-case word and return a keyword whose Caption holds the mixed-case text, or null when
 * nothing matches.
 */
#include "core/timing/TimeKeywords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv {
namespace {

// Copies the views into owned strings so the lists compare with EXPECT_EQ against literal vectors
// and print readably when they differ.
std::vector<std::string> Strings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

// The editor's lists come from the keyword table in their own orders.
TEST(TimeKeywords, EditorListsInTheirOrder) {
    EXPECT_EQ(Strings(StartFromCaptions()),
              (std::vector<std::string>{"Last Year", "Last Month", "Last Week", "This Year", "This Month",
                                        "This Week", "Yesterday", "Today", "Last 12 Hours", "Last 6 Hours",
                                        "Last 3 Hours", "Last 2 Hours", "Last Hour", "This Hour", "Now",
                                        "Next Hour", "Tomorrow", "Next Week", "Next Month", "Next Year"}));
    // The range list is not a subset in the same order: it has no year entries, and Last Month and
    // This Month come before the week entries, unlike the start-from list.
    EXPECT_EQ(Strings(RangeCaptions()),
              (std::vector<std::string>{"Last Month", "This Month", "Last Week", "This Week", "Yesterday", "Today",
                                        "Last 12 Hours", "Last 6 Hours", "Last 3 Hours", "Last 2 Hours",
                                        "Last Hour", "This Hour", "Now", "Next Hour", "Tomorrow", "Next Week",
                                        "Next Month"}));
}

// Matching is exact, so lower case, a trailing space, the empty string and an unknown phrase each
// give null. "LAST 5 DAYS" is found even though neither caption list offers it.
TEST(TimeKeywords, FoundByTheirUpperCaseWordOnly) {
    const struct {
        const char* Word;
        const char* Caption;  // null: not found
    } kCases[] = {
        {"NOW", "Now"},
        {"LAST 5 DAYS", "Last 5 Days"},  // understood, though not offered
        {"now", nullptr},
        {"NOW ", nullptr},
        {"", nullptr},
        {"NEXT DECADE", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Word);
        const TTimeKeyword* k = FindTimeKeyword(c.Word);
        if (!c.Caption) {
            EXPECT_EQ(k, nullptr);
            continue;
        }
        // ASSERT rather than EXPECT, so a null result ends this case before k is dereferenced.
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->Caption, c.Caption);
    }
}

}  // namespace
}  // namespace mv
