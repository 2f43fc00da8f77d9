// PortScout's monitoring: the library's start and stop answers, and one line
// for every port event code that the library reports while monitoring is on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scout_run.h"

namespace {

using scout::KqIn;
using scout::KqOut;
using scout::Lines;
using scout::PlainIn;
using scout::PlainOut;

// A press of the button with that identifier, or codes of the simulated ports.
using Step = portsteps::Step<int>;

Step Press(int id, Lines adds = {}) {
    return {id, {}, std::move(adds)};
}
Step Codes(std::vector<int32_t> codes, Lines adds = {}) {
    return {0, std::move(codes), std::move(adds)};
}

struct MonitorCase {
    const char* name;
    const char* scenario;
    std::vector<Step> steps;
};

void PrintTo(const MonitorCase& c, std::ostream* os) {
    *os << c.name;
}

const char kPorts[] = "ports=3,4,5,21;kq417=3,4,21";

const MonitorCase kCases[] = {
    {"CodeZeroAndAPlainPort",
     kPorts,
     {Press(scout::kStart, {scout::kStarted}), Codes({0, 5}, {PlainIn("COM5")}),
      Codes({-5}, {PlainOut("COM5")})}},
    {"Kq417PortInAndOutForgetsIt",
     kPorts,
     {Press(scout::kStart, {scout::kStarted}), Codes({3}, {KqIn("COM3")}),
      Codes({-3}, {KqOut("COM3")}), Codes({-3}, {PlainOut("COM3")})}},
    {"TheLatestKq417PortIsRemembered",
     kPorts,
     {Press(scout::kStart, {scout::kStarted}), Codes({3, 4}, {KqIn("COM3"), KqIn("COM4")}),
      Codes({-3}, {PlainOut("COM3")}), Codes({-4}, {KqOut("COM4")})}},
    {"PortPluggedInBeforeMonitoring",
     kPorts,
     {Codes({3}), Press(scout::kStart, {scout::kStarted}), Codes({-3}, {PlainOut("COM3")})}},
    {"ClearKeepsTheRememberedPort",
     kPorts,
     {Press(scout::kStart, {scout::kStarted}), Codes({3}, {KqIn("COM3")}), Press(scout::kClear),
      Codes({-3}, {KqOut("COM3")})}},
    {"StopAndRestartKeepTheRememberedPort",
     kPorts,
     {Press(scout::kStart, {scout::kStarted}), Codes({3}, {KqIn("COM3")}),
      Press(scout::kStop, {scout::kStopped}), Press(scout::kStart, {scout::kStarted}),
      Codes({-3}, {KqOut("COM3")})}},
    {"StartTwiceAsksTwice",
     kPorts,
     {Press(scout::kStart, {scout::kStarted}), Press(scout::kStart, {scout::kStarted}),
      Codes({4}, {KqIn("COM4")})}},
    {"StartRefused",
     "ports=3;kq417=3;notify=refuse-start",
     {Press(scout::kStart, {scout::kStartFailed}), Codes({3}),
      Press(scout::kStart, {scout::kStartFailed})}},
    {"StopRefusedAddsNoLineAndEventsGoOn",
     "ports=3,5;kq417=3;notify=refuse-stop",
     {Press(scout::kStart, {scout::kStarted}), Press(scout::kStop), Codes({5}, {PlainIn("COM5")})}},
    {"NoEventsAfterAStop",
     kPorts,
     {Press(scout::kStart, {scout::kStarted}), Press(scout::kStop, {scout::kStopped}),
      Codes({3, -3, 5})}},
    {"PortsBeyondTheLookupsAndCodesOfAnySize",
     kPorts,
     {Press(scout::kStart, {scout::kStarted}), Codes({21}, {KqIn("COM21")}),
      Codes({2147483647, -2147483647 - 1}, {PlainIn("COM2147483647"), PlainOut("COM2147483648")}),
      Codes({-21}, {KqOut("COM21")})}},
};

class Monitor : public testing::TestWithParam<MonitorCase> {};

TEST_P(Monitor, LinesOfTheSteps) {
    const MonitorCase& c = GetParam();
    scout::Run run;
    ASSERT_TRUE(run.Start(c.scenario));
    portsteps::RunSteps(run, Lines{}, c.steps, static_cast<int>(scout::kClear),
                        [&](int id) { run.Press(id); });
}

INSTANTIATE_TEST_SUITE_P(PortScout, Monitor, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MonitorCase>& info) {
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
