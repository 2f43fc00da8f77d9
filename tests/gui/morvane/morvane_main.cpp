// The entry of MORVANE's test executables: every test starts, as a user's
// first run does, without MORVANE's settings key, and the last one leaves
// none behind. A test that sets values does so after this has run.
#include <gtest/gtest.h>

#include "morvane_drive.h"

namespace {

class ClearSettingsAroundEachTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { morvane::ClearSettings(); }
    void OnTestProgramEnd(const testing::UnitTest&) override { morvane::ClearSettings(); }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ClearSettingsAroundEachTest);
    return RUN_ALL_TESTS();
}
