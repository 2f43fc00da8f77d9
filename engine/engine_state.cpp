#include "engine_state.h"

std::atomic<int32_t> g_mcuIndex{0};
std::atomic<int32_t> g_deviceIndex{0};
std::atomic<int32_t> g_fastSerialMode{0};
std::atomic<int32_t> g_stopFlag{0};
