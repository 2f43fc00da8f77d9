// Injected faults, plug events and the notification thread.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <mutex>
#include <thread>
#include <utility>

#include "sim_test_support.h"

namespace {

using kq417sim::Function;

int32_t WriteOne() {
    uint8_t stream[] = {0xAB, 0x82, 0x20};
    uint32_t count = 3;
    return KQ417WriteData(0, stream, &count);
}

int32_t ReadOne(uint32_t* readCount) {
    uint8_t stream[] = {0xAB, 0x00, 0x20};
    *readCount = 0;
    return KQ417WriteRead(0, 3, stream, 1, 1, readCount, stream);
}

class Faults : public SimTest {};

TEST_F(Faults, FailingCalls) {
    Load("bridge 0\nfail-call 3\nfail-from WriteRead 2");
    ASSERT_TRUE(kq417sim::OpenForTest(0));
    uint32_t count = 0;
    EXPECT_NE(WriteOne(), 0);
    EXPECT_NE(ReadOne(&count), 0);
    EXPECT_EQ(WriteOne(), 0) << "the third call";
    EXPECT_NE(WriteOne(), 0);
    EXPECT_EQ(ReadOne(&count), 0) << "second write-read";
    EXPECT_EQ(ReadOne(&count), 0) << "and every one after";
    EXPECT_NE(WriteOne(), 0);
    EXPECT_EQ(kq417sim::GetCounters().failedCalls, 3u);
    ExpectNoViolation();
}

TEST_F(Faults, ReadCountOffByScriptedAmounts) {
    Load("bridge 0\nread-count 2 -1\nread-count 3 +1");
    ASSERT_TRUE(kq417sim::OpenForTest(0));
    uint32_t count = 0;
    for (uint32_t expected : {1u, 0u, 2u, 1u}) {
        EXPECT_NE(ReadOne(&count), 0);
        EXPECT_EQ(count, expected);
    }
}

TEST_F(Faults, TargetFaults) {
    // Stops answering after the identification's seven calls.
    Programming("atmega16", kMega16, "silent after 7");
    EXPECT_EQ(AvrRead(0x30, 0x00, 0x01), 0xFF);

    // An enable answered otherwise leaves the target out of programming mode.
    Load("bridge 0\ntarget atmega16\nenable-echo 0x52");
    ASSERT_TRUE(kq417sim::OpenForTest(0));
    ASSERT_EQ(AvrHoldReset(0), 1);
    ASSERT_EQ(AvrResetPulse(0), 1);
    SleepMs(20);
    EXPECT_EQ(Avr({0xAC, 0x53, 0x00, 0x00})[2], 0x52);
    EXPECT_EQ(AvrRead(0x30, 0x00, 0x01), 0x01) << "an echo, not the signature";

    // A page write that never completes: the page reads 0xFF for good.
    Programming("atmega16", kMega16, "page-write-hangs 1");
    Avr({0x40, 0x00, 0x00, 0x12, 0x4C, 0x00, 0x00, 0x00});
    SleepMs(5);
    EXPECT_EQ(AvrRead(0x20, 0x00, 0x00), 0x12) << "page 0 completes";
    Avr({0x40, 0x00, 0x00, 0x34, 0x4C, 0x00, 0x40, 0x00});
    SleepMs(1000);
    EXPECT_EQ(AvrRead(0x20, 0x00, 0x40), 0xFF);

    // Stuck bits: the cell keeps them whatever is written.
    Programming("atmega16", kMega16,
                "stuck flash 0x0002 0x01 1\nstuck eeprom 7 0x80 0\nstuck low 0x0F 0x0F");
    Avr({0x40, 0x00, 0x01, 0x00, 0x4C, 0x00, 0x00, 0x00});
    Avr({0xC0, 0x00, 0x07, 0xFF});
    SleepMs(10);
    Avr({0xAC, 0xA0, 0x00, 0x00});
    SleepMs(5);
    EXPECT_EQ(AvrRead(0x20, 0x00, 0x01), 0x01);
    EXPECT_EQ(AvrRead(0xA0, 0x00, 0x07), 0x7F);
    EXPECT_EQ(AvrRead(0x50, 0x00, 0x00), 0x0F);
    ExpectNoViolation();
}

volatile std::sig_atomic_t g_interrupts = 0;
void CountInterrupt(int) {
    g_interrupts = g_interrupts + 1;
}

// SIGINT comes within the call in which the target reaches the point, once per
// point, and not before.
TEST_F(Faults, InterruptPointsRaiseSigintInTheirCall) {
    void (*previous)(int) = std::signal(SIGINT, CountInterrupt);
    g_interrupts = 0;
    Programming("atmega16", kMega16,
                "interrupt enable\ninterrupt page-write 2\ninterrupt eeprom-read 5\n"
                "interrupt flash-read 0x101\ninterrupt erase");
    EXPECT_EQ(g_interrupts, 1) << "the programming enable of the identification";
    const uint8_t pages[] = {0x00, 0x40, 0x80, 0xC0}; // word addresses of pages 0..3
    const int expected[] = {1, 1, 2, 2};
    for (int page = 0; page < 4; ++page) {
        Avr({0x40, 0x00, 0x00, 0x12, 0x4C, 0x00, pages[page], 0x00});
        SleepMs(5);
        EXPECT_EQ(g_interrupts, expected[page]) << "after page " << page;
    }
    for (uint8_t a : {4, 5, 5, 6})
        AvrRead(0xA0, 0x00, a);
    EXPECT_EQ(g_interrupts, 3);
    AvrRead(0x20, 0x00, 0x80); // byte 0x100
    EXPECT_EQ(g_interrupts, 3);
    AvrRead(0x28, 0x00, 0x80); // byte 0x101
    EXPECT_EQ(g_interrupts, 4);
    Avr({0xAC, 0x80, 0x00, 0x00});
    EXPECT_EQ(g_interrupts, 5);
    std::signal(SIGINT, previous);
    ExpectNoViolation();

    kq417sim::Scenario scenario;
    std::string error;
    EXPECT_FALSE(
        kq417sim::ParseScenario("bridge 0\ntarget atmega16\ninterrupt erase 1", scenario, error));
    EXPECT_NE(error.find("'interrupt erase' takes no value"), std::string::npos) << error;
}

// A pause point holds its call for that much real time, once, and raises no
// signal; the call's work is done.
TEST_F(Faults, PausePointsHoldTheirCallOnce) {
    void (*previous)(int) = std::signal(SIGINT, CountInterrupt);
    g_interrupts = 0;
    Programming("atmega16", kMega16, "pause 300 page-write 1");
    const uint8_t pages[] = {0x00, 0x40, 0x40}; // page 0, page 1, page 1 again
    const int minMs[] = {0, 300, 0};
    for (int k = 0; k < 3; ++k) {
        const auto start = std::chrono::steady_clock::now();
        Avr({0x40, 0x00, 0x00, 0x12, 0x4C, 0x00, pages[k], 0x00});
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        EXPECT_GE(ms, minMs[k]) << "write " << k;
        if (minMs[k] == 0) {
            EXPECT_LT(ms, 250) << "write " << k;
        }
        SleepMs(5);
    }
    EXPECT_EQ(AvrRead(0x20, 0x00, 0x40), 0x12) << "the held write was not done";
    EXPECT_EQ(g_interrupts, 0);
    std::signal(SIGINT, previous);
    ExpectNoViolation();

    kq417sim::Scenario scenario;
    std::string error;
    for (const char* bad : {"pause enable", "pause 0 enable", "pause 100 erase 1", "pause 100 nap"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(kq417sim::ParseScenario(std::string("bridge 0\ntarget atmega16\n") + bad,
                                             scenario, error));
        EXPECT_FALSE(error.empty());
    }
}

// What the notification routine saw, and on which thread.
std::mutex g_noticeMutex;
std::vector<std::pair<uint32_t, std::thread::id>> g_notices;

void KQ417API RecordNotice(uint32_t code) {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    g_notices.emplace_back(code, std::this_thread::get_id());
}

std::vector<uint32_t> NoticeCodes() {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    std::vector<uint32_t> codes;
    for (const auto& notice : g_notices) {
        codes.push_back(notice.first);
        EXPECT_NE(notice.second, std::this_thread::get_id())
            << "notices come on the simulator's thread";
    }
    g_notices.clear();
    return codes;
}

TEST_F(Faults, UnplugAndReplugAtScriptedCalls) {
    NoticeCodes();
    Load("bridge 0\ntarget atmega16\nunplug after-calls 2\nplug after-calls 4");
    ASSERT_NE(KQ417SetDeviceNotify(0, nullptr, RecordNotice), 0); // call 1
    ASSERT_NE(KQ417OpenDevice(0), kKq417OpenFailed);              // call 2
    EXPECT_EQ(KQ417GetDeviceName(0), nullptr);                    // 3: unplugged before it
    EXPECT_EQ(WriteOne(), 0);                                     // 4
    EXPECT_NE(KQ417GetDeviceName(0), nullptr);                    // 5: plugged in again
    EXPECT_EQ(WriteOne(), 0) << "not opened since it came back";
    EXPECT_NE(KQ417OpenDevice(0), kKq417OpenFailed);
    EXPECT_NE(WriteOne(), 0);
    ASSERT_TRUE(kq417sim::WaitForNotices(2, 2000));
    EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{0, kKq417EventArrival}));
}

// A bridge due to go after the program's last call goes while the program
// waits, and its notice comes without a further call.
TEST_F(Faults, UnplugAfterTheLastCallWhileTheProgramWaits) {
    NoticeCodes();
    Load("bridge 0\ntarget atmega16\nunplug after-calls 2");
    ASSERT_NE(KQ417SetDeviceNotify(0, nullptr, RecordNotice), 0); // call 1
    ASSERT_NE(KQ417OpenDevice(0), kKq417OpenFailed);              // call 2, the last
    ASSERT_TRUE(kq417sim::WaitForNotices(1, 2000));
    EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(KQ417GetDeviceName(0), nullptr);
}

TEST_F(Faults, UnplugAtATimeOnTheModelledClock) {
    Load("bridge 0\nunplug at-ms 50");
    EXPECT_NE(KQ417OpenDevice(0), kKq417OpenFailed);
    kq417sim::HostWait(60);
    EXPECT_EQ(KQ417GetDeviceName(0), nullptr);
}

TEST_F(Faults, ControlFileDrivesPlugging) {
    NoticeCodes();
    const std::string path =
        ::testing::TempDir() + "kq417sim_control_" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
    Load("bridge 0\ncontrol " + path);
    ASSERT_NE(KQ417SetDeviceNotify(0, nullptr, RecordNotice), 0);
    std::ofstream(path, std::ios::app) << "unplug 0\n";
    ASSERT_TRUE(kq417sim::WaitForNotices(1, 2000));
    EXPECT_EQ(KQ417GetDeviceName(0), nullptr);
    // A line counts once its newline is there.
    std::ofstream(path, std::ios::app) << "plug";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(KQ417GetDeviceName(0), nullptr);
    std::ofstream(path, std::ios::app) << " 0\n";
    ASSERT_TRUE(kq417sim::WaitForNotices(2, 2000));
    EXPECT_NE(KQ417GetDeviceName(0), nullptr);
    EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{0, kKq417EventArrival}));
}

void KQ417API SlowRecordNotice(uint32_t code) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    RecordNotice(code);
}

// The receipt counts the control file's bytes up to the last whole line, and
// only once the notices of those lines have come back from a routine that
// takes its time.
TEST_F(Faults, ControlReceiptFollowsTheDeliveredNotices) {
    NoticeCodes();
    const std::string path =
        ::testing::TempDir() + "kq417sim_receipt_" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
    std::remove(kq417sim::ControlReceiptPath(path).c_str());
    Load("bridge 0\nbridge 1 absent\ncontrol " + path);
    ASSERT_NE(KQ417SetDeviceNotify(0, nullptr, SlowRecordNotice), 0);
    struct Step {
        const char* text;
        std::vector<uint32_t> notices;
    } steps[] = {
        {"unplug 0\nplug 1\n", {0, kKq417EventArrival}},
        {"unplug 7\nplug 0", {}}, // a bridge that is not there; a line without its end
        {"\n", {kKq417EventArrival}},
    };
    std::string written;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        std::ofstream(path, std::ios::app) << step.text;
        written += step.text;
        const long long whole = static_cast<long long>(written.rfind('\n') + 1);
        long long receipt = -1;
        for (int i = 0; i < 200 && (receipt = kq417sim::ReadControlReceipt(path)) < whole; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(receipt, whole);
        EXPECT_EQ(NoticeCodes(), step.notices);
    }
    std::remove(path.c_str());
    std::remove(kq417sim::ControlReceiptPath(path).c_str());
}

TEST_F(Faults, NoticesThatCannotBeSetUp) {
    Load("bridge 0\nnotify off");
    EXPECT_EQ(KQ417SetDeviceNotify(0, nullptr, RecordNotice), 0);
}

} // namespace
