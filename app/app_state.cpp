#include "app_state.h"

#include "engine_state.h"

std::atomic<intptr_t> g_jobHandle{-1};
std::atomic<int32_t> g_startActionFlag{0};
char g_actionWord[3];
std::atomic<int32_t> g_fileChosenFlag{0};
char g_programFilePath[kProgramPathChars];
uint8_t g_rawFileBuffer[kFileBufferBytes];
uint8_t g_imageBuffer[kFileBufferBytes];
std::atomic<int32_t> g_deviceOpenFlag{0};
std::atomic<int32_t> g_fastCapableFlag{0};

void ResetStartupState() {
    g_jobHandle = -1;
    g_deviceIndex = 0;
    g_mcuIndex = 0;
    g_startActionFlag = 0;
    g_fileChosenFlag = 0;
    g_actionWord[0] = '\0';
    g_programFilePath[0] = '\0';
}
