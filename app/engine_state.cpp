#include "engine_state.h"

#include "progress.h"

std::atomic<int32_t> g_mcuIndex{0};
std::atomic<int32_t> g_deviceIndex{0};
std::atomic<int32_t> g_fastSerialMode{0};
std::atomic<int32_t> g_stopFlag{0};

EngineJob MorvaneJob() {
    return {static_cast<uint32_t>(g_deviceIndex.load()), McuRowOf(g_mcuIndex.load()),
            &g_fastSerialMode, &g_stopFlag, &kPortSink};
}
