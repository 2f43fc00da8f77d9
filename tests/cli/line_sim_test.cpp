// morvane-cli on a production line, on the simulated bridge: several
// operations after one identification, only what changed, chip after chip
// with serial numbers and a log, and several bridges each claimed by one
// process. The in-process runs use the modelled clock; the real program runs
// on real-time scenarios with a control file that seats and removes chips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_on_sim.h"
#include "cli_run.h"
#include "dump.h"
#include "hex_writer.h"
#include "host_wait.h"
#include "outcome.h"
#include "program_image.h"
#include "sim.h"

extern char** environ;

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

using CliResult = CliRun;

class LineCli : public CliOnSim {
  protected:
    LineCli() { checkViolations_ = false; }
    // Every run started here ends and is reaped, whatever the assertions
    // said: each is the leader of its own process group, killed whole.
    void TearDown() override {
        for (const pid_t pid : running_) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        running_.clear();
        CliOnSim::TearDown();
    }
    // Bridge 0 with a target on the modelled clock, its trace in trace.txt.
    void Attach(const std::string& lines) {
        std::string error;
        ASSERT_TRUE(kq417sim::Configure(
            "clock modelled\ntrace " + Path("trace.txt") + "\n" + lines + "\n", &error))
            << error;
    }
    std::string Trace() {
        kq417sim::WriteExitOutputs();
        return Get("trace.txt");
    }
    // ---- the real program ----
    pid_t Start(const std::string& scenario, std::vector<std::string> words,
                const std::string& name) {
        std::vector<const char*> argv = {CLI_BINARY};
        for (std::string& word : words) {
            if (!word.empty() && word[0] == '@') word = Path(word.substr(1));
        }
        for (const std::string& word : words)
            argv.push_back(word.c_str());
        argv.push_back(nullptr);
        const std::string out = Path(name + ".out"), err = Path(name + ".err");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const std::string variable = "KQ417SIM=" + Path(scenario);
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("KQ417SIM=", 0) != 0) env.push_back(*e);
        env.push_back(const_cast<char*>(variable.c_str()));
        env.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, CLI_BINARY, &files, &attributes,
                              const_cast<char**>(argv.data()), env.data()),
                  0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        if (pid > 0) running_.push_back(pid);
        return pid;
    }
    // The run's exit status, or -1 (and a failure) when a signal ended it or
    // it has not ended within a minute (it is then killed).
    int Wait(pid_t pid, int seconds = 60) {
        int wstatus = 0;
        pid_t done = 0;
        for (int k = 0; k < seconds * 100 && done == 0; ++k) {
            done = waitpid(pid, &wstatus, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
        if (done != pid) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "still running after " << seconds << " s";
            return -1;
        }
        EXPECT_TRUE(WIFEXITED(wstatus)) << "ended by a signal";
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    // Appends to the control file and waits for the simulator's receipt.
    void Control(const std::string& text) {
        const std::string path = Path("control.txt");
        std::ofstream(path, std::ios::app) << text;
        const long long end = static_cast<long long>(std::ifstream(path, std::ios::ate).tellg());
        for (int k = 0; k < 1000 && kq417sim::ReadControlReceipt(path) < end; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(kq417sim::ReadControlReceipt(path), end);
    }
    // Waits until the log holds `records` chip records (numbers taken are
    // records of their own, not counted).
    bool WaitRecords(const std::string& name, size_t records) {
        for (int k = 0; k < 1500; ++k) {
            if (Count(Get(name), "\"seconds\":") >= records) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until the file holds text.
    bool WaitFor(const std::string& name, const std::string& text) {
        for (int k = 0; k < 1500; ++k) {
            if (Get(name).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A line (dump.txt, control.txt) on bridge 0 for one chip: seated,
    // programmed, taken out, then Ctrl+C. The line's exit status.
    int LineOfOneChip(const std::vector<std::string>& words, const std::string& name,
                      const std::string& seat = "seat 0 atmega168\n") {
        Put(name + ".kqs", "dump " + Path("dump.txt") + "\ncontrol " + Path("control.txt") +
                               "\nbridge 0 version 0x30\n");
        Put("control.txt", "");
        const pid_t pid = Start(name + ".kqs", words, name);
        Control(seat);
        EXPECT_TRUE(WaitRecords(name + ".jsonl", 1)) << Get(name + ".out") << Get(name + ".err");
        Control("remove 0\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGINT);
        return Wait(pid);
    }
    kq417sim::Dump Dump() {
        kq417sim::Dump dump;
        std::string error;
        EXPECT_TRUE(kq417sim::ParseDump(Get("dump.txt"), dump, error)) << error;
        return dump;
    }
    // The processes that pid started, from /proc.
    static std::vector<pid_t> ChildrenOf(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
        std::vector<pid_t> children;
        for (pid_t child; in >> child;)
            children.push_back(child);
        return children;
    }

    std::vector<pid_t> running_;
};

const char kMega168[] = "bridge 0 version 0x30\ntarget atmega168\n";

// ---- a whole chip in one run ----

TEST_F(LineCli, OperationsRunInOrderAfterOneIdentification) {
    const std::vector<uint8_t> flash = PatternBytes(1000, 1), eeprom = PatternBytes(100, 2);
    Put("fw.hex", ImageToHex(flash.data(), 1000));
    Put("cal.bin", eeprom);
    Attach(kMega168);
    const CliResult run =
        Cli({"-m", "MEGA168", "write", "flash", "@fw.hex", "then", "write", "eeprom", "@cal.bin",
             "then", "fuses", "low=0xE2", "then", "fuses", "lock=0xFC"});
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_EQ(Count(run.out, "\n"), Count(run.out, "成功") + Count(run.out, "lock ") +
                                        Count(run.out, "low ") + Count(run.out, "high ") +
                                        Count(run.out, "ext ") + Count(run.out, "（位为 0"))
        << Text(run);
    const kq417sim::TargetMemories chip = Chip();
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), chip.flash.begin()));
    EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), chip.eeprom.begin()));
    EXPECT_EQ(chip.lowFuse, 0xE2);
    EXPECT_EQ(chip.lock, 0xFC);
    EXPECT_EQ(Count(Trace(), "programming enable\n"), 1u) << "one identification";
}

TEST_F(LineCli, TheFirstFailureEndsTheRunWithItsStatus) {
    const std::vector<uint8_t> flash = PatternBytes(600, 1);
    Put("fw.bin", flash);
    Attach(kMega168);
    const CliResult run = Cli({"write", "flash", "@fw.bin", "then", "write", "eeprom",
                               "@missing.bin", "then", "fuses", "lock=0xFC"});
    EXPECT_EQ(run.status, kExitFile) << Text(run);
    EXPECT_EQ(Chip().lock, 0xFF) << "the lock byte after the failure is not written";
    EXPECT_EQ(Chip().flash[599], flash[599]) << "the operation before it was";

    const CliResult usage = Cli({"write", "flash", "@fw.bin", "then"});
    EXPECT_EQ(usage.status, kExitUsage) << Text(usage);
    const CliResult unknown = Cli({"write", "flash", "@fw.bin", "then", "dance"});
    EXPECT_EQ(unknown.status, kExitUsage) << Text(unknown);
}

// ---- only what changed ----

TEST_F(LineCli, AFlashThatHoldsTheImageIsNotErased) {
    const std::vector<uint8_t> flash = PatternBytes(5000, 3);
    Put("fw.bin", flash);
    Attach(kMega168);
    const CliResult first = Cli({"write", "flash", "@fw.bin"});
    ASSERT_EQ(first.status, kExitOk) << Text(first);
    EXPECT_EQ(Count(Trace(), "chip erase"), 1u);
    const CliResult again = Cli({"write", "flash", "@fw.bin"});
    ASSERT_EQ(again.status, kExitOk) << Text(again);
    EXPECT_NE(again.out.find("未写入"), std::string::npos) << Text(again);
    EXPECT_EQ(Count(Trace(), "chip erase"), 1u) << "no second erase";
    const CliResult forced = Cli({"--rewrite", "write", "flash", "@fw.bin"});
    ASSERT_EQ(forced.status, kExitOk) << Text(forced);
    EXPECT_EQ(Count(Trace(), "chip erase"), 2u) << "--rewrite erases";
}

TEST_F(LineCli, OnlyTheDifferingEepromBytesAreWritten) {
    for (const char* model : {"atmega16", "atmega168"}) {
        SCOPED_TRACE(model);
        std::vector<uint8_t> eeprom = PatternBytes(512, 4);
        Attach(std::string("bridge 0\ntarget ") + model + "\n");
        kq417sim::TargetMemories chip = Chip();
        chip.eeprom = eeprom;
        ASSERT_TRUE(kq417sim::WriteTarget(0, chip));
        for (uint32_t a : {3u, 4u, 300u, 511u})
            eeprom[a] ^= 0x80;
        Put("cal.bin", eeprom);
        const CliResult run = Cli({"write", "eeprom", "@cal.bin"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_EQ(Chip().eeprom, eeprom);
        EXPECT_EQ(kq417sim::GetCounters().eepromWrites, 4u);
        EXPECT_TRUE(kq417sim::Violations().empty());
    }
}

// ---- chip after chip ----

// Chips seated and taken out through the control file: each gets its serial
// number (big-endian, two bytes at 0x10) and its line and record; a chip of
// another model (named by its signature) and a locked chip (its lock bits
// refuse the EEPROM write) fail without ending the run; Ctrl+C ends
// it with the summary and the last failure's status.
TEST_F(LineCli, ChipAfterChipWithSerialNumbersAndALog) {
    const std::vector<uint8_t> eeprom = PatternBytes(64, 5);
    Put("cal.bin", eeprom);
    Put("line.kqs", "dump " + Path("dump.txt") + "\ncontrol " + Path("control.txt") +
                        "\nbridge 0 version 0x30\n");
    Put("control.txt", "");
    const pid_t pid = Start("line.kqs",
                            {"--lang", "en", "-m", "MEGA168", "--line", "--serial", "100", "--serial-address",
                             "0x10", "--serial-width", "2", "--serial-order", "be", "--log",
                             "@line.jsonl", "write", "eeprom", "@cal.bin"},
                            "line");
    const struct {
        const char* seat;
        const char* expect;
    } chips[] = {
        {"seat 0 atmega168\n", "serial 100  ok"},
        {"seat 0 atmega16\n", "MEGA16 1E 94 03  serial -  FAILED (status 2)"},
        {"seat 0 atmega168 lock 0xFC\n", "serial 101  FAILED write eeprom: locked (status 11)"},
        {"seat 0 atmega168\n", "serial 102  ok"},
    };
    size_t lines = 0;
    for (const auto& chip : chips) {
        Control(chip.seat);
        ASSERT_TRUE(WaitRecords("line.jsonl", ++lines)) << Get("line.out") << Get("line.err");
        EXPECT_NE(Get("line.out").find(chip.expect), std::string::npos) << Get("line.out");
        Control("remove 0\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), kExitLocked) << Get("line.out") << Get("line.err");
    EXPECT_NE(Get("line.out").find("bridge 0: 4 chips, 2 passed, 2 failed\n"), std::string::npos)
        << Get("line.out");
    const std::string log = Get("line.jsonl");
    EXPECT_NE(log.find("\"serial\":101,\"result\":\"locked\""), std::string::npos) << log;
    EXPECT_EQ(Count(log, "\"sha256\":\""), 3u) << "the file's hash per programmed chip";

    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(Get("dump.txt"), dump, error)) << error;
    ASSERT_EQ(dump.removed.size(), 4u);
    std::vector<uint8_t> first = eeprom;
    first[0x10] = 0;
    first[0x11] = 100;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), dump.removed[0].memories.eeprom.begin()));
    EXPECT_EQ(dump.removed[3].memories.eeprom[0x11], 102);
    EXPECT_EQ(dump.Counter("violations"), 0u);
}

// The number is read back from the chip after its last step: a later step
// that would write other bytes over it is refused (its own bytes pass, and
// the record says which write came last), and a chip whose EEPROM lost it
// (an erase after it) is not "ok".
TEST_F(LineCli, TheSerialIsReadBackAndNoStepWritesOverIt) {
    std::vector<uint8_t> other = PatternBytes(64, 9), same = other;
    other[0x10] = 0x12;
    same[0x10] = 0xE8; // 1000, least significant byte first
    same[0x11] = 0x03;
    Put("other.bin", other);
    Put("same.bin", same);
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        int status;
        const char* line;
        const char* note;
        std::vector<uint8_t> held; // EEPROM 0x10, 0x11 of the chip taken out
    };
    const Case cases[] = {
        {"a later file with other bytes (the model found at the chip)",
         {"fuses", "low=0xE2", "then", "write", "eeprom", "@other.bin"},
         kExitRefused,
         "serial 1000  FAILED write eeprom: refused (status 9)",
         "\"note\":\"would overwrite serial 1000 at 0x10..0x11\"",
         {0xE8, 0x03}},
        {"a later file with its bytes",
         {"fuses", "low=0xE2", "then", "write", "eeprom", "@same.bin"},
         kExitOk,
         "serial 1000  ok",
         "serial 1000's own bytes at 0x10..0x11, written last by this file",
         {0xE8, 0x03}},
        {"a lock byte after it: read back just before",
         {"fuses", "low=0xE2", "then", "fuses", "lock=0xFC"},
         kExitOk,
         "serial 1000  ok",
         "\"note\":\"1000 read back at 16, before the lock byte (the chip reads no more)\"",
         {0xE8, 0x03}},
        {"an erase after it",
         {"fuses", "low=0xE2", "then", "erase"},
         kExitVerify,
         "serial 1000  FAILED serial check: verify (status 7)",
         "\"note\":\"EEPROM 0x10..0x11 holds FF FF, not 1000 (E8 03)\"",
         {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Path("line.jsonl").c_str());
        std::vector<std::string> words = {"--lang", "en", "--line", "--serial", "1000", "--serial-address", "0x10",
                                          "--serial-width", "2", "--log", "@line.jsonl"};
        if (c.status != kExitRefused) words.insert(words.begin(), {"-m", "MEGA168"});
        words.insert(words.end(), c.steps.begin(), c.steps.end());
        EXPECT_EQ(LineOfOneChip(words, "line"), c.status) << Get("line.out") << Get("line.err");
        EXPECT_NE(Get("line.out").find(c.line), std::string::npos) << Get("line.out");
        const std::string log = Get("line.jsonl");
        EXPECT_NE(log.find(c.note), std::string::npos) << log;
        const kq417sim::Dump dump = Dump();
        ASSERT_EQ(dump.removed.size(), 1u);
        EXPECT_EQ(std::vector<uint8_t>(dump.removed[0].memories.eeprom.begin() + 0x10,
                                       dump.removed[0].memories.eeprom.begin() + 0x12),
                  c.held);
        if (c.status == kExitOk) {
            EXPECT_EQ(Count(log, "\"operation\":\"serial check\",\"result\":\"ok\""), 1u)
                << log;
        }
    }
}

// Serial options that cannot number a chip end the run before the first one,
// with nothing written: an address past the EEPROM, a first number the width
// does not hold or that reads as erased, and no width at all.
TEST_F(LineCli, SerialOptionsAreCheckedBeforeTheFirstChip) {
    Put("fw.bin", PatternBytes(256, 1));
    Put("cal.bin", PatternBytes(16, 2));
    Put("chip.kqs",
        "dump " + Path("dump.txt") + "\nbridge 0 version 0x30\ntarget atmega328\n");
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--serial-address", "1022"}, kExitTooLarge,
         "ATmega328: --serial-address 0x3FE with --serial-width 4 ends past the 1024-byte EEPROM"},
        {{"--serial-address", "0xFFFF"}, kExitTooLarge, "ends past the 1024-byte EEPROM"},
        {{"--serial-width", "2", "--serial", "0xFFFF"}, kExitTooLarge,
         "--serial 65535 is all 0xFF in 2 bytes"},
        {{"--serial-width", "2", "--serial", "0x10000"}, kExitTooLarge,
         "--serial 65536 does not fit 2 bytes"},
        {{"--serial-width", "0"}, kExitUsage, "--serial-width needs 1..8 bytes"},
        {{"--bridges", "0", "--serial-width", "1", "--serial", "255"}, kExitTooLarge,
         "--serial 255 is all 0xFF in 1 bytes"},
        {{"--serial-address", "0x8", "--serial-width", "2"}, kExitRefused,
         "write eeprom " + Path("cal.bin") + ": would overwrite serial 7 at 0x8..0x9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> words = {"--lang", "en", "-m", "MEGA328", "--line", "--serial", "7"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        // The number goes in before the fuse bytes; cal.bin after them would
        // write its own bytes over it.
        words.insert(words.end(), {"write", "flash", "@fw.bin", "then", "fuses", "low=0xE2",
                                   "then", "write", "eeprom", "@cal.bin"});
        std::remove(Path("dump.txt").c_str());
        const pid_t pid = Start("chip.kqs", words, "refused");
        EXPECT_EQ(Wait(pid, 10), c.status) << Get("refused.out") << Get("refused.err");
        const std::string err = Get("refused.err");
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(err.find("programming"), std::string::npos) << "nothing programmed\n" << err;
        EXPECT_EQ(Get("refused.out").find("chip 1"), std::string::npos) << Get("refused.out");
    }
    // The same check in a Chinese run: the model, the reason and the outcome in Chinese.
    const pid_t pid = Start("chip.kqs",
                            {"--lang", "zh", "-m", "MEGA328", "--line", "--serial", "7",
                             "--serial-address", "1022", "write", "eeprom", "@cal.bin"},
                            "chinese");
    EXPECT_EQ(Wait(pid, 10), kExitTooLarge) << Get("chinese.err");
    EXPECT_NE(Get("chinese.err").find("ATmega328：--serial-address 0x3FE 加上 --serial-width 4 "
                                      "超出 1024 字节的 EEPROM\n序列号设置无效\n"),
              std::string::npos)
        << Get("chinese.err");
}

// The log is the line's memory: a number is taken (its own record) before
// the chip is written, so a run killed in the middle of a chip leaves it
// taken; the same command then goes on after it and says so, and
// --serial-restart starts at --serial anyway, saying numbers will repeat.
TEST_F(LineCli, TheLogIsTheLinesMemoryOfItsNumbers) {
    Put("cal.bin", PatternBytes(128, 3)); // a second of EEPROM writes on an ATmega16
    Put("chip.kqs", "bridge 0 version 0x30\ntarget atmega16\n");
    const std::vector<std::string> words = {"--lang", "en", "-m", "MEGA16", "--line", "--serial", "100",
                                            "--log", "@line.jsonl", "write", "eeprom",
                                            "@cal.bin"};
    pid_t pid = Start("chip.kqs", words, "first");
    ASSERT_TRUE(WaitFor("line.jsonl", "\"taken\":100}")) << Get("first.err");
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    running_.clear();
    EXPECT_EQ(Count(Get("line.jsonl"), "\"seconds\":"), 0u) << "killed before its chip's record";

    pid = Start("chip.kqs", words, "again");
    ASSERT_TRUE(WaitRecords("line.jsonl", 1)) << Get("again.err");
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), kExitOk) << Get("again.err");
    EXPECT_NE(Get("again.out").find("line.jsonl holds serial numbers up to 100: continuing at 101 "
                                    "(--serial-restart starts at 100)\n"),
              std::string::npos)
        << Get("again.out");
    EXPECT_NE(Get("again.out").find("serial 101  ok"), std::string::npos) << Get("again.out");

    std::vector<std::string> restart = words;
    restart.insert(restart.begin() + 7, "--serial-restart");
    pid = Start("chip.kqs", restart, "restart");
    ASSERT_TRUE(WaitRecords("line.jsonl", 2)) << Get("restart.err");
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), kExitOk) << Get("restart.err");
    EXPECT_NE(Get("restart.out").find("holds serial numbers up to 101; --serial-restart starts "
                                      "at 100: numbers will repeat\n"),
              std::string::npos)
        << Get("restart.out");
    EXPECT_NE(Get("restart.out").find("serial 100  ok"), std::string::npos) << Get("restart.out");
    EXPECT_EQ(Count(Get("line.jsonl"), "\"taken\":"), 3u) << Get("line.jsonl");

    // On several bridges each child goes on in its own numbers (100 + k, step 2).
    Put("two.kqs", "claims on\nbridge 0 version 0x30\ntarget atmega16\n"
                   "bridge 1 version 0x30\ntarget atmega16\n");
    std::vector<std::string> both = words;
    both.insert(both.begin() + 4, {"--bridges", "0,1"});
    pid = Start("two.kqs", both, "both");
    ASSERT_TRUE(WaitRecords("line.jsonl", 4)) << Get("both.out") << Get("both.err");
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), kExitOk) << Get("both.err");
    for (const char* line : {"bridge 0: ", "bridge 1: "})
        EXPECT_NE(Get("both.out").find(std::string(line) + Path("line.jsonl") +
                                       " holds serial numbers up to 101: continuing at 10"),
                  std::string::npos)
            << Get("both.out");
    EXPECT_NE(Get("both.out").find("serial 102  ok"), std::string::npos) << Get("both.out");
    EXPECT_NE(Get("both.out").find("serial 103  ok"), std::string::npos) << Get("both.out");
}

// A chip taken out and another seated within one identification poll is
// seen: the fresh chip does not hold what the finished one was given (its
// serial number; without one, its first flash page), and it is programmed.
TEST_F(LineCli, AQuickSwapIsSeen) {
    const std::vector<uint8_t> flash = PatternBytes(256, 4);
    Put("fw.bin", flash);
    Put("cal.bin", PatternBytes(16, 5));
    struct Case {
        const char* name;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"by its serial number",
         {"--lang", "en", "-m", "MEGA168", "--line", "--serial", "100", "--serial-address", "0x20", "--log",
          "@line.jsonl", "write", "eeprom", "@cal.bin"}},
        {"by its first flash page",
         {"--lang", "en", "-m", "MEGA168", "--line", "--log", "@line.jsonl", "write", "flash", "@fw.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Path("line.jsonl").c_str());
        Put("line.kqs", "dump " + Path("dump.txt") + "\ncontrol " + Path("control.txt") +
                            "\nbridge 0 version 0x30\n");
        Put("control.txt", "");
        const pid_t pid = Start("line.kqs", c.words, "line");
        Control("seat 0 atmega168\n");
        ASSERT_TRUE(WaitRecords("line.jsonl", 1)) << Get("line.out") << Get("line.err");
        Control("remove 0\nseat 0 atmega168\n"); // in one look of the simulator
        ASSERT_TRUE(WaitRecords("line.jsonl", 2)) << Get("line.out") << Get("line.err");
        Control("remove 0\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGINT);
        EXPECT_EQ(Wait(pid), kExitOk) << Get("line.out") << Get("line.err");
        EXPECT_NE(Get("line.out").find("bridge 0: 2 chips, 2 passed, 0 failed\n"),
                  std::string::npos)
            << Get("line.out");
        EXPECT_EQ(Get("line.jsonl").find("previous_serial"), std::string::npos)
            << "fresh chips hold no number";
        const kq417sim::Dump dump = Dump();
        ASSERT_EQ(dump.removed.size(), 2u);
        const kq417sim::TargetMemories& second = dump.removed[1].memories;
        if (c.words[5] == "--serial") {
            EXPECT_EQ(second.eeprom[0x20], 101);
        } else {
            EXPECT_TRUE(std::equal(flash.begin(), flash.end(), second.flash.begin()))
                << Get("line.jsonl");
        }
    }
}

// A chip that holds a number already (777 at the serial's address): its
// record names it, and --serial-new-only refuses the chip before anything
// is written.
TEST_F(LineCli, AChipThatHoldsANumberAlready) {
    std::vector<uint8_t> old(64, 0xFF);
    old[0x10] = 0x09; // 777, least significant byte first
    old[0x11] = 0x03;
    Put("old.bin", old);
    Put("fw.bin", PatternBytes(256, 6));
    Put("chip.kqs", "dump " + Path("dump.txt") + "\nbridge 0 version 0x30\ntarget atmega168\n"
                    "eeprom-file " + Path("old.bin") + "\n");
    struct Case {
        bool newOnly;
        int status;
        const char* line;
        const char* note;
        uint8_t low, flash; // EEPROM 0x10 and flash 0 of the chip at the end
    };
    for (const Case& c : {Case{false, kExitOk, "serial 1000  ok", "\"1000 at 16, over serial 777\"",
                               0xE8, PatternBytes(256, 6)[0]},
                          Case{true, kExitRefused, "serial 1000  FAILED serial: refused (status 9)",
                               "\"holds serial 777 already\"", 0x09, 0xFF}}) {
        SCOPED_TRACE(c.newOnly ? "--serial-new-only" : "plain");
        std::remove(Path("line.jsonl").c_str());
        std::vector<std::string> words = {"--lang", "en", "-m", "MEGA168", "--line", "--serial", "1000",
                                          "--serial-address", "0x10", "--serial-width", "2",
                                          "--log", "@line.jsonl", "write", "flash", "@fw.bin"};
        if (c.newOnly) words.insert(words.begin() + 5, "--serial-new-only");
        const pid_t pid = Start("chip.kqs", words, "line");
        ASSERT_TRUE(WaitRecords("line.jsonl", 1)) << Get("line.out") << Get("line.err");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, SIGINT);
        EXPECT_EQ(Wait(pid), c.status) << Get("line.out") << Get("line.err");
        EXPECT_NE(Get("line.out").find(c.line), std::string::npos) << Get("line.out");
        const std::string log = Get("line.jsonl");
        EXPECT_NE(log.find("\"serial\":1000,\"previous_serial\":777,"), std::string::npos) << log;
        EXPECT_NE(log.find(c.note), std::string::npos) << log;
        const kq417sim::Dump dump = Dump();
        ASSERT_NE(dump.Target(0), nullptr);
        EXPECT_EQ(dump.Target(0)->memories.eeprom[0x10], c.low);
        EXPECT_EQ(dump.Target(0)->memories.flash[0], c.flash);
    }
}

// ---- several bridges ----

TEST_F(LineCli, ABridgeServesOneRunAtATime) {
    const std::vector<uint8_t> eeprom = PatternBytes(512, 6);
    Put("cal.bin", eeprom);
    Put("claim.kqs", "claims on\nbridge 0 version 0x30\ntarget atmega16\n");
    const pid_t first = Start("claim.kqs", {"write", "eeprom", "@cal.bin"}, "first");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const pid_t second = Start("claim.kqs", {"-d", "0", "identify"}, "second");
    EXPECT_EQ(Wait(second), kExitBridgeHeld) << Get("second.err");
    EXPECT_NE(Get("second.err").find("KQ417设备正被其他程序使用"), std::string::npos)
        << "held, not absent: " << Get("second.err");
    EXPECT_EQ(Wait(first), kExitOk) << Get("first.err");
    const pid_t third = Start("claim.kqs", {"identify"}, "third");
    EXPECT_EQ(Wait(third), kExitOk) << "free again: " << Get("third.err");
}

// The exit status is the worst child's wherever its bridge stands.
TEST_F(LineCli, EveryBridgeGetsTheJobAndTheWorstStatusEnds) {
    const std::vector<uint8_t> flash = PatternBytes(3000, 7);
    Put("fw.bin", flash);
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE("the other model on bridge " + std::to_string(failing));
        std::string scenario = "claims on\n";
        for (int k = 0; k < 3; ++k)
            scenario += "bridge " + std::to_string(k) + "\ntarget " +
                        (k == failing ? "atmega16" : "atmega168") + "\n";
        Put("three.kqs", scenario + "bridge 3 absent\n");
        const pid_t pid = Start(
            "three.kqs", {"--lang", "en", "-m", "MEGA168", "--bridges", "all", "write", "flash", "@fw.bin"}, "all");
        EXPECT_EQ(Wait(pid), kExitIdentify) << Get("all.out") << Get("all.err");
        const std::string out = Get("all.out");
        for (int k = 0; k < 3; ++k)
            EXPECT_NE(out.find("bridge " + std::to_string(k) +
                               (k == failing ? ": identify (status 2)" : ": ok")),
                      std::string::npos)
                << out;
        EXPECT_EQ(out.find("bridge 3"), std::string::npos) << out;
    }
}

// A child ended by a signal reads as killed, never "ok", and its status
// (transfer) is the parent's.
TEST_F(LineCli, AChildKilledByASignalIsNotOk) {
    Put("cal.bin", PatternBytes(16, 8));
    Put("two.kqs", "claims on\nbridge 0 version 0x30\nbridge 1 version 0x30\n");
    const pid_t pid = Start("two.kqs",
                            {"--lang", "en", "-m", "MEGA168", "--bridges", "0,1", "--line", "write", "eeprom",
                             "@cal.bin"},
                            "two");
    std::vector<pid_t> children;
    for (int k = 0; k < 500 && children.size() < 2; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        children = ChildrenOf(pid);
    }
    ASSERT_EQ(children.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(children[0], SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), kExitTransfer) << Get("two.out") << Get("two.err");
    const std::string out = Get("two.out");
    EXPECT_NE(out.find("bridge 0: killed by signal 9 (status 6)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("bridge 0: ok"), std::string::npos) << out;
    EXPECT_NE(out.find("bridge 1: ok\n"), std::string::npos) << out;
}

// kill -9 of the parent ends its children: their bridges are free again,
// where a held bridge is named as held.
TEST_F(LineCli, ChildrenDieWithTheirParent) {
    Put("cal.bin", PatternBytes(16, 8));
    Put("two.kqs", "claims on\nbridge 0 version 0x30\ntarget atmega168\n"
                   "bridge 1 version 0x30\ntarget atmega168\n");
    const pid_t pid = Start("two.kqs",
                            {"-m", "MEGA168", "--bridges", "0,1", "--line", "--serial", "1",
                             "--log", "@both.jsonl", "write", "eeprom", "@cal.bin"},
                            "two");
    ASSERT_TRUE(WaitRecords("both.jsonl", 2)) << Get("two.out") << Get("two.err");
    EXPECT_EQ(Wait(Start("two.kqs", {"-d", "1", "identify"}, "held"), 10), kExitBridgeHeld)
        << Get("held.err");
    kill(pid, SIGKILL); // the parent alone
    waitpid(pid, nullptr, 0);
    running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
    bool gone = false;
    for (int k = 0; k < 500 && !gone; ++k) {
        gone = kill(-pid, 0) != 0; // no process left in the run's group
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "a child outlived its parent";
    if (!gone) kill(-pid, SIGKILL);
    for (const char* bridge : {"0", "1"})
        EXPECT_EQ(Wait(Start("two.kqs", {"-d", bridge, "identify"}, "free"), 10), kExitOk)
            << bridge << ": " << Get("free.err");
}

} // namespace

namespace {

// Ctrl+C at the parent reaches every bridge's line: each ends with its
// summary, and the parent with a line per bridge.
TEST_F(LineCli, CtrlCEndsTheLinesOfEveryBridge) {
    Put("cal.bin", PatternBytes(16, 8));
    Put("control.txt", "");
    Put("two.kqs", "claims on\ncontrol " + Path("control.txt") +
                       "\nbridge 0 version 0x30\nbridge 1 version 0x30\n");
    const pid_t pid = Start("two.kqs",
                            {"--lang", "en", "-m", "MEGA168", "--bridges", "0,1", "--line", "--serial", "5",
                             "--log", "@both.jsonl", "write", "eeprom", "@cal.bin"},
                            "two");
    Control("seat 0 atmega168\nseat 1 atmega168\n");
    ASSERT_TRUE(WaitRecords("both.jsonl", 2)) << Get("two.out") << Get("two.err");
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), kExitOk) << Get("two.out") << Get("two.err");
    const std::string out = Get("two.out");
    for (const char* line :
         {"bridge 0: 1 chips, 1 passed, 0 failed\n", "bridge 1: 1 chips, 1 passed, 0 failed\n",
          "bridge 0: ok\n", "bridge 1: ok\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    const std::string log = Get("both.jsonl");
    EXPECT_NE(log.find("\"bridge\":0,\"chip\":1,\"model\":\"MEGA168\",\"signature\":\"1E9406\","
                       "\"serial\":5,"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"bridge\":1,\"chip\":1,\"model\":\"MEGA168\",\"signature\":\"1E9406\","
                       "\"serial\":6,"),
              std::string::npos)
        << "interleaved numbers\n"
        << log;
}

} // namespace

#include "bridge_open.h"
#include "chip_contents.h"
#include "commands.h"
#include "mcu_catalogue_more.h"
#include "console.h"

namespace {

// What a program file holds, in its order: flash, EEPROM, the fuse bytes
// through the guard, the lock byte last; a fuse value the guard refuses is
// refused before the memories are changed.
TEST_F(LineCli, ProgramWritesEveryMemoryTheLockByteLast) {
    struct Case {
        const char* name;
        uint8_t high;
        bool force;
        int status;
    };
    for (const Case& c :
         {Case{"plain", 0xDE, false, kExitOk}, Case{"RSTDISBL refused", 0x5F, false, kExitRefused},
          Case{"RSTDISBL forced", 0x5F, true, kExitOk}}) {
        SCOPED_TRACE(c.name);
        Attach(kMega168);
        uint32_t version = 0;
        ASSERT_TRUE(OpenBridge(0, &version));
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        Console console({out, err, false}, true);
        const std::atomic<int32_t> fast{1}, stop{0};
        CommandContext context = {
            console,
            {0, McuRowOf(McuIndexOfListName("MEGA168")), &fast, &stop, console.Sink()},
            version,
            kCliAvrModels,
            kCliAvrModelCount,
            false,
            {}};
        ChipContents contents;
        contents.flash = PatternBytes(700, 1);
        contents.hasEeprom = true;
        contents.eeprom = PatternBytes(40, 2);
        contents.set[kMegaLowFuse] = contents.set[kMegaHighFuse] = contents.set[kMegaLock] = true;
        contents.value[kMegaLowFuse] = 0xE2;
        contents.value[kMegaHighFuse] = c.high;
        contents.value[kMegaLock] = 0xFC;
        CliArgs args;
        args.force = c.force;
        EXPECT_EQ(ProgramChipContents(context, args, contents), c.status);
        std::fclose(out);
        std::fclose(err);
        const kq417sim::TargetMemories chip = Chip();
        const auto erased = [](uint8_t b) { return b == 0xFF; };
        if (c.status == kExitOk) {
            EXPECT_TRUE(
                std::equal(contents.flash.begin(), contents.flash.end(), chip.flash.begin()));
            EXPECT_TRUE(
                std::equal(contents.eeprom.begin(), contents.eeprom.end(), chip.eeprom.begin()));
        } else {
            EXPECT_TRUE(std::all_of(chip.flash.begin(), chip.flash.end(), erased));
            EXPECT_TRUE(std::all_of(chip.eeprom.begin(), chip.eeprom.end(), erased));
        }
        EXPECT_EQ(chip.lock, c.status == kExitOk ? 0xFC : 0xFF);
        EXPECT_EQ(chip.highFuse, c.status == kExitOk ? c.high : 0xDF);
        const std::string trace = Trace();
        if (c.status == kExitOk) {
            EXPECT_LT(trace.find("low fuse E2"), trace.find("lock byte FC"));
        }
    }
}

TEST_F(LineCli, ProgramTakesAHexFileAsItsFlash) {
    const std::vector<uint8_t> flash = PatternBytes(900, 3);
    Put("fw.hex", ImageToHex(flash.data(), 900));
    Attach(kMega168);
    const CliResult run = Cli({"program", "@fw.hex", "then", "fuses", "low=0xE2"});
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), Chip().flash.begin()));
    EXPECT_EQ(Cli({"program", "@missing.elf"}).status, kExitFile);
    EXPECT_EQ(Cli({"program"}).status, kExitUsage);
}

} // namespace

namespace {

// avr-gcc's ELF file: its flash, its EEPROM, its fuse bytes and its lock
// byte, the lock byte last, after one identification.
TEST_F(LineCli, ProgramAnElfFileWritesEveryMemoryItHolds) {
    if (std::string(KIT_AVR_ELF).empty()) GTEST_SKIP() << "avr-gcc was not found (tools/bootstrap)";
    ASSERT_EQ(
        std::system(("cp '" + std::string(KIT_AVR_ELF) + "' '" + Path("program.elf") + "' && '" +
                     KIT_AVR_OBJCOPY + "' -O binary -R .eeprom -R .fuse -R .lock -R .signature '" +
                     Path("program.elf") + "' '" + Path("flash.bin") + "'")
                        .c_str()),
        0);
    const std::string text = Get("flash.bin");
    const std::vector<uint8_t> flash(text.begin(), text.end());
    ASSERT_FALSE(flash.empty());
    Attach("bridge 0 version 0x30\ntarget atmega88\n");
    const CliResult run = Cli({"-m", "MEGA88", "program", "@program.elf"});
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    const kq417sim::TargetMemories chip = Chip();
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), chip.flash.begin()));
    EXPECT_EQ(std::vector<uint8_t>(chip.eeprom.begin(), chip.eeprom.begin() + 5),
              (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50}));
    EXPECT_EQ(chip.lowFuse, 0xE2);
    EXPECT_EQ(chip.highFuse, 0xDD);
    EXPECT_EQ(chip.extFuse & 0x07, 0xF9 & 0x07);
    EXPECT_EQ(chip.lock & 0x3F, 0xEF & 0x3F);
    const std::string trace = Trace();
    EXPECT_EQ(Count(trace, "programming enable\n"), 1u);
    EXPECT_LT(trace.find("low fuse E2"), trace.find("lock byte"));
    EXPECT_LT(trace.rfind("EEPROM page write"), trace.find("lock byte"));

    Attach("bridge 0 version 0x30\ntarget at89s52\n");
    EXPECT_EQ(Cli({"-m", "AT89S52", "program", "@program.elf"}).status, kExitBadHex)
        << "an AVR program for an AT89S5x";
}

} // namespace

namespace {

// On a line, program FILE.elf takes the serial number between its EEPROM and
// its fuse and lock bytes: after the lock byte the chip would take no write.
TEST_F(LineCli, ALineWritesTheSerialNumberBeforeAProgramsLockByte) {
    if (std::string(KIT_AVR_ELF).empty()) GTEST_SKIP() << "avr-gcc was not found (tools/bootstrap)";
    ASSERT_EQ(std::system(
                  ("cp '" + std::string(KIT_AVR_ELF) + "' '" + Path("program.elf") + "'").c_str()),
              0);
    Put("line.kqs", "dump " + Path("dump.txt") + "\ncontrol " + Path("control.txt") +
                        "\nbridge 0 version 0x30\n");
    Put("control.txt", "");
    const pid_t pid =
        Start("line.kqs",
              {"-m", "MEGA88", "--line", "--serial", "0x0A0B", "--serial-width", "2",
               "--serial-address", "3", "--log", "@line.jsonl", "program", "@program.elf"},
              "line");
    Control("seat 0 atmega88\n");
    ASSERT_TRUE(WaitRecords("line.jsonl", 1)) << Get("line.out") << Get("line.err");
    Control("remove 0\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), kExitOk) << Get("line.out") << Get("line.err");
    const std::string log = Get("line.jsonl");
    EXPECT_LT(log.find("\"operation\":\"serial\""), log.find("\"operation\":\"program\"")) << log;
    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(Get("dump.txt"), dump, error)) << error;
    ASSERT_EQ(dump.removed.size(), 1u);
    const kq417sim::TargetMemories& chip = dump.removed[0].memories;
    EXPECT_EQ(std::vector<uint8_t>(chip.eeprom.begin(), chip.eeprom.begin() + 5),
              (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x0B, 0x0A}))
        << "the file's bytes, the number over bytes 3 and 4";
    EXPECT_EQ(chip.lock & 0x3F, 0xEF & 0x3F);
}

} // namespace

#include <functional>
#include <map>
#include <set>

namespace {

// A line of 200 chips on four bridges (a line process each, numbered as
// --bridges numbers its children, one log), with faults: a chip of another
// model, a chip pulled in the middle of its EEPROM write, a stuck EEPROM bit
// under the serial number, a chip swapped within one poll, and a line killed
// in the middle of a chip and started again with the same command. Every
// number is taken once; every chip that holds one of the line's numbers was
// logged "ok" with it, and every "ok" is on its chip (where the chip's
// process lived to write its dump); the note gives the counts.
TEST_F(LineCli, ASoakOf200ChipsOnFourBridges) {
    constexpr int kBridges = 4, kRounds = 50;
    Put("cal.bin", PatternBytes(256, 11)); // about 0.25 s of EEPROM writes
    auto scenario = [&](int k, const std::string& tag) {
        std::string text = "dump " + Path("dump" + tag + ".txt") + "\ncontrol " +
                           Path("control" + tag + ".txt") + "\nbridge " + std::to_string(k) +
                           " version 0x30\n";
        if (tag == "3") // its first chip: the serial's top bit stuck at 1
            text += "target atmega168\nstuck eeprom 0x1FF 0x80 0x80\n";
        Put("control" + tag + ".txt", "");
        Put("line" + tag + ".kqs", text);
        return "line" + tag + ".kqs";
    };
    auto words = [&](int k) {
        return std::vector<std::string>{
            "-m", "MEGA168", "-d", std::to_string(k), "--line", "--serial",
            std::to_string(1000 + k), "--serial-step", std::to_string(kBridges),
            "--serial-address", "0x1FC", "--log", "@soak.jsonl", "write", "eeprom", "@cal.bin"};
    };
    auto control = [&](const std::string& tag, const std::string& text) {
        const std::string path = Path("control" + tag + ".txt");
        std::ofstream(path, std::ios::app) << text;
        const long long end = static_cast<long long>(std::ifstream(path, std::ios::ate).tellg());
        for (int k = 0; k < 1000 && kq417sim::ReadControlReceipt(path) < end; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // Bridge k's chip records and numbers taken, in the log.
    auto chipRecords = [&](int k) {
        size_t n = 0;
        std::istringstream in(Get("soak.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (line.find("\"bridge\":" + std::to_string(k) + ",") != std::string::npos &&
                line.find("\"seconds\":") != std::string::npos)
                ++n;
        return n;
    };
    auto takenRecords = [&](int k) {
        size_t n = 0;
        std::istringstream in(Get("soak.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (line.find("\"bridge\":" + std::to_string(k) + ",") != std::string::npos &&
                line.find("\"taken\":") != std::string::npos)
                ++n;
        return n;
    };
    auto waitFor = [&](const std::function<bool()>& done) {
        for (int k = 0; k < 1500 && !done(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    pid_t pids[kBridges];
    std::string tags[kBridges];
    for (int k = 0; k < kBridges; ++k) {
        tags[k] = std::to_string(k);
        pids[k] = Start(scenario(k, tags[k]), words(k), "line" + tags[k]);
    }
    size_t expected[kBridges] = {};
    int seated = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kBridges; ++k) {
            const std::string b = std::to_string(k);
            if (k == 3 && round == 0) {
                ++seated; // the stuck chip, there from the start
            } else if (k == 0 && round == 20) {
                control(tags[k], "remove 0\nseat 0 atmega168\n"); // within one poll
                ++seated;
            } else if (k == 1 && round == 5) {
                control(tags[k], "seat 1 atmega16\n");
                ++seated;
            } else if (k == 2 && round == 10) {
                const size_t taken = takenRecords(2);
                control(tags[k], "seat 2 atmega168\n");
                ASSERT_TRUE(waitFor([&] { return takenRecords(2) > taken; }));
                control(tags[k], "remove 2\n"); // in the middle of its EEPROM write
                ++seated;
            } else if (k == 3 && round == 30) {
                const size_t taken = takenRecords(3);
                control(tags[k], "seat 3 atmega168\n");
                ASSERT_TRUE(waitFor([&] { return takenRecords(3) > taken; }));
                kill(-pids[k], SIGKILL);
                waitpid(pids[k], nullptr, 0);
                running_.erase(std::remove(running_.begin(), running_.end(), pids[k]),
                               running_.end());
                ++seated;
                // The same command again, on the bridge's next chip.
                tags[k] = "3b";
                pids[k] = Start(scenario(k, tags[k]), words(k), "line" + tags[k]);
                control(tags[k], "seat 3 atmega168\n");
                ++seated;
            } else {
                control(tags[k], "seat " + b + " atmega168\n");
                ++seated;
            }
            ++expected[k];
        }
        for (int k = 0; k < kBridges; ++k)
            ASSERT_TRUE(waitFor([&] { return chipRecords(k) >= expected[k]; }))
                << "round " << round << " bridge " << k << "\n"
                << Get("line" + tags[k] + ".out") << Get("line" + tags[k] + ".err");
        for (int k = 0; k < kBridges; ++k)
            if (!(k == 0 && round == 19) && !(k == 2 && round == 10))
                control(tags[k], "remove " + std::to_string(k) + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    for (int k = 0; k < kBridges; ++k)
        kill(pids[k], SIGINT);
    for (int k = 0; k < kBridges; ++k)
        EXPECT_GE(Wait(pids[k]), 0) << Get("line" + tags[k] + ".err");

    // The log: numbers taken, chip records and their results.
    std::set<uint64_t> taken, ok;
    std::map<uint64_t, int> recorded; // number: its chip's status
    size_t chips = 0, failed = 0;
    std::istringstream in(Get("soak.jsonl"));
    for (std::string line; std::getline(in, line);) {
        uint64_t number = 0;
        const size_t t = line.find("\"taken\":");
        if (t != std::string::npos) {
            number = std::stoull(line.substr(t + 8));
            EXPECT_TRUE(taken.insert(number).second) << number << " taken twice";
            continue;
        }
        ++chips;
        const bool passed = line.find("\"result\":\"ok\",\"status\":0,\"operations\"") !=
                            std::string::npos;
        failed += passed ? 0 : 1;
        const size_t s = line.find("\"serial\":");
        ASSERT_NE(s, std::string::npos) << line;
        if (line.compare(s + 9, 4, "null") == 0) continue;
        number = std::stoull(line.substr(s + 9));
        EXPECT_TRUE(recorded.emplace(number, passed ? 0 : 1).second) << number << " logged twice";
        if (passed) ok.insert(number);
    }
    size_t unrecorded = 0;
    for (uint64_t number : taken)
        unrecorded += recorded.count(number) ? 0 : 1;
    EXPECT_EQ(unrecorded, 1u) << "only the killed line's chip has no record";
    for (const auto& entry : recorded)
        EXPECT_TRUE(taken.count(entry.first)) << entry.first << " logged, never taken";

    // The chips, from the dumps of the processes that ended (not the killed one).
    std::map<uint64_t, int> onChips;
    size_t dumped = 0, blank = 0;
    for (const char* tag : {"0", "1", "2", "3b"}) {
        kq417sim::Dump dump;
        std::string error;
        ASSERT_TRUE(kq417sim::ParseDump(Get(std::string("dump") + tag + ".txt"), dump, error))
            << tag << ": " << error;
        for (const kq417sim::DumpTarget& chip : dump.removed) {
            ++dumped;
            const std::vector<uint8_t>& e = chip.memories.eeprom;
            if (e.size() < 0x200) continue; // another model: no such address
            const uint64_t value = static_cast<uint64_t>(e[0x1FC]) | e[0x1FD] << 8 |
                                   e[0x1FE] << 16 | static_cast<uint64_t>(e[0x1FF]) << 24;
            if (value == 0xFFFFFFFF) {
                ++blank;
                continue;
            }
            if (taken.count(value)) ++onChips[value];
        }
    }
    size_t verified = 0;
    for (const auto& entry : onChips) {
        EXPECT_EQ(entry.second, 1) << entry.first << " on more than one chip";
        EXPECT_TRUE(ok.count(entry.first)) << entry.first << " on a chip, not logged ok";
        verified += ok.count(entry.first);
    }
    // Every "ok" is on its chip, but those of the killed line's chips before the kill.
    size_t unseen = 0;
    for (uint64_t number : ok)
        unseen += onChips.count(number) ? 0 : 1;
    EXPECT_LE(unseen, 30u) << "more ok numbers missing from chips than the killed line had";
    for (uint64_t number : ok) {
        if (!onChips.count(number)) {
            EXPECT_EQ((number - 1000) % kBridges, 3u) << number;
        }
    }
    std::printf("soak: %d chips seated on %d bridges, %zu chip records (%zu ok, %zu failed), "
                "%zu numbers taken (%zu without a record: the killed run's chip), %zu chips in "
                "the dumps (%zu without a number), %zu ok numbers read on their chips, %zu ok "
                "numbers of the killed run's chips not in a dump\n",
                seated, kBridges, chips, ok.size(), failed, taken.size(), unrecorded, dumped, blank,
                verified, unseen);
    EXPECT_EQ(seated, 201);
    EXPECT_EQ(chips, 200u);
    EXPECT_EQ(failed, 3u) << "another model, a pulled chip, a stuck bit";
}

} // namespace
