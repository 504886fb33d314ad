/*
 * Checks when debug_message prints and what its line looks like, by setting the global debug_level
 * and capturing stderr. A message appears only when its level is strictly below that threshold,
 * and the DEBUG_MESSAGE macro has to supply the caller's own file and line.
 */
#include <gtest/gtest.h>

#include "debug.h"
#include "test_support.h"

namespace {

struct ThresholdCase {
    int threshold;
    int level;
    bool printed;
};

class DebugMessage : public DebugLevelGuard {};

TEST_F(DebugMessage, PrintsOnlyBelowTheThreshold)
{
    // The pairs around 40 fix the boundary: a threshold of 40 hides a level 40 message and 41
    // shows it.
    const ThresholdCase cases[] = {
        { 0, 0, false },      // the default prints nothing
        { 0, 40, false },
        { 0, 300, false },
        { 40, 40, false },    // strictly below
        { 41, 40, true },
        { 101, 100, true },
        { 101, 200, false },
        { 301, 300, true },
        { -1, 40, false },    // a negative threshold is as silent as 0
        { -1000, 0, false },
    };
    for (const ThresholdCase& c : cases) {
        debug_level = c.threshold;
        ::testing::internal::CaptureStderr();
        debug_message("x.cpp", "f", 7, c.level, "m\n");
        const std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.printed ? "x.cpp:7: m\n" : "", out)
            << "threshold " << c.threshold << " level " << c.level;
    }
}

TEST_F(DebugMessage, PrefixHasFileAndLineButNotTheFunction)
{
    debug_level = 1000;
    ::testing::internal::CaptureStderr();
    // Mixed argument types show that the format arguments arrive in order after the prefix.
    debug_message("dfu/dfu.cpp", "dfu_download", 123, 100, "%s( %d, 0x%02x )\n", "dfu_download", -4, 0xab);
    EXPECT_EQ("dfu/dfu.cpp:123: dfu_download( -4, 0xab )\n", ::testing::internal::GetCapturedStderr());
}

TEST_F(DebugMessage, MacroPassesTheCallSite)
{
    debug_level = 1;
    ::testing::internal::CaptureStderr();
    // The macro must stay on the very next line, or the expected number is wrong.
    const int line = __LINE__ + 1;
    DEBUG_MESSAGE(0, "here\n");
    EXPECT_EQ(std::string(__FILE__) + ":" + std::to_string(line) + ": here\n",
              ::testing::internal::GetCapturedStderr());
}

}  // namespace
