// The library calls as the simulator serves them; exports.cpp gives them
// their exported names.
#pragma once

#include <cstdint>

#include "kq417dll.h"

namespace kq417sim::api {

intptr_t OpenDevice(uint32_t index);
int32_t SetExclusive(uint32_t index, uint32_t exclusive);
uint32_t GetVerIC(uint32_t index);
int32_t SetStream(uint32_t index, uint32_t mode);
int32_t SetDeviceNotify(uint32_t index, const char* deviceText, Kq417NotifyRoutine routine);
const char* GetDeviceName(uint32_t index);
void CloseDevice(uint32_t index);
int32_t WriteData(uint32_t index, void* buffer, uint32_t* count);
int32_t WriteRead(uint32_t index, uint32_t writeLength, void* writeBuffer, uint32_t readStep,
                  uint32_t readTimes, uint32_t* readCount, void* readBuffer);
int32_t StreamSPI4(uint32_t index, uint32_t chipSelect, uint32_t length, void* buffer);

} // namespace kq417sim::api
