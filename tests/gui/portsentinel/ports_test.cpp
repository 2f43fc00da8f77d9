// PortSentinel's lookups over COM1 to COM21 and its monitoring, each on the
// simulated ports of its scenario.
#include <gtest/gtest.h>

#include "pt_scenario.h"
#include "sentinel_run.h"

namespace {

using sentinel::Lines;

// A click on the button of that caption.
using Step = portsteps::Step<const char*>;

Step Click(const char* caption, Lines adds = {}) {
    return {caption, {}, std::move(adds)};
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

const porttool::Words<const char*> kWords = {
    sentinel::kStart,       sentinel::kStop,    sentinel::kClear,      sentinel::kStarted,
    sentinel::kStartFailed, sentinel::kStopped, sentinel::kStopFailed, sentinel::KqIn,
    sentinel::PlainIn,      sentinel::KqOut,    sentinel::PlainOut,
};

// Besides the shared cases: an accepted stop forgets the remembered KQ417
// port and a refused one keeps it, and codes travel as 16-bit key codes.
std::vector<porttool::MonitorCase> MonitorCases() {
    using porttool::Codes;
    using porttool::Press;
    using porttool::Pressed;
    using porttool::Say;
    std::vector<porttool::MonitorCase> cases = porttool::SharedMonitorCases();
    const porttool::Line started{Say::Started};
    cases.push_back({"AcceptedStopForgetsTheRememberedPort",
                     porttool::kMonitorPorts,
                     {Pressed(Press::Start, {started}), Codes({3}, {{Say::KqIn, "COM3"}}),
                      Pressed(Press::Stop, {{Say::Stopped}}), Pressed(Press::Start, {started}),
                      Codes({-3}, {{Say::PlainOut, "COM3"}})}});
    cases.push_back(
        {"RefusedStopKeepsTheRememberedPort",
         "ports=3;kq417=3;notify=refuse-stop",
         {Pressed(Press::Start, {started}), Codes({3}, {{Say::KqIn, "COM3"}}),
          Pressed(Press::Stop, {{Say::StopFailed}}), Codes({-3}, {{Say::KqOut, "COM3"}})}});
    // 0x10005 is 5, -0x10005 is -5, 0x8000 is -32768 and 0x10000 is 0. Port
    // 21 is a KQ417 port.
    cases.push_back(
        {"CodesArriveShortenedTo16Bits",
         porttool::kMonitorPorts,
         {Pressed(Press::Start, {started}), Codes({0x10005}, {{Say::PlainIn, "COM5"}}),
          Codes({-0x10005, 0x8000}, {{Say::PlainOut, "COM5"}, {Say::PlainOut, "COM32768"}}),
          Codes({0x10000, 21}, {{Say::KqIn, "COM21"}}), Codes({-21}, {{Say::KqOut, "COM21"}})}});
    return cases;
}

class Lookup : public testing::TestWithParam<StepsCase> {};
TEST_P(Lookup, Lines) {
    RunSteps(GetParam());
}
INSTANTIATE_TEST_SUITE_P(PortSentinel, Lookup, testing::ValuesIn(kLookups),
                         [](const testing::TestParamInfo<StepsCase>& info) {
                             return std::string(info.param.name);
                         });

class Monitor : public testing::TestWithParam<porttool::MonitorCase> {};
TEST_P(Monitor, Lines) {
    const porttool::MonitorCase& c = GetParam();
    RunSteps({c.name, c.scenario, porttool::StepsIn(kWords, c.steps)});
}
INSTANTIATE_TEST_SUITE_P(PortSentinel, Monitor, testing::ValuesIn(MonitorCases()),
                         [](const testing::TestParamInfo<porttool::MonitorCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
