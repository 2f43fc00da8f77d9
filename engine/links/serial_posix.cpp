// The serial port through POSIX termios: /dev/tty* and pseudo-terminals.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "serial_link.h"

namespace {

struct PosixPort {
    int fd;
};

bool SpeedOf(uint32_t baud, speed_t* speed) {
    static const struct {
        uint32_t baud;
        speed_t code;
    } kRates[] = {
        {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
        {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
        {500000, B500000},   {921600, B921600},   {1000000, B1000000},
    };
    for (const auto& rate : kRates)
        if (rate.baud == baud) {
            *speed = rate.code;
            return true;
        }
    return false;
}

bool Configure(void* port, uint32_t baud, SerialFrame frame) {
    const int fd = static_cast<PosixPort*>(port)->fd;
    speed_t speed;
    if (!SpeedOf(baud, &speed) || frame.dataBits != 8)
        return false;
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);
    if (frame.parity == 'E')
        t.c_cflag |= PARENB;
    else if (frame.parity == 'O')
        t.c_cflag |= PARENB | PARODD;
    if (frame.stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // TCSADRAIN: what was written goes at the old rate first.
    if (tcsetattr(fd, TCSADRAIN, &t) == 0)
        return true;
    // A pseudo-terminal drops the parity flag, and the C library then reports
    // EINVAL although the rest was taken: accept the rate if it holds.
    termios now{};
    return errno == EINVAL && frame.parity != 'N' && tcgetattr(fd, &now) == 0 &&
           cfgetospeed(&now) == speed && (now.c_cflag & CSIZE) == CS8;
}

bool Write(void* port, const uint8_t* data, uint32_t count) {
    const int fd = static_cast<PosixPort*>(port)->fd;
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, data + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        done += uint32_t(n);
    }
    return true;
}

int32_t Read(void* port, uint8_t* data, uint32_t count, uint32_t timeoutMs) {
    const int fd = static_cast<PosixPort*>(port)->fd;
    uint32_t done = 0;
    while (done < count) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(timeoutMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            break;
        const ssize_t n = read(fd, data + done, count - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return done > 0 ? int32_t(done) : -1;
        done += uint32_t(n);
    }
    return int32_t(done);
}

void DiscardInput(void* port) { tcflush(static_cast<PosixPort*>(port)->fd, TCIFLUSH); }

bool SendBreak(void* port, uint32_t durationMs) {
    const int fd = static_cast<PosixPort*>(port)->fd;
    // Linux takes the duration in milliseconds; 0 means 250-500 ms.
    return tcsendbreak(fd, int(durationMs)) == 0;
}

bool SetModemLines(void* port, bool dtr, bool rts) {
    const int fd = static_cast<PosixPort*>(port)->fd;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0)
        return false;
    lines = dtr ? (lines | TIOCM_DTR) : (lines & ~TIOCM_DTR);
    lines = rts ? (lines | TIOCM_RTS) : (lines & ~TIOCM_RTS);
    return ioctl(fd, TIOCMSET, &lines) == 0;
}

void Close(void* port) {
    auto* p = static_cast<PosixPort*>(port);
    // The flag lives with the terminal, not the descriptor: a port that
    // another process keeps open would stay barred for the next client.
    ioctl(p->fd, TIOCNXCL);
    close(p->fd);
    delete p;
}

const SerialPortOps kPosixOps = {Configure, Write, Read, DiscardInput, SendBreak, SetModemLines, Close};

} // namespace

bool OpenSerialPort(const char* name, uint32_t baud, SerialFrame frame, SerialLink* link,
                    std::string* error) {
    const int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string(name) + ": " + std::strerror(errno);
        return false;
    }
    // This process alone: a second open of the port fails with EBUSY.
    if (ioctl(fd, TIOCEXCL) != 0) {
        *error = std::string(name) + ": not a serial port (" + std::strerror(errno) + ")";
        close(fd);
        return false;
    }
    auto* port = new PosixPort{fd};
    link->ops = &kPosixOps;
    link->port = port;
    if (!SerialConfigure(*link, baud, frame)) {
        *error = std::string(name) + ": the port refuses " + std::to_string(baud) + " baud";
        CloseSerialPort(link);
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    return true;
}
