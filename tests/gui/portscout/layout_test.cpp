// Template 129 in the font it names, "System" at 10 points: every control
// lies inside the dialog and shows its whole text, but for the version
// number, which the template gives 10 dialog units.
#include <gtest/gtest.h>

#include "scout_run.h"

namespace {

TEST(PortScoutLayout, NothingIsCutButTheVersionOfThreeDigits) {
    struct Case {
        const char* scenario;
        const char* version;
        bool cut;
    } cases[] = {{"version=25", "25", false}, {"version=258", "258", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        scout::Run run;
        ASSERT_TRUE(run.Start(c.scenario));
        std::vector<std::string> cut =
            drive::ExpectNothingCut(run.Dialog(), {"System", 10}, {{"Static", "258"}});
        EXPECT_EQ(cut, c.cut ? std::vector<std::string>{c.version} : std::vector<std::string>{});
    }
}

} // namespace
