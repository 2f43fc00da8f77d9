// Scenario text, the default scenario, counters, trace and dump.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "mcu_signatures.h"
#include "sim_test_support.h"
#include "state_file.h"

namespace {

using kq417sim::Function;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Scenarios : public SimTest {};

TEST_F(Scenarios, DefaultServesAFirstTimeUser) {
    kq417sim::Configure(kq417sim::DefaultScenario());
    ASSERT_NE(KQ417OpenDevice(0), kKq417OpenFailed);
    EXPECT_EQ(KQ417GetVerIC(0), 0x30u);
    for (uint32_t index = 1; index < 16; ++index)
        EXPECT_EQ(KQ417OpenDevice(index), kKq417OpenFailed);
    kq417sim::TargetMemories m;
    ASSERT_TRUE(kq417sim::ReadTarget(0, m));
    EXPECT_EQ(m.flash, Bytes(16384, 0xFF));
    EXPECT_EQ(m.eeprom, Bytes(512, 0xFF));
    EXPECT_EQ(m.lowFuse, 0xE1);
    EXPECT_EQ(m.highFuse, 0x99);
    EXPECT_EQ(m.lock, 0xFF);
}

TEST_F(Scenarios, ErrorsNameTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"bridge 16", "line 1: '16' is out of range"},
        {"target atmega16", "before any 'bridge' line"},
        {"bridge 0\ntarget atmega99", "line 2: unknown target model"},
        {"bridge 0\ntarget atmega 1E95", "six-digit signature"},
        {"bridge 0\nsilent", "needs a 'target' model"},
        {"bridge 0\ntarget atmega16\nfuses low 0x1FF", "fuse value out of range"},
        {"bridge 0\ntarget atmega16\ntiming page-us", "name value pairs"},
        {"fail-from KQ417Nothing 1", "unknown function"},
        {"read-count 1", "takes 2 value"},
        {"clock fast 1", "unknown clock setting"},
        {"# comment\n\nfrobnicate 1", "line 3: unknown setting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        kq417sim::Scenario scenario;
        std::string error;
        EXPECT_FALSE(kq417sim::ParseScenario(c.first, scenario, error));
        EXPECT_NE(error.find(c.second), std::string::npos) << error;
    }
}

TEST_F(Scenarios, SettingsReachTheBridgesAndTargets) {
    const std::string flashFile =
        ::testing::TempDir() + "kq417sim_flash_" + std::to_string(getpid()) + ".bin";
    std::ofstream(flashFile, std::ios::binary) << "\x0C\x94\x2A";
    Load("clock call-us 500 delay-unit-ns 2000\n"
         "bridge 2 version 0x2F\n"
         "target atmega " MCU_SIGNATURE_NOT_IN_MORVANE_LIST " flash 8192 page 64 eeprom 256\n"
         "fuses low 0xE4 high 0xD9 lock 0xFC\n"
         "eeprom-fill 0x00\n"
         "flash-file " +
         flashFile +
         "\n"
         "bridge 3\n"
         "target at89s52\n"
         "fuses lock 0x1C\n");
    kq417sim::TargetMemories m;
    ASSERT_TRUE(kq417sim::ReadTarget(2, m));
    EXPECT_EQ(m.flash.size(), 8192u);
    EXPECT_EQ(Bytes(m.flash.begin(), m.flash.begin() + 4), (Bytes{0x0C, 0x94, 0x2A, 0xFF}));
    EXPECT_EQ(m.eeprom, Bytes(256, 0x00));
    EXPECT_EQ(m.lowFuse, 0xE4);
    EXPECT_EQ(m.lock, 0xFC);
    ASSERT_TRUE(kq417sim::ReadTarget(3, m));
    EXPECT_EQ(m.lock, 0x1C);
    EXPECT_FALSE(kq417sim::ReadTarget(0, m)) << "no bridge there";

    ASSERT_NE(KQ417OpenDevice(2), kKq417OpenFailed);
    EXPECT_EQ(KQ417GetVerIC(2), 0x2Fu);
    uint8_t delay[] = {0xAB, 0xE0, 0x20};
    uint32_t count = 3;
    const uint64_t before = kq417sim::NowNs();
    ASSERT_NE(KQ417WriteData(2, delay, &count), 0);
    EXPECT_EQ(kq417sim::NowNs() - before, 500000u + 32 * 2000u) << "call cost plus 32 delay units";
}

TEST_F(Scenarios, ExamplesParse) {
    for (const char* name :
         {"default.kqs", "two-bridges.kqs", "faults.kqs", "replug.kqs", "at89.kqs"}) {
        SCOPED_TRACE(name);
        const std::string text = ReadText(std::string(KQ417SIM_SCENARIOS) + "/" + name);
        ASSERT_FALSE(text.empty());
        kq417sim::Scenario scenario;
        std::string error;
        EXPECT_TRUE(kq417sim::ParseScenario(text, scenario, error)) << error;
    }
}

TEST_F(Scenarios, CountersTraceAndDump) {
    const std::string trace =
        ::testing::TempDir() + "kq417sim_trace_" + std::to_string(getpid()) + ".txt";
    const std::string dump =
        ::testing::TempDir() + "kq417sim_dump_" + std::to_string(getpid()) + ".txt";
    std::remove(dump.c_str());
    Programming("atmega16", kMega16, "trace " + trace + "\ndump " + dump);
    Avr({0xC0, 0x00, 0x03, 0x5A});
    SleepMs(10);

    const kq417sim::Counters counters = kq417sim::GetCounters();
    EXPECT_EQ(counters.calls, 8u);
    EXPECT_EQ(counters.of(Function::WriteData), 3u);
    EXPECT_EQ(counters.of(Function::WriteRead), 4u);
    EXPECT_EQ(counters.of(Function::StreamSPI4), 1u);
    EXPECT_EQ(counters.streamBytes, 5u + 3u + 3u + 4 * 256u);
    EXPECT_EQ(counters.samples, 4 * 32u);
    EXPECT_EQ(counters.spiBytes, 4u);
    EXPECT_EQ(counters.hostWaitNs, 210000000u);

    kq417sim::WriteExitOutputs();
    const std::string traceText = ReadText(trace);
    EXPECT_NE(traceText.find("KQ417WriteData(0, 5) -> 1"), std::string::npos);
    EXPECT_NE(traceText.find("AB 80 6A E0 20 | drive rst+clk+out rst 0 delay 32"),
              std::string::npos)
        << traceText.substr(0, 600);
    EXPECT_NE(traceText.find("atmega16: programming enable"), std::string::npos);
    EXPECT_NE(traceText.find("| out 0101 in 1010 delay 32"), std::string::npos) << "0x53 echoed";

    kq417sim::Dump parsed;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(ReadText(dump), parsed, error)) << error;
    const kq417sim::DumpTarget* target = parsed.Target(0);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->model, "atmega16");
    EXPECT_EQ(target->memories.eeprom[3], 0x5A);
    EXPECT_EQ(target->memories.flash, Bytes(16384, 0xFF));
    EXPECT_EQ(target->memories.highFuse, 0x99);
    EXPECT_EQ(parsed.Counter("calls"), 8u);
    EXPECT_EQ(parsed.Counter("KQ417WriteRead"), 4u);
    EXPECT_EQ(parsed.Counter("violations"), 0u);
}

void CountNotice(uint32_t) {}

// A scenario starts from nothing that the one before left: open bridges, their
// stream mode, a registered routine, counters, violations, unplugged bridges.
TEST_F(Scenarios, ANewScenarioKeepsNothingOfTheLast) {
    Load("bridge 0\ntarget atmega16\nbridge 1");
    ASSERT_NE(KQ417OpenDevice(0), kKq417OpenFailed);
    ASSERT_EQ(KQ417SetStream(0, 0x81), 1);
    ASSERT_EQ(KQ417SetDeviceNotify(0, nullptr, &CountNotice), 1);
    kq417sim::Unplug(1);
    uint8_t bad[3] = {0x12, 0x34, 0x20};
    uint32_t count = 3;
    EXPECT_EQ(KQ417WriteData(0, bad, &count), 0);
    ASSERT_FALSE(kq417sim::Violations().empty());

    Load("bridge 0\ntarget atmega16\nbridge 1");
    const kq417sim::Counters fresh = kq417sim::GetCounters();
    EXPECT_EQ(fresh.calls, 0u);
    EXPECT_EQ(fresh.violations, 0u);
    EXPECT_EQ(fresh.modelledNs, 0u);
    EXPECT_TRUE(kq417sim::Violations().empty());
    uint8_t spi[4] = {0xAC, 0x53, 0x00, 0x00};
    EXPECT_EQ(KQ417StreamSPI4(0, 0, 4, spi), 0) << "bridge 0 is not open";
    EXPECT_NE(KQ417OpenDevice(1), kKq417OpenFailed) << "bridge 1 is present again";
    ASSERT_NE(KQ417OpenDevice(0), kKq417OpenFailed);
    EXPECT_EQ(KQ417StreamSPI4(0, 0, 4, spi), 0) << "stream mode cleared";
    kq417sim::Unplug(1);
    EXPECT_FALSE(kq417sim::WaitForNotices(1, 50)) << "no routine registered";
}

TEST_F(Scenarios, DumpRoundTripAndIncompleteText) {
    Load("bridge 0\ntarget at89s51\nfuses lock 0x04\nbridge 5\ntarget atmega128\nflash-fill 0xA5");
    uint8_t bad[] = {0xAB, 0x01, 0x20};
    uint32_t count = 3;
    ASSERT_TRUE(kq417sim::OpenForTest(0));
    EXPECT_EQ(KQ417WriteData(0, bad, &count), 0);
    const kq417sim::Dump dump = kq417sim::CurrentDump();
    const std::string text = kq417sim::FormatDump(dump);
    kq417sim::Dump parsed;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(text, parsed, error)) << error;
    ASSERT_EQ(parsed.targets.size(), 2u);
    EXPECT_TRUE(parsed.targets[0].at89);
    EXPECT_EQ(parsed.targets[0].memories.lock, 0x04);
    EXPECT_EQ(parsed.targets[1].bridge, 5u);
    EXPECT_EQ(parsed.targets[1].memories.flash, Bytes(131072, 0xA5));
    EXPECT_EQ(parsed.targets[1].memories.extFuse, 0xFD);
    ASSERT_EQ(parsed.violations.size(), 1u);
    EXPECT_NE(parsed.violations[0].find("unknown command"), std::string::npos);
    EXPECT_FALSE(kq417sim::ParseDump(text.substr(0, text.size() / 2), parsed, error));
    EXPECT_FALSE(kq417sim::ParseDump(text.substr(0, text.size() - 4), parsed, error))
        << "no end line";
}

// A state file: each Load below stands for a process of its own, started
// after the one before has ended (WriteExitOutputs is what its exit runs).
class StateFile : public Scenarios {
  protected:
    void SetUp() override {
        Scenarios::SetUp();
        path_ = ::testing::TempDir() + "kq417sim_state_" + std::to_string(getpid()) + ".txt";
        std::remove(path_.c_str());
    }
    void TearDown() override {
        kq417sim::WriteExitOutputs(); // the process's exit then writes no state again
        std::remove(path_.c_str());
        std::remove((path_ + ".lock").c_str());
        Scenarios::TearDown();
    }
    void Start(const std::string& chips) { Load("state " + path_ + "\n" + chips); }
    std::string path_;
};

TEST_F(StateFile, ChipsAndClockCarryOverToTheNextProcess) {
    const std::string chips = "bridge 0\ntarget atmega16\nbridge 2\ntarget at89s52";
    Start(chips);
    kq417sim::TargetMemories m;
    ASSERT_TRUE(kq417sim::ReadTarget(0, m));
    m.flash[0x10] = 0x12;
    m.eeprom[511] = 0x34;
    m.lock = 0xFC;
    m.lowFuse = 0xE4;
    m.highFuse = 0xD9;
    ASSERT_TRUE(kq417sim::WriteTarget(0, m));
    kq417sim::TargetMemories at89;
    ASSERT_TRUE(kq417sim::ReadTarget(2, at89));
    at89.lock = 0x0C;
    ASSERT_TRUE(kq417sim::WriteTarget(2, at89));
    kq417sim::HostWait(1500);
    const uint64_t ended = kq417sim::NowNs();
    kq417sim::WriteExitOutputs();
    EXPECT_FALSE(std::ifstream(path_ + ".part")) << "the temporary file is renamed";

    Start(chips);
    kq417sim::TargetMemories again;
    ASSERT_TRUE(kq417sim::ReadTarget(0, again));
    EXPECT_EQ(again.flash, m.flash);
    EXPECT_EQ(again.eeprom, m.eeprom);
    EXPECT_EQ(again.lock, 0xFC);
    EXPECT_EQ(again.lowFuse, 0xE4);
    EXPECT_EQ(again.highFuse, 0xD9);
    ASSERT_TRUE(kq417sim::ReadTarget(2, again));
    EXPECT_EQ(again.lock, 0x0C);
    EXPECT_GE(kq417sim::NowNs(), ended) << "the clock goes on from where it stopped";
    EXPECT_EQ(kq417sim::GetCounters().modelledNs, 0u) << "the run's own time starts at 0";

    // A chip erase through the programming instructions is kept as well.
    ASSERT_TRUE(kq417sim::OpenForTest(0));
    g_deviceIndex = 0;
    g_mcuIndex = kMega16;
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    Avr({0xAC, 0x80, 0x00, 0x00});
    kq417sim::HostWait(20);
    kq417sim::WriteExitOutputs();
    Start(chips);
    ASSERT_TRUE(kq417sim::ReadTarget(0, again));
    EXPECT_EQ(again.flash, Bytes(16384, 0xFF));
    EXPECT_EQ(again.lock, 0xFF);
}

// One process per bridge, all on one state file: each saves only the chips it
// changed, so a process that ends later keeps what the other saved meanwhile.
TEST_F(StateFile, AProcessSavesOnlyTheChipsItChanged) {
    const std::string chips = "bridge 0\ntarget atmega16\nbridge 1\ntarget atmega16";
    Start(chips);
    kq417sim::TargetMemories mine;
    ASSERT_TRUE(kq417sim::ReadTarget(0, mine));
    mine.flash[0] = 0x00;
    ASSERT_TRUE(kq417sim::WriteTarget(0, mine));

    // Meanwhile the process of bridge 1 ends and saves its chip.
    kq417sim::Dump other = kq417sim::CurrentDump();
    other.counters.assign(1, {"clock-us", 5000000});
    other.targets[1].memories.eeprom[7] = 0x77;
    other.targets.erase(other.targets.begin());
    {
        std::ofstream out(path_, std::ios::binary);
        out << kq417sim::FormatDump(other);
    }
    kq417sim::WriteExitOutputs();

    Start(chips);
    kq417sim::TargetMemories m;
    ASSERT_TRUE(kq417sim::ReadTarget(0, m));
    EXPECT_EQ(m.flash[0], 0x00);
    ASSERT_TRUE(kq417sim::ReadTarget(1, m));
    EXPECT_EQ(m.eeprom[7], 0x77);
    EXPECT_GE(kq417sim::NowNs(), 5000000000u);
}

// With a state file, the control file's lines are the chip's history: each
// acts once, in the process that finds it first (a line written between two
// processes before the next one's first call), and what it left (a chip of
// another model, none, the bridge unplugged) stays as it left it. A control
// file replaced by another is read from its start. Each row is a process.
TEST_F(StateFile, ControlLinesActOnceAcrossProcesses) {
    const std::string control = path_ + ".control";
    std::remove(control.c_str());
    const std::string scenario = "control " + control + "\nbridge 0\ntarget atmega16";
    struct Process {
        std::string lines; // appended before it starts
        bool replace;      // the control file is a new one with these lines
        const char* model; // on bridge 0 at the first call; null: none
        int flash0;        // what its flash holds at 0
        bool present;      // the bridge there
        int write;         // then written there, -1 none
    } processes[] = {
        {"seat 0 atmega16\n", false, "atmega16", 0xFF, true, 0x12},
        {"", false, "atmega16", 0x12, true, -1},
        {"seat 0 atmega16\n", false, "atmega16", 0xFF, true, 0x34},
        {"remove 0\n", false, nullptr, 0, true, -1},
        {"", false, nullptr, 0, true, -1},
        {"seat 0 atmega328p\n", false, "atmega328p", 0xFF, true, 0x56},
        {"unplug 0\n", false, "atmega328p", 0x56, false, -1},
        {"", false, "atmega328p", 0x56, false, -1},
        {"plug 0\n", false, "atmega328p", 0x56, true, -1},
        // Longer than the place kept, other lines before it.
        {"seat 0 atmega16\nplug 0\nplug 0\nplug 0\nplug 0\nplug 0\nplug 0\nplug 0\nplug 0\n"
         "plug 0\nplug 0\n",
         true, "atmega16", 0xFF, true, -1},
        {"", false, "atmega16", 0xFF, true, -1},
    };
    int step = 0;
    for (const Process& p : processes) {
        SCOPED_TRACE(::testing::Message() << "process " << ++step << ": " << p.lines);
        std::ofstream(control, p.replace ? std::ios::trunc : std::ios::app) << p.lines;
        Start(scenario);
        const kq417sim::Dump now = kq417sim::CurrentDump();
        const kq417sim::DumpTarget* chip = now.Target(0);
        ASSERT_EQ(chip != nullptr, p.model != nullptr);
        EXPECT_EQ(KQ417GetDeviceName(0) != nullptr, p.present);
        if (chip) {
            EXPECT_EQ(chip->model, p.model);
            EXPECT_EQ(chip->memories.flash[0], p.flash0);
        }
        if (p.write >= 0) {
            kq417sim::TargetMemories m;
            ASSERT_TRUE(kq417sim::ReadTarget(0, m));
            m.flash[0] = static_cast<uint8_t>(p.write);
            ASSERT_TRUE(kq417sim::WriteTarget(0, m));
        }
        kq417sim::WriteExitOutputs();
    }
    std::remove(control.c_str());
    std::remove(kq417sim::ControlReceiptPath(control).c_str());
}

// One process per bridge on one control file: each sees the hands' seat on
// bridge 0, but only the process of bridge 0 programs that chip. The other,
// ending later, keeps what it saved.
TEST_F(StateFile, AChipSeenOnlyBeingSeatedKeepsAnotherProcessesWrite) {
    const std::string control = path_ + ".control";
    std::ofstream(control, std::ios::trunc) << "seat 0 atmega16\n";
    Start("control " + control + "\nbridge 0\ntarget atmega16\nbridge 1\ntarget atmega16");
    kq417sim::Dump other = kq417sim::CurrentDump(); // the process of bridge 0, the same lines seen
    other.targets[0].memories.flash[0] = 0x42;
    other.removed.clear();
    other.counters = {{"clock-us", 0},
                      {kq417sim::kControlBytes, 16},
                      {kq417sim::kControlSum,
                       kq417sim::ExtendControlSum(kq417sim::kControlSumStart, "seat 0 atmega16\n")},
                      {kq417sim::kControlChips, 1}};
    std::ofstream(path_, std::ios::binary) << kq417sim::FormatDump(other);
    kq417sim::WriteExitOutputs();

    Start("control " + control + "\nbridge 0\ntarget atmega16\nbridge 1\ntarget atmega16");
    kq417sim::TargetMemories m;
    ASSERT_TRUE(kq417sim::ReadTarget(0, m));
    EXPECT_EQ(m.flash[0], 0x42) << "not the fresh chip, nor the line acting again";
    std::remove(control.c_str());
    std::remove(kq417sim::ControlReceiptPath(control).c_str());
}

// A state that does not fit the scenario is reported, and the scenario's own
// chip is served in its place; the next save replaces it.
TEST_F(StateFile, AStateThatDoesNotFitIsSetAside) {
    const std::pair<const char*, const char*> cases[] = {
        {"bridge 0\ntarget atmega32", "held an atmega32, the scenario puts an atmega16"},
        {nullptr, "not a simulator dump"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        if (c.first) {
            Start(c.first);
            kq417sim::TargetMemories m;
            ASSERT_TRUE(kq417sim::ReadTarget(0, m));
            m.flash[0] = 0x00;
            ASSERT_TRUE(kq417sim::WriteTarget(0, m));
            kq417sim::WriteExitOutputs();
        } else {
            std::ofstream(path_, std::ios::binary) << "flash 12\n";
        }
        ::testing::internal::CaptureStderr();
        Start("bridge 0\ntarget atmega16");
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.second), std::string::npos) << said;
        kq417sim::TargetMemories m;
        ASSERT_TRUE(kq417sim::ReadTarget(0, m));
        EXPECT_EQ(m.flash, Bytes(16384, 0xFF));
        m.flash[1] = 0x01;
        ASSERT_TRUE(kq417sim::WriteTarget(0, m));
        kq417sim::WriteExitOutputs();
        Start("bridge 0\ntarget atmega16");
        ASSERT_TRUE(kq417sim::ReadTarget(0, m));
        EXPECT_EQ(m.flash[1], 0x01);
        std::remove(path_.c_str());
    }
}

} // namespace
