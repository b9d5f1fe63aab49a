#pragma once
// Text comparisons of a report job: parameter names against the group's
// "name=value" lines, and an after-run entry's file against the report's
// output file, both without regard to letter case (ASCII only).

#include <algorithm>
#include <cctype>
#include <string_view>

namespace mv {

inline bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace mv
