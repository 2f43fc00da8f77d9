// What one engine operation works on: the bridge, the model's catalogue row,
// the link and the protocol, the transfer path, the stop request and where its progress goes. Every
// operation takes its job explicitly, so that a front end can name a row of
// its own catalogue and drive any bridge without process-wide values.
#pragma once

#include <atomic>
#include <cstdint>

#include "isp_link.h"
#include "mcu_catalogue.h"

struct IspProtocol; // protocols/isp_protocol.h

// The bar's limits, as the bar reports them.
struct ProgressRange {
    int32_t low;
    int32_t high;
};

// The units of the bar that one operation moves across: flash and EEPROM
// programming, verification and reading each move it by this much from its
// lower limit.
constexpr int32_t kProgressSpan = 1024;

// A progress bar and status line. Each member may be null (that request does
// nothing); a getRange left null reports 0..0.
struct ProgressSink {
    void* context; // handed to every member
    void (*getRange)(void* context, ProgressRange* range);
    void (*setPosition)(void* context, int32_t position);
    void (*advance)(void* context, int32_t step);
    void (*setStatus)(void* context, const char* text); // replaces the whole status line
};

struct EngineJob {
    uint32_t device;      // the bridge's index on the job's link
    const McuInfo* model; // the resolved model's row; null: none (identification detects)
    // Nonzero: ATmega flash and EEPROM transfers go through the bridge's
    // hardware serial stream. Read afresh for every page and transfer; null
    // is bit-banged throughout.
    const std::atomic<int32_t>* fast;
    // Nonzero: stop at the next page (flash) or byte (EEPROM) boundary. May be null.
    const std::atomic<int32_t>* stop;
    const ProgressSink* progress; // may be null
    // Bit-banged, the instructions that need no answer in between (a page's
    // loads and reads, EEPROM reads) go 16 to a bridge call; false sends each
    // in a call of its own, as MORVANE does.
    bool batchBitBang = false;
    // How the protocol's bytes reach the target; null: the KQ417's streams.
    const IspLink* link = nullptr;
    // The chip family's instructions; null: those of the model's family
    // (ProtocolOfRow), the ATmega's while the model is still to be detected.
    const IspProtocol* protocol = nullptr;
    // The protocol's own state on its link (a serial protocol's session); null for the KQ417's.
    void* session = nullptr;
};

inline const IspLink& JobLink(const EngineJob& job) {
    return job.link != nullptr ? *job.link : kKq417Link;
}

inline bool JobFast(const EngineJob& job) {
    return job.fast != nullptr && job.fast->load() != 0;
}
inline bool JobStopRequested(const EngineJob& job) {
    return job.stop != nullptr && job.stop->load() != 0;
}
inline ProgressRange JobProgressRange(const EngineJob& job) {
    ProgressRange range{0, 0};
    if (job.progress != nullptr && job.progress->getRange != nullptr)
        job.progress->getRange(job.progress->context, &range);
    return range;
}
inline void JobSetPosition(const EngineJob& job, int32_t position) {
    if (job.progress != nullptr && job.progress->setPosition != nullptr)
        job.progress->setPosition(job.progress->context, position);
}
inline void JobAdvance(const EngineJob& job, int32_t step) {
    if (job.progress != nullptr && job.progress->advance != nullptr)
        job.progress->advance(job.progress->context, step);
}
inline void JobStatus(const EngineJob& job, const char* text) {
    if (job.progress != nullptr && job.progress->setStatus != nullptr)
        job.progress->setStatus(job.progress->context, text);
}
