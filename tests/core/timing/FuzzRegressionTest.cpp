// Replays every input the time-expression fuzzer once found failing
// (tests/data/fuzz-regressions/timeexpr/) with the fuzzer's own checks.

#include "TimeExprCheck.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mv {
namespace {

TEST(FuzzRegression, TimeExpressionInputs) {
    const std::filesystem::path dir =
        std::filesystem::path(MV_TEST_DATA_DIR) / "fuzz-regressions" / "timeexpr";
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string bytes = test::ReadFile(entry.path().string());
        EXPECT_EQ(CheckTimeExpressionInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size()),
                  "");
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace mv
