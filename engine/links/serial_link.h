// A serial port as the serial protocols see it: a small table of functions
// over the platform's port (POSIX termios in serial_posix.cpp, Win32 COM in
// serial_win32.cpp), so that the protocols hold no platform code and a test
// can hand them a port of its own.
#pragma once

#include <cstdint>
#include <string>

// One character frame: data bits, parity ('N', 'E', 'O'), stop bits.
struct SerialFrame {
    uint8_t dataBits;
    char parity;
    uint8_t stopBits;
};
constexpr SerialFrame kFrame8N1{8, 'N', 1};
constexpr SerialFrame kFrame8E2{8, 'E', 2};

struct SerialPortOps {
    // Sets the baud rate and the frame; false when the port refuses them.
    bool (*configure)(void* port, uint32_t baud, SerialFrame frame);
    // Writes all of data; false when the port fails.
    bool (*write)(void* port, const uint8_t* data, uint32_t count);
    // Reads up to count bytes, waiting at most timeoutMs for each next byte to
    // come; the number read (fewer when the line fell silent), -1 on a failure.
    int32_t (*read)(void* port, uint8_t* data, uint32_t count, uint32_t timeoutMs);
    // Drops what was received and not yet read.
    void (*discardInput)(void* port);
    // Holds the line low for about durationMs (tcsendbreak, SetCommBreak).
    bool (*sendBreak)(void* port, uint32_t durationMs);
    // The modem lines, where the port has them (a pty has none: false).
    bool (*setModemLines)(void* port, bool dtr, bool rts);
    void (*close)(void* port);
};

struct SerialLink {
    const SerialPortOps* ops = nullptr;
    void* port = nullptr;
    uint32_t baud = 0;
    SerialFrame frame = kFrame8N1;
};

// Opens the named port (/dev/ttyUSB0, COM5) for this process alone, at baud
// with frame, raw. On failure: false and the reason in *error.
bool OpenSerialPort(const char* name, uint32_t baud, SerialFrame frame, SerialLink* link,
                    std::string* error);
void CloseSerialPort(SerialLink* link);

// The link's helpers, on any port table.
bool SerialConfigure(SerialLink& link, uint32_t baud, SerialFrame frame);
bool SerialWrite(SerialLink& link, const uint8_t* data, uint32_t count);
// Reads exactly count bytes or fails (false) when the line falls silent for timeoutMs.
bool SerialReadExactly(SerialLink& link, uint8_t* data, uint32_t count, uint32_t timeoutMs);
// A break that any line carries, a pty included: the port switches to a low
// rate, sends a 0x00 (nine bits low: at 300 baud 30 ms, longer than any frame
// at the working rate), reads its echo back where the line echoes, and
// returns to its rate and frame.
bool SerialLowBaudBreak(SerialLink& link, bool echoed);
