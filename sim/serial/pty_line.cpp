#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace serialsim {

namespace {
uint32_t BaudOf(speed_t speed) {
    static const struct {
        speed_t code;
        uint32_t baud;
    } kRates[] = {
        {B50, 50},         {B75, 75},         {B110, 110},       {B150, 150},
        {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},
        {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
        {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    };
    for (const auto& rate : kRates)
        if (rate.code == speed)
            return rate.baud;
    return 0;
}
} // namespace

PtyLine::PtyLine(SerialTarget& target, uint32_t latencyUs) : target_(target), clock_(latencyUs) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0)
        return;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        close(master_);
        master_ = -1;
        return;
    }
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ >= 0) {
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        cfsetispeed(&raw, B115200);
        cfsetospeed(&raw, B115200);
        tcsetattr(slave_, TCSANOW, &raw);
    }
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0)
        inotify_add_watch(watch_, path_.c_str(), IN_OPEN);
    thread_ = std::thread([this] { serve(); });
}

PtyLine::~PtyLine() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (watch_ >= 0)
        close(watch_);
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

LineStats PtyLine::stats() {
    std::lock_guard<std::mutex> hold(mutex_);
    // The host waits for the last answer too.
    LineClock copy = clock_;
    if (answeredLast_)
        copy.turnaround();
    return copy.stats();
}
void PtyLine::resetStats() {
    std::lock_guard<std::mutex> hold(mutex_);
    clock_.reset();
    answeredLast_ = false;
}

uint32_t PtyLine::clientBaud() const {
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0)
        return 0;
    return BaudOf(cfgetospeed(&t));
}

void PtyLine::serve() {
    std::vector<uint8_t> in(4096), out;
    while (!stop_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {watch_, POLLIN, 0}};
        const int ready = poll(fds, watch_ >= 0 ? 2 : 1, 20);
        if (ready <= 0)
            continue;
        std::lock_guard<std::mutex> hold(mutex_);
        // An open is queued before the client's first byte: take it first.
        if (watch_ >= 0) {
            alignas(inotify_event) char events[4096];
            ssize_t n;
            while ((n = read(watch_, events, sizeof events)) > 0) {
                for (char* p = events; p < events + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(p);
                    if (event->mask & IN_OPEN)
                        target_.portOpened();
                    p += sizeof(inotify_event) + event->len;
                }
            }
        }
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLHUP | POLLERR))
                usleep(5000);
            continue;
        }
        const ssize_t n = read(master_, in.data(), in.size());
        if (n <= 0)
            continue;
        // The client sends again after an answer: one round trip of the bridge.
        if (answeredLast_) {
            clock_.turnaround();
            answeredLast_ = false;
        }
        const uint32_t baud = clientBaud();
        out.clear();
        for (ssize_t i = 0; i < n; i++) {
            bool answered = false;
            target_.receive(in[size_t(i)], baud, clock_, out, answered);
            if (answered)
                answeredLast_ = true;
        }
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t w = write(master_, out.data() + done, out.size() - done);
            if (w <= 0)
                break;
            done += size_t(w);
        }
    }
}

} // namespace serialsim
