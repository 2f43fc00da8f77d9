// MORVANE's progress bar and status line, as the engine sees them.
// The window wires these to its controls (the bar's messages 1031, 1026 and
// 1027, the status line's text); tests record them. Unwired, they do nothing
// (the range then reads 0..0).
#pragma once

#include <cstdint>

#include "engine_job.h"

struct ProgressPort {
    void (*getRange)(ProgressRange* range); // the bar writes its limits
    void (*setPosition)(int32_t position);
    void (*advance)(int32_t step);
    void (*setStatus)(const char* text); // replaces the whole status line
};

// Installs the port (nullptr: none). Called before any job or command runs.
void SetProgressPort(const ProgressPort* port);

// Filled by ProgressGetRange on the thread that programs (the job's); read by
// the job and the window after an operation.
extern ProgressRange g_progressRange;

void ProgressGetRange();
void ProgressSetPosition(int32_t position);
void ProgressAdvance(int32_t step);
void SetStatusText(const char* text);

// The installed port as an engine job's sink: each request goes to the port
// installed at that moment, and the range also lands in g_progressRange.
extern const ProgressSink kPortSink;
