#include "progress.h"

#include <atomic>

namespace {
// Set on the window's thread when it opens and closes (the console
// programmer's only thread); read by the thread that programs.
std::atomic<const ProgressPort*> g_port{nullptr};
} // namespace

ProgressRange g_progressRange{0, 0};

void SetProgressPort(const ProgressPort* port) {
    g_port = port;
}

void ProgressGetRange() {
    const ProgressPort* port = g_port;
    if (port != nullptr && port->getRange != nullptr) port->getRange(&g_progressRange);
}

void ProgressSetPosition(int32_t position) {
    const ProgressPort* port = g_port;
    if (port != nullptr && port->setPosition != nullptr) port->setPosition(position);
}

void ProgressAdvance(int32_t step) {
    const ProgressPort* port = g_port;
    if (port != nullptr && port->advance != nullptr) port->advance(step);
}

void SetStatusText(const char* text) {
    const ProgressPort* port = g_port;
    if (port != nullptr && port->setStatus != nullptr) port->setStatus(text);
}

const ProgressSink kPortSink = {
    nullptr,
    [](void*, ProgressRange* range) {
        ProgressGetRange();
        *range = g_progressRange;
    },
    [](void*, int32_t position) { ProgressSetPosition(position); },
    [](void*, int32_t step) { ProgressAdvance(step); },
    [](void*, const char* text) { SetStatusText(text); },
};
