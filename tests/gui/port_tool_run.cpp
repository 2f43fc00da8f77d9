#include "port_tool_run.h"

namespace porttool {

testing::AssertionResult Run::Launch(const std::string& exe, const std::string& scenario) {
    std::string error;
    if (!ports_.Apply(scenario, error)) return testing::AssertionFailure() << error;
    if (!program_.Start(exe, "", {{"KQ417PTSIM", ports_.LibraryScenario().c_str()}}))
        return testing::AssertionFailure() << exe << " did not start";
    return testing::AssertionSuccess();
}

std::vector<MonitorCase> SharedMonitorCases() {
    const Line started{Say::Started};
    return {
        {"CodeZeroAndAPlainPort",
         kMonitorPorts,
         {Pressed(Press::Start, {started}), Codes({0, 5}, {{Say::PlainIn, "COM5"}}),
          Codes({-5}, {{Say::PlainOut, "COM5"}})}},
        {"Kq417PortInAndOutForgetsIt",
         kMonitorPorts,
         {Pressed(Press::Start, {started}), Codes({3}, {{Say::KqIn, "COM3"}}),
          Codes({-3}, {{Say::KqOut, "COM3"}}), Codes({-3}, {{Say::PlainOut, "COM3"}})}},
        {"TheLatestKq417PortIsRemembered",
         kMonitorPorts,
         {Pressed(Press::Start, {started}),
          Codes({3, 4}, {{Say::KqIn, "COM3"}, {Say::KqIn, "COM4"}}),
          Codes({-3}, {{Say::PlainOut, "COM3"}}), Codes({-4}, {{Say::KqOut, "COM4"}})}},
        {"PortPluggedInBeforeMonitoring",
         kMonitorPorts,
         {Codes({3}), Pressed(Press::Start, {started}), Codes({-3}, {{Say::PlainOut, "COM3"}})}},
        {"ClearKeepsTheRememberedPort",
         kMonitorPorts,
         {Pressed(Press::Start, {started}), Codes({3}, {{Say::KqIn, "COM3"}}),
          Pressed(Press::Clear), Codes({-3}, {{Say::KqOut, "COM3"}})}},
        {"StartTwiceAsksTwice",
         kMonitorPorts,
         {Pressed(Press::Start, {started}), Pressed(Press::Start, {started}),
          Codes({4}, {{Say::KqIn, "COM4"}})}},
        {"StartRefused",
         "ports=3;kq417=3;notify=refuse-start",
         {Pressed(Press::Start, {{Say::StartFailed}}), Codes({3}),
          Pressed(Press::Start, {{Say::StartFailed}})}},
        {"NoEventsAfterAStop",
         kMonitorPorts,
         {Pressed(Press::Start, {started}), Pressed(Press::Stop, {{Say::Stopped}}),
          Codes({3, -3, 5})}},
    };
}

} // namespace porttool
