// The library's exported calls, under the names the programs import.
#include "api.h"

using namespace kq417sim;

extern "C" {

intptr_t KQ417API KQ417OpenDevice(uint32_t deviceIndex) {
    return api::OpenDevice(deviceIndex);
}

int32_t KQ417API KQ417SetExclusive(uint32_t deviceIndex, uint32_t exclusive) {
    return api::SetExclusive(deviceIndex, exclusive);
}

uint32_t KQ417API KQ417GetVerIC(uint32_t deviceIndex) {
    return api::GetVerIC(deviceIndex);
}

int32_t KQ417API KQ417SetStream(uint32_t deviceIndex, uint32_t mode) {
    return api::SetStream(deviceIndex, mode);
}

int32_t KQ417API KQ417SetDeviceNotify(uint32_t deviceIndex, const char* deviceText,
                                      Kq417NotifyRoutine routine) {
    return api::SetDeviceNotify(deviceIndex, deviceText, routine);
}

const char* KQ417API KQ417GetDeviceName(uint32_t deviceIndex) {
    return api::GetDeviceName(deviceIndex);
}

void KQ417API KQ417CloseDevice(uint32_t deviceIndex) {
    api::CloseDevice(deviceIndex);
}

int32_t KQ417API KQ417WriteData(uint32_t deviceIndex, void* buffer, uint32_t* count) {
    return api::WriteData(deviceIndex, buffer, count);
}

int32_t KQ417API KQ417WriteRead(uint32_t deviceIndex, uint32_t writeLength, void* writeBuffer,
                                uint32_t readStep, uint32_t readTimes, uint32_t* readCount,
                                void* readBuffer) {
    return api::WriteRead(deviceIndex, writeLength, writeBuffer, readStep, readTimes, readCount,
                          readBuffer);
}

int32_t KQ417API KQ417StreamSPI4(uint32_t deviceIndex, uint32_t chipSelect, uint32_t length,
                                 void* buffer) {
    return api::StreamSPI4(deviceIndex, chipSelect, length, buffer);
}

} // extern "C"
