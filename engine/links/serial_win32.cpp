// The serial port through Win32 COM: COM1..COM256 opened as \\.\COMn with
// share mode 0 (this process alone), with the communication timeouts that
// make ReadFile return what has come when the line falls silent.
#include <windows.h>

#include <string>

#include "serial_link.h"

namespace {

struct Win32Port {
    HANDLE handle;
    uint32_t readTimeoutMs = 0;
};

bool SetReadTimeout(Win32Port* port, uint32_t timeoutMs) {
    if (port->readTimeoutMs == timeoutMs)
        return true;
    COMMTIMEOUTS t{};
    // Each ReadFile returns at once with what is there, or waits up to the
    // total timeout for the first byte.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = timeoutMs == 0 ? 1 : timeoutMs;
    t.WriteTotalTimeoutConstant = 2000;
    if (!SetCommTimeouts(port->handle, &t))
        return false;
    port->readTimeoutMs = timeoutMs;
    return true;
}

bool Configure(void* p, uint32_t baud, SerialFrame frame) {
    auto* port = static_cast<Win32Port*>(p);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port->handle, &dcb))
        return false;
    dcb.BaudRate = baud;
    dcb.ByteSize = frame.dataBits;
    dcb.Parity = frame.parity == 'E' ? EVENPARITY : frame.parity == 'O' ? ODDPARITY : NOPARITY;
    dcb.StopBits = frame.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = frame.parity != 'N';
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    FlushFileBuffers(port->handle); // the bytes written go at the old rate
    return SetCommState(port->handle, &dcb) != 0;
}

bool Write(void* p, const uint8_t* data, uint32_t count) {
    auto* port = static_cast<Win32Port*>(p);
    DWORD written = 0;
    return WriteFile(port->handle, data, count, &written, nullptr) && written == count;
}

int32_t Read(void* p, uint8_t* data, uint32_t count, uint32_t timeoutMs) {
    auto* port = static_cast<Win32Port*>(p);
    if (!SetReadTimeout(port, timeoutMs))
        return -1;
    uint32_t done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!ReadFile(port->handle, data + done, count - done, &got, nullptr))
            return done > 0 ? int32_t(done) : -1;
        if (got == 0)
            break;
        done += got;
    }
    return int32_t(done);
}

void DiscardInput(void* p) { PurgeComm(static_cast<Win32Port*>(p)->handle, PURGE_RXCLEAR); }

bool SendBreak(void* p, uint32_t durationMs) {
    auto* port = static_cast<Win32Port*>(p);
    if (!SetCommBreak(port->handle))
        return false;
    Sleep(durationMs);
    return ClearCommBreak(port->handle) != 0;
}

bool SetModemLines(void* p, bool dtr, bool rts) {
    auto* port = static_cast<Win32Port*>(p);
    return EscapeCommFunction(port->handle, dtr ? SETDTR : CLRDTR) &&
           EscapeCommFunction(port->handle, rts ? SETRTS : CLRRTS);
}

void Close(void* p) {
    auto* port = static_cast<Win32Port*>(p);
    CloseHandle(port->handle);
    delete port;
}

const SerialPortOps kWin32Ops = {Configure, Write, Read, DiscardInput, SendBreak, SetModemLines, Close};

} // namespace

bool OpenSerialPort(const char* name, uint32_t baud, SerialFrame frame, SerialLink* link,
                    std::string* error) {
    std::string path = name;
    if (path.rfind("\\\\.\\", 0) != 0)
        path = "\\\\.\\" + path; // COM10 and above need the device prefix
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *error = std::string(name) + (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION
                                          ? ": in use by another program"
                                          : ": cannot be opened (error " + std::to_string(code) + ")");
        return false;
    }
    SetupComm(handle, 4096, 4096);
    auto* port = new Win32Port{handle};
    link->ops = &kWin32Ops;
    link->port = port;
    if (!SerialConfigure(*link, baud, frame) || !SetReadTimeout(port, 100)) {
        *error = std::string(name) + ": the port refuses " + std::to_string(baud) + " baud";
        CloseSerialPort(link);
        return false;
    }
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}
