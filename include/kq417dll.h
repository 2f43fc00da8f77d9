// The bridge library's calls, exactly as MORVANE uses them. The engine and the
// application reach the KQ417 through these and nothing else. On Win32 they are
// bound by import from KQ417DLL.dll (standard calling convention, plain names);
// natively a test links the simulator or a recording fake that defines them.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define KQ417API __stdcall
#else
#define KQ417API
#endif

// The plug notification routine: 3 announces an arrival, any other code a
// possible removal. The library may call it on a thread of its own.
constexpr uint32_t kKq417EventArrival = 3;
typedef void(KQ417API* Kq417NotifyRoutine)(uint32_t eventCode);

// KQ417OpenDevice's result when no bridge answers at the index.
constexpr intptr_t kKq417OpenFailed = -1;
// Device indexes 0..15 name the bridges a program may open.
constexpr int32_t kKq417DeviceIndexes = 16;
// The first chip version with the hardware serial stream, and its mode for
// the engine's transfers (KQ417SetStream).
constexpr uint32_t kKq417ChipVersionFast = 48;
constexpr uint32_t kKq417StreamModeSpi = 0x81;

extern "C" {

// -1: no bridge at that index; any other value: opened (not kept).
intptr_t KQ417API KQ417OpenDevice(uint32_t deviceIndex);
// Claims the bridge for this program (exclusive = 1).
int32_t KQ417API KQ417SetExclusive(uint32_t deviceIndex, uint32_t exclusive);
// Chip version; kKq417ChipVersionFast or more has the hardware serial stream.
uint32_t KQ417API KQ417GetVerIC(uint32_t deviceIndex);
// Hardware serial stream mode, kKq417StreamModeSpi for the transfers of the engine.
int32_t KQ417API KQ417SetStream(uint32_t deviceIndex, uint32_t mode);
// deviceIndex 0 and a null device text watch every bridge; nonzero when set up.
int32_t KQ417API KQ417SetDeviceNotify(uint32_t deviceIndex, const char* deviceText,
                                      Kq417NotifyRoutine routine);
// Null while no bridge is present at the index.
const char* KQ417API KQ417GetDeviceName(uint32_t deviceIndex);
void KQ417API KQ417CloseDevice(uint32_t deviceIndex);
// Hands *count bytes to the bridge as one command stream; nonzero on success.
int32_t KQ417API KQ417WriteData(uint32_t deviceIndex, void* buffer, uint32_t* count);
// Runs a command stream and returns one byte per sample command, in stream
// order; readStep bytes for each sampling packet, at most readTimes packets.
int32_t KQ417API KQ417WriteRead(uint32_t deviceIndex, uint32_t writeLength, void* writeBuffer,
                                uint32_t readStep, uint32_t readTimes, uint32_t* readCount,
                                void* readBuffer);
// Exchanges length bytes in place through the hardware serial interface.
int32_t KQ417API KQ417StreamSPI4(uint32_t deviceIndex, uint32_t chipSelect, uint32_t length,
                                 void* buffer);

} // extern "C"
