// One run of a port tool (PortScout.exe or PortSentinel.exe) on a port bench
// of its own, and the monitoring cases in which both tools behave alike,
// written in words that each tool's tests turn into its buttons and texts.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "port_bench.h"
#include "port_steps.h"
#include "winedrive.h"

namespace porttool {

class Run {
  public:
    virtual ~Run() = default;
    // The list box that receives the tool's lines.
    virtual HWND List() const = 0;
    portsteps::Lines Items() const { return drive::ListItems(List()); }
    // Waits until the list holds exactly `lines`.
    testing::AssertionResult WaitLines(const portsteps::Lines& lines, int timeoutMs = 5000) const {
        return portsteps::WaitListLines(List(), lines, timeoutMs);
    }
    const comlinks::PortBench& Ports() const { return ports_; }
    drive::Process& Program() { return program_; }

  protected:
    // Links the scenario's ports and starts the program with it in KQ417PTSIM.
    testing::AssertionResult Launch(const std::string& exe, const std::string& scenario);

  private:
    comlinks::PortBench ports_; // declared first: outlives the program
    drive::Process program_;
};

// ---- monitoring cases in both tools' words ----

enum class Press { None, Start, Stop, Clear };
enum class Say { Started, StartFailed, Stopped, StopFailed, KqIn, PlainIn, KqOut, PlainOut };

struct Line {
    Say say;
    const char* port = ""; // for the port event lines
};

struct Step {
    Press press;                // Press::None: codes of the simulated ports
    std::vector<int32_t> codes; // port event codes the library reports
    std::vector<Line> adds;     // empty: the list must stay as it is
};

inline Step Pressed(Press press, std::vector<Line> adds = {}) {
    return {press, {}, std::move(adds)};
}
inline Step Codes(std::vector<int32_t> codes, std::vector<Line> adds = {}) {
    return {Press::None, std::move(codes), std::move(adds)};
}

struct MonitorCase {
    const char* name;
    const char* scenario;
    std::vector<Step> steps;
};

inline void PrintTo(const MonitorCase& c, std::ostream* os) {
    *os << c.name;
}

// Ports 3, 4 and 21 are KQ417 ports, 5 a plain one.
constexpr char kMonitorPorts[] = "ports=3,4,5,21;kq417=3,4,21";

// Where the tools agree: start, codes, the remembered KQ417 port across
// plug-ins, pull-outs and the clear button, and no events after a stop.
std::vector<MonitorCase> SharedMonitorCases();

// One tool's buttons and texts.
template <typename Button> struct Words {
    Button start, stop, clear;
    const char *started, *startFailed, *stopped, *stopFailed;
    std::string (*kqIn)(const std::string&);
    std::string (*plainIn)(const std::string&);
    std::string (*kqOut)(const std::string&);
    std::string (*plainOut)(const std::string&);
};

template <typename Button>
std::vector<portsteps::Step<Button>> StepsIn(const Words<Button>& words,
                                             const std::vector<Step>& steps) {
    std::vector<portsteps::Step<Button>> out;
    for (const Step& step : steps) {
        portsteps::Step<Button> s{Button{}, step.codes, {}};
        switch (step.press) {
        case Press::Start:
            s.press = words.start;
            break;
        case Press::Stop:
            s.press = words.stop;
            break;
        case Press::Clear:
            s.press = words.clear;
            break;
        case Press::None:
            break;
        }
        for (const Line& line : step.adds) {
            switch (line.say) {
            case Say::Started:
                s.adds.push_back(words.started);
                break;
            case Say::StartFailed:
                s.adds.push_back(words.startFailed);
                break;
            case Say::Stopped:
                s.adds.push_back(words.stopped);
                break;
            case Say::StopFailed:
                s.adds.push_back(words.stopFailed);
                break;
            case Say::KqIn:
                s.adds.push_back(words.kqIn(line.port));
                break;
            case Say::PlainIn:
                s.adds.push_back(words.plainIn(line.port));
                break;
            case Say::KqOut:
                s.adds.push_back(words.kqOut(line.port));
                break;
            case Say::PlainOut:
                s.adds.push_back(words.plainOut(line.port));
                break;
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace porttool
