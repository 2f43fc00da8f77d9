// A recording progress port for engine tests: every request to the bar and
// the status line as one short text ("range", "+341", "position 7",
// "status <text>"), optionally with the number of bridge calls made so far
// ("+341 @15"), and a stop request or another change of the process-wide
// values made when a chosen advance arrives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "morvane_engine.h"
#include "progress.h"

namespace progress_log {

// The limits the recorded bar reports; the low limit is not 0 so that a
// reset to it can be told from a reset to 0.
constexpr ProgressRange kRange{7, 1031};

inline std::vector<std::string> g_events;
inline size_t (*g_callCount)() = nullptr;
inline int g_advances = 0;
inline int g_stopAtAdvance = 0;
inline void (*g_onAdvance)(int nth) = nullptr;

inline void Add(std::string event) {
    if (g_callCount) event += " @" + std::to_string(g_callCount());
    g_events.push_back(std::move(event));
}

inline const ProgressPort kPort = {
    [](ProgressRange* range) {
        *range = kRange;
        Add("range");
    },
    [](int32_t position) { Add("position " + std::to_string(position)); },
    [](int32_t step) {
        Add("+" + std::to_string(step));
        if (++g_advances == g_stopAtAdvance) g_stopFlag = 1;
        if (g_onAdvance) g_onAdvance(g_advances);
    },
    [](const char* text) { Add(std::string("status ") + text); },
};

// Starts a fresh record; callCount, when given, annotates every entry.
inline void Install(size_t (*callCount)() = nullptr) {
    g_events.clear();
    g_callCount = callCount;
    g_advances = 0;
    g_stopAtAdvance = 0;
    g_onAdvance = nullptr;
    g_progressRange = {0, 0};
    SetProgressPort(&kPort);
}
inline void Uninstall() {
    SetProgressPort(nullptr);
    g_callCount = nullptr;
}
// The stop flag is set when the nth advance (1-based) arrives.
inline void StopAtAdvance(int nth) {
    g_stopAtAdvance = nth;
}
// Called with the advance's number (1-based) as each advance arrives.
inline void OnAdvance(void (*hook)(int nth)) {
    g_onAdvance = hook;
}
inline const std::vector<std::string>& Events() {
    return g_events;
}

constexpr const char* kVerifyStatus = "status 开始检验下载数据...";

} // namespace progress_log
