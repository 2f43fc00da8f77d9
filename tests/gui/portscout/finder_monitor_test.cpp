// PortScout's monitoring: the library's start and stop answers, and one line
// for every port event code that the library reports while monitoring is on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scout_run.h"

namespace {

using porttool::Codes;
using porttool::Press;
using porttool::Pressed;
using porttool::Say;

const porttool::Words<int> kWords = {
    scout::kStart,   scout::kStop, scout::kClear, scout::kStarted, scout::kStartFailed,
    scout::kStopped, "",           scout::KqIn,   scout::PlainIn,  scout::KqOut,
    scout::PlainOut,
};

// Besides the shared cases: a stop keeps the remembered KQ417 port, a refused
// stop adds no line, and codes name ports beyond the lookups.
std::vector<porttool::MonitorCase> MonitorCases() {
    std::vector<porttool::MonitorCase> cases = porttool::SharedMonitorCases();
    const porttool::Line started{Say::Started};
    cases.push_back({"StopAndRestartKeepTheRememberedPort",
                     porttool::kMonitorPorts,
                     {Pressed(Press::Start, {started}), Codes({3}, {{Say::KqIn, "COM3"}}),
                      Pressed(Press::Stop, {{Say::Stopped}}), Pressed(Press::Start, {started}),
                      Codes({-3}, {{Say::KqOut, "COM3"}})}});
    cases.push_back({"StopRefusedAddsNoLineAndEventsGoOn",
                     "ports=3,5;kq417=3;notify=refuse-stop",
                     {Pressed(Press::Start, {started}), Pressed(Press::Stop),
                      Codes({5}, {{Say::PlainIn, "COM5"}})}});
    cases.push_back({"PortsBeyondTheLookupsAndCodesOfAnySize",
                     porttool::kMonitorPorts,
                     {Pressed(Press::Start, {started}), Codes({21}, {{Say::KqIn, "COM21"}}),
                      Codes({2147483647, -2147483647 - 1},
                            {{Say::PlainIn, "COM2147483647"}, {Say::PlainOut, "COM2147483648"}}),
                      Codes({-21}, {{Say::KqOut, "COM21"}})}});
    return cases;
}

class Monitor : public testing::TestWithParam<porttool::MonitorCase> {};

TEST_P(Monitor, LinesOfTheSteps) {
    const porttool::MonitorCase& c = GetParam();
    scout::Run run;
    ASSERT_TRUE(run.Start(c.scenario));
    portsteps::RunSteps(run, scout::Lines{}, porttool::StepsIn(kWords, c.steps),
                        static_cast<int>(scout::kClear), [&](int id) { run.Press(id); });
}

INSTANTIATE_TEST_SUITE_P(PortScout, Monitor, testing::ValuesIn(MonitorCases()),
                         [](const testing::TestParamInfo<porttool::MonitorCase>& info) {
                             return std::string(info.param.name);
                         });

// Notices keep coming while the dialog closes, also when the library refuses
// to cancel them: the program ends as after any close.
TEST(PortScoutClose, BurstOfEventsWhileTheDialogCloses) {
    for (const char* scenario : {"ports=3,5;kq417=3", "ports=3,5;kq417=3;notify=refuse-stop"}) {
        SCOPED_TRACE(scenario);
        scout::Run run;
        ASSERT_TRUE(run.Start(scenario));
        run.Press(scout::kStart);
        ASSERT_TRUE(run.WaitLines({scout::kStarted}));
        // Codes keep coming, a few every few milliseconds, until the program has ended.
        std::atomic<bool> ended{false};
        std::thread ports([&] {
            while (!ended) {
                run.Ports().AppendCodes({3, 5, -5, -3});
                Sleep(5);
            }
        });
        Sleep(50);
        run.Press(IDCANCEL);
        DWORD code = run.Program().WaitExit();
        ended = true;
        ports.join();
        EXPECT_EQ(code, scout::kExitClosed) << std::hex << code;
    }
}

} // namespace
