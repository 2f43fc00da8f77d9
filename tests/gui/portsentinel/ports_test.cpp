// PortSentinel's lookups over COM1 to COM21 and its monitoring, each on the
// simulated ports of its scenario.
#include <gtest/gtest.h>

#include "pt_scenario.h"
#include "sentinel_run.h"

namespace {

using sentinel::KqIn;
using sentinel::KqOut;
using sentinel::Lines;
using sentinel::PlainIn;
using sentinel::PlainOut;

// A click on the button of that caption, or codes of the simulated ports.
using Step = portsteps::Step<const char*>;

Step Click(const char* caption, Lines adds = {}) {
    return {caption, {}, std::move(adds)};
}
Step Codes(std::vector<int32_t> codes, Lines adds = {}) {
    return {nullptr, std::move(codes), std::move(adds)};
}

struct StepsCase {
    const char* name;
    const char* scenario;
    std::vector<Step> steps;
};

void PrintTo(const StepsCase& c, std::ostream* os) {
    *os << c.name;
}

// The list starts with "showinfo"; clear removes every line, that one too.
void RunSteps(const StepsCase& c) {
    sentinel::Run run;
    ASSERT_TRUE(run.Start(c.scenario));
    const Lines first = {sentinel::kFirstItem};
    ASSERT_TRUE(run.WaitLines(first));
    portsteps::RunSteps(run, first, c.steps, sentinel::kClear,
                        [&](const char* caption) { run.Click(caption); });
}

const char kMixedPorts[] = "ports=1,3,4,5,6,20,21;kq417=1,4,6,20,21;busy=6";

const StepsCase kLookups[] = {
    // COM2 and COM7..19 are absent, COM3 and COM5 are plain ports, COM6 is a
    // KQ417 port held by another program.
    {"MixedPorts",
     kMixedPorts,
     {Click(sentinel::kByHandle, {sentinel::kHandleHeader, "COM1", "COM4", "COM20", "COM21"}),
      Click(sentinel::kByName, {sentinel::kNameHeader, "COM1", "COM4", "COM6", "COM20", "COM21"}),
      Click(sentinel::kClear),
      Click(sentinel::kByName, {sentinel::kNameHeader, "COM1", "COM4", "COM6", "COM20", "COM21"})}},
    {"NoKq417Port",
     "ports=1,3,5;kq417=",
     {Click(sentinel::kByHandle, {sentinel::kHandleHeader}),
      Click(sentinel::kByName, {sentinel::kNameHeader})}},
    // Only the low 16 bits of a yes-or-no answer count.
    {"AnswersWithZeroLowHalfAreNo",
     "ports=4;kq417=4;yes=0x10000",
     {Click(sentinel::kByHandle, {sentinel::kHandleHeader}),
      Click(sentinel::kByName, {sentinel::kNameHeader}),
      Click(sentinel::kStart, {sentinel::kStartFailed}),
      Click(sentinel::kStop, {sentinel::kStopFailed})}},
    {"AnswersWithNonzeroLowHalfAreYes",
     "ports=4;kq417=4;yes=0x7FFF0001",
     {Click(sentinel::kByHandle, {sentinel::kHandleHeader, "COM4"}),
      Click(sentinel::kByName, {sentinel::kNameHeader, "COM4"}),
      Click(sentinel::kStart, {sentinel::kStarted}), Click(sentinel::kStop, {sentinel::kStopped})}},
};

const char kPorts[] = "ports=3,4,5,21;kq417=3,4,21";

const StepsCase kMonitoring[] = {
    {"CodeZeroAndAPlainPort",
     kPorts,
     {Click(sentinel::kStart, {sentinel::kStarted}), Codes({0, 5}, {PlainIn("COM5")}),
      Codes({-5}, {PlainOut("COM5")})}},
    {"Kq417PortInAndOutForgetsIt",
     kPorts,
     {Click(sentinel::kStart, {sentinel::kStarted}), Codes({3}, {KqIn("COM3")}),
      Codes({-3}, {KqOut("COM3")}), Codes({-3}, {PlainOut("COM3")})}},
    {"TheLatestKq417PortIsRemembered",
     kPorts,
     {Click(sentinel::kStart, {sentinel::kStarted}), Codes({3, 4}, {KqIn("COM3"), KqIn("COM4")}),
      Codes({-3}, {PlainOut("COM3")}), Codes({-4}, {KqOut("COM4")})}},
    {"PortPluggedInBeforeMonitoring",
     kPorts,
     {Codes({3}), Click(sentinel::kStart, {sentinel::kStarted}), Codes({-3}, {PlainOut("COM3")})}},
    {"ClearKeepsTheRememberedPort",
     kPorts,
     {Click(sentinel::kStart, {sentinel::kStarted}), Codes({3}, {KqIn("COM3")}),
      Click(sentinel::kClear), Codes({-3}, {KqOut("COM3")})}},
    {"AcceptedStopForgetsTheRememberedPort",
     kPorts,
     {Click(sentinel::kStart, {sentinel::kStarted}), Codes({3}, {KqIn("COM3")}),
      Click(sentinel::kStop, {sentinel::kStopped}), Click(sentinel::kStart, {sentinel::kStarted}),
      Codes({-3}, {PlainOut("COM3")})}},
    {"RefusedStopKeepsTheRememberedPort",
     "ports=3;kq417=3;notify=refuse-stop",
     {Click(sentinel::kStart, {sentinel::kStarted}), Codes({3}, {KqIn("COM3")}),
      Click(sentinel::kStop, {sentinel::kStopFailed}), Codes({-3}, {KqOut("COM3")})}},
    {"StartTwiceAsksTwice",
     kPorts,
     {Click(sentinel::kStart, {sentinel::kStarted}), Click(sentinel::kStart, {sentinel::kStarted}),
      Codes({4}, {KqIn("COM4")})}},
    {"StartRefused",
     "ports=3;kq417=3;notify=refuse-start",
     {Click(sentinel::kStart, {sentinel::kStartFailed}), Codes({3})}},
    {"NoEventsAfterAStop",
     kPorts,
     {Click(sentinel::kStart, {sentinel::kStarted}), Click(sentinel::kStop, {sentinel::kStopped}),
      Codes({3, -3, 5})}},
    // Codes travel as 16-bit key codes: 0x10005 is 5, -0x10005 is -5, 0x8000
    // is -32768 and 0x10000 is 0. Port 21 is a KQ417 port.
    {"CodesArriveShortenedTo16Bits",
     kPorts,
     {Click(sentinel::kStart, {sentinel::kStarted}), Codes({0x10005}, {PlainIn("COM5")}),
      Codes({-0x10005, 0x8000}, {PlainOut("COM5"), PlainOut("COM32768")}),
      Codes({0x10000, 21}, {KqIn("COM21")}), Codes({-21}, {KqOut("COM21")})}},
};

class Lookup : public testing::TestWithParam<StepsCase> {};
TEST_P(Lookup, Lines) {
    RunSteps(GetParam());
}
INSTANTIATE_TEST_SUITE_P(PortSentinel, Lookup, testing::ValuesIn(kLookups),
                         [](const testing::TestParamInfo<StepsCase>& info) {
                             return std::string(info.param.name);
                         });

class Monitor : public testing::TestWithParam<StepsCase> {};
TEST_P(Monitor, Lines) {
    RunSteps(GetParam());
}
INSTANTIATE_TEST_SUITE_P(PortSentinel, Monitor, testing::ValuesIn(kMonitoring),
                         [](const testing::TestParamInfo<StepsCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
