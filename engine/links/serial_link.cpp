#include "serial_link.h"

bool SerialConfigure(SerialLink& link, uint32_t baud, SerialFrame frame) {
    if (link.ops == nullptr || !link.ops->configure(link.port, baud, frame))
        return false;
    link.baud = baud;
    link.frame = frame;
    return true;
}

bool SerialWrite(SerialLink& link, const uint8_t* data, uint32_t count) {
    return count == 0 || link.ops->write(link.port, data, count);
}

bool SerialReadExactly(SerialLink& link, uint8_t* data, uint32_t count, uint32_t timeoutMs) {
    uint32_t done = 0;
    while (done < count) {
        const int32_t n = link.ops->read(link.port, data + done, count - done, timeoutMs);
        if (n <= 0)
            return false;
        done += uint32_t(n);
    }
    return true;
}

bool SerialLowBaudBreak(SerialLink& link, bool echoed) {
    const uint32_t baud = link.baud;
    const SerialFrame frame = link.frame;
    if (!link.ops->configure(link.port, 300, frame))
        return false;
    const uint8_t zero = 0x00;
    bool ok = link.ops->write(link.port, &zero, 1);
    if (ok && echoed) {
        uint8_t echo;
        // 12 bits at 300 baud: 40 ms on the line.
        ok = link.ops->read(link.port, &echo, 1, 200) == 1;
    }
    return link.ops->configure(link.port, baud, frame) && ok;
}

void CloseSerialPort(SerialLink* link) {
    if (link->ops != nullptr && link->port != nullptr)
        link->ops->close(link->port);
    link->ops = nullptr;
    link->port = nullptr;
}
