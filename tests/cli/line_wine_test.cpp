// morvane-cli.exe on a production line under Wine: operations joined by then
// and only what changed, chip after chip on a control file until the bridge is
// lost, a bridge that a second process cannot claim, and several bridges.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dump.h"
#include "hex_writer.h"
#include "outcome.h"
#include "program_image.h"
#include "winedrive.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class LineUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        dir_ = std::string(temp) + "morvane-line-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        CreateDirectoryA(dir_.c_str(), nullptr);
    }
    // Every run started here ends, whatever the assertions said (a parent's
    // children go with it, through its job object).
    void TearDown() override {
        for (HANDLE process : running_) {
            TerminateProcess(process, 999);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
        running_.clear();
    }
    std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
    void Put(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        Put(name, std::string(bytes.begin(), bytes.end()));
    }
    kq417sim::Dump Dump() const {
        kq417sim::Dump dump;
        std::string error;
        EXPECT_TRUE(kq417sim::ParseDump(ReadAll(Path("dump.txt")), dump, error)) << error;
        return dump;
    }

    // Starts morvane-cli.exe on the scenario file `scenario`, its output in
    // NAME.out and NAME.err.
    HANDLE Start(const std::string& args, const std::string& scenario, const std::string& name) {
        SetEnvironmentVariableA("KQ417SIM", Path(scenario).c_str());
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE out = CreateFileA(Path(name + ".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE err = CreateFileA(Path(name + ".err").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process = {};
        std::string line = "\"" + drive::BinDir() + "\\morvane-cli.exe\" " + args;
        const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                            dir_.c_str(), &startup, &process);
        CloseHandle(out);
        CloseHandle(err);
        EXPECT_TRUE(started) << line;
        if (!started) return nullptr;
        CloseHandle(process.hThread);
        running_.push_back(process.hProcess);
        return process.hProcess;
    }
    DWORD Wait(HANDLE process, DWORD ms = 60000) {
        DWORD status = STILL_ACTIVE;
        if (process == nullptr) return status;
        running_.erase(std::remove(running_.begin(), running_.end(), process), running_.end());
        if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0) TerminateProcess(process, 999);
        GetExitCodeProcess(process, &status);
        CloseHandle(process);
        return status;
    }
    DWORD Run(const std::string& args, const std::string& scenarioText, const std::string& name) {
        Put(name + ".kqs", scenarioText);
        return Wait(Start(args, name + ".kqs", name));
    }
    std::string Output(const std::string& name) const {
        return "--- out\n" + ReadAll(Path(name + ".out")) + "--- err\n" +
               ReadAll(Path(name + ".err"));
    }
    // Appends to the control file; waits for the simulator's receipt.
    void Control(const std::string& text) {
        const std::string path = Path("control.txt");
        std::ofstream(path, std::ios::app | std::ios::binary) << text;
        const long long end = static_cast<long long>(std::ifstream(path, std::ios::ate).tellg());
        for (int k = 0; k < 1000 && kq417sim::ReadControlReceipt(path) < end; ++k)
            Sleep(10);
        ASSERT_GE(kq417sim::ReadControlReceipt(path), end);
    }
    // Waits until the log holds `records` chip records (numbers taken are
    // records of their own, not counted).
    bool WaitFor(const std::string& name, const std::string& text) {
        for (int k = 0; k < 1500; ++k) {
            if (ReadAll(Path(name)).find(text) != std::string::npos) return true;
            Sleep(10);
        }
        return false;
    }
    bool WaitRecords(const std::string& name, size_t records) {
        for (int k = 0; k < 1500; ++k) {
            if (Count(ReadAll(Path(name)), "\"seconds\":") >= records) return true;
            Sleep(10);
        }
        return false;
    }

    std::string dir_;
    std::vector<HANDLE> running_;
};

TEST_F(LineUnderWine, OperationsInOrderAndOnlyWhatChanged) {
    const std::vector<uint8_t> flash = PatternBytes(4000, 1), eeprom = PatternBytes(100, 2);
    Put("fw.hex", ImageToHex(flash.data(), 4000));
    Put("fw.bin", flash);
    Put("cal.bin", eeprom);
    const std::string chip = "dump " + Path("dump.txt") + "\ntrace " + Path("trace.txt") +
                             "\nbridge 0 version 0x30\ntarget atmega168\n";
    DWORD status = Run("-m MEGA168 write flash fw.hex then write eeprom cal.bin then fuses "
                       "low=0xE2 then fuses lock=0xFC",
                       chip, "whole");
    ASSERT_EQ(status, static_cast<DWORD>(kExitOk)) << Output("whole");
    kq417sim::Dump dump = Dump();
    ASSERT_NE(dump.Target(0), nullptr);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), dump.Target(0)->memories.flash.begin()));
    EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), dump.Target(0)->memories.eeprom.begin()));
    EXPECT_EQ(dump.Target(0)->memories.lowFuse, 0xE2);
    EXPECT_EQ(dump.Target(0)->memories.lock, 0xFC);
    EXPECT_EQ(Count(ReadAll(Path("trace.txt")), "programming enable\n"), 1u);

    // A chip that holds the image: nothing erased, nothing written.
    status = Run("write flash fw.bin", chip + "flash-file " + Path("fw.bin") + "\n", "again");
    ASSERT_EQ(status, static_cast<DWORD>(kExitOk)) << Output("again");
    EXPECT_NE(ReadAll(Path("again.out")).find("未写入"), std::string::npos) << Output("again");
    EXPECT_EQ(Count(ReadAll(Path("trace.txt")), "chip erase"), 0u);

    status =
        Run("write flash fw.bin then write eeprom missing.bin then fuses lock=0xFC", chip, "stops");
    EXPECT_EQ(status, static_cast<DWORD>(kExitFile)) << Output("stops");
    EXPECT_EQ(Dump().Target(0)->memories.lock, 0xFF);
}

// Two chips, the second locked (its EEPROM write is refused), then the bridge is
// pulled out: the run ends with the lost bridge's status and its summary.
TEST_F(LineUnderWine, ChipAfterChipUntilTheBridgeIsLost) {
    Put("cal.bin", PatternBytes(32, 3));
    Put("control.txt", "");
    Put("line.kqs", "dump " + Path("dump.txt") + "\ncontrol " + Path("control.txt") +
                        "\nbridge 0 version 0x30\n");
    HANDLE line = Start("--lang en -m MEGA88 --line --serial 0x10 --serial-address 40 --serial-width 1 "
                        "--log line.jsonl write eeprom cal.bin",
                        "line.kqs", "line");
    Control("seat 0 atmega88\n");
    ASSERT_TRUE(WaitRecords("line.jsonl", 1)) << Output("line");
    Control("remove 0\nseat 0 atmega88 lock 0xFC\n");
    ASSERT_TRUE(WaitRecords("line.jsonl", 2)) << Output("line");
    Control("unplug 0\n");
    EXPECT_EQ(Wait(line), static_cast<DWORD>(kExitTransfer)) << Output("line");
    const std::string out = ReadAll(Path("line.out"));
    EXPECT_NE(out.find("chip 1  bridge 0  MEGA88 1E 93 0A  serial 16  ok"), std::string::npos)
        << out;
    EXPECT_NE(out.find("serial 17  FAILED write eeprom: locked (status 11)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("bridge 0: 2 chips, 1 passed, 1 failed, the bridge was lost"),
              std::string::npos)
        << out;
    const kq417sim::Dump dump = Dump();
    ASSERT_EQ(dump.removed.size(), 1u);
    EXPECT_EQ(dump.removed[0].memories.eeprom[40], 0x10);
}

TEST_F(LineUnderWine, ABridgeIsClaimedAndSeveralRunInParallel) {
    Put("cal.bin", PatternBytes(512, 4));
    Put("claim.kqs", "claims on\nbridge 0 version 0x30\ntarget atmega16\n");
    HANDLE first = Start("write eeprom cal.bin", "claim.kqs", "first");
    Sleep(1500);
    HANDLE second = Start("-d 0 identify", "claim.kqs", "second");
    EXPECT_EQ(Wait(second), static_cast<DWORD>(kExitBridgeHeld)) << Output("second");
    EXPECT_EQ(Wait(first), static_cast<DWORD>(kExitOk)) << Output("first");

    const DWORD status = Run("-m MEGA168 --bridges all write eeprom cal.bin",
                             "claims on\nbridge 0\ntarget atmega168\nbridge 1\ntarget atmega168\n"
                             "bridge 2\ntarget atmega16\n",
                             "three");
    EXPECT_EQ(status, static_cast<DWORD>(kExitIdentify)) << Output("three");
    const std::string out = ReadAll(Path("three.out"));
    for (const char* line : {"桥接芯片 0：成功", "桥接芯片 1：成功", "桥接芯片 2：识别失败（退出码 2）"})
        EXPECT_NE(out.find(line), std::string::npos) << Output("three");
    EXPECT_EQ(Count(out, "下载成功,共下载512字节"), 2u)
        << "the children's outcomes, in the same file";
}

} // namespace

namespace {

// The serial number under Wine: a later file with other bytes is refused
// before it writes over the number, and an erase after it is seen when the
// number is read back at the end of the chip's run.
TEST_F(LineUnderWine, TheSerialIsReadBackAtTheEndOfEachChip) {
    std::vector<uint8_t> other = PatternBytes(64, 9);
    other[0x10] = 0x12;
    Put("other.bin", other);
    Put("control.txt", "");
    Put("line.kqs", "dump " + Path("dump.txt") + "\ncontrol " + Path("control.txt") +
                        "\nbridge 0 version 0x30\n");
    // With the model named, refused before the first chip; else at the chip.
    EXPECT_EQ(Run("-m MEGA168 --line --serial 1000 --serial-address 0x10 --serial-width 2 "
                  "fuses low=0xE2 then write eeprom other.bin",
                  "bridge 0 version 0x30\ntarget atmega168\n", "named"),
              static_cast<DWORD>(kExitRefused))
        << Output("named");
    HANDLE line = Start("--lang en --line --serial 1000 --serial-address 0x10 --serial-width 2 "
                        "--log line.jsonl fuses low=0xE2 then write eeprom other.bin",
                        "line.kqs", "line");
    Control("seat 0 atmega168\n");
    ASSERT_TRUE(WaitRecords("line.jsonl", 1)) << Output("line");
    Control("remove 0\nunplug 0\n");
    EXPECT_EQ(Wait(line), static_cast<DWORD>(kExitTransfer)) << Output("line");
    EXPECT_NE(ReadAll(Path("line.out")).find("serial 1000  FAILED write eeprom: refused (status 9)"),
              std::string::npos)
        << Output("line");
    const kq417sim::Dump dump = Dump();
    ASSERT_EQ(dump.removed.size(), 1u);
    EXPECT_EQ(dump.removed[0].memories.eeprom[0x10], 0xE8);
    EXPECT_EQ(dump.removed[0].memories.eeprom[0x11], 0x03);

    Put("control2.txt", "");
    Put("erase.kqs", "control " + Path("control2.txt") + "\nbridge 0 version 0x30\n");
    line = Start("--lang en -m MEGA168 --line --serial 1000 --serial-address 0x10 --serial-width 2 "
                 "--log erase.jsonl fuses low=0xE2 then erase",
                 "erase.kqs", "erase");
    std::ofstream(Path("control2.txt"), std::ios::app | std::ios::binary) << "seat 0 atmega168\n";
    ASSERT_TRUE(WaitRecords("erase.jsonl", 1)) << Output("erase");
    std::ofstream(Path("control2.txt"), std::ios::app | std::ios::binary) << "unplug 0\n";
    EXPECT_EQ(Wait(line), static_cast<DWORD>(kExitTransfer)) << Output("erase");
    EXPECT_NE(ReadAll(Path("erase.out")).find("serial 1000  FAILED serial check: verify (status 7)"),
              std::string::npos)
        << Output("erase");
}

// A run ended in the middle of a chip leaves its number taken in the log;
// the same command goes on after it, and says so.
TEST_F(LineUnderWine, AKilledRunsNumberIsNotGivenAgain) {
    Put("cal.bin", PatternBytes(128, 3));
    Put("chip.kqs", "bridge 0 version 0x30\ntarget atmega16\n");
    const std::string words =
        "--lang en -m MEGA16 --line --serial 100 --log line.jsonl write eeprom cal.bin";
    HANDLE first = Start(words, "chip.kqs", "first");
    ASSERT_TRUE(WaitFor("line.jsonl", "\"taken\":100}")) << Output("first");
    TerminateProcess(first, 9);
    Wait(first);
    EXPECT_EQ(Count(ReadAll(Path("line.jsonl")), "\"seconds\":"), 0u);

    Put("control.txt", "");
    Put("again.kqs",
        "control " + Path("control.txt") + "\nbridge 0 version 0x30\ntarget atmega16\n");
    HANDLE again = Start(words, "again.kqs", "again");
    ASSERT_TRUE(WaitRecords("line.jsonl", 1)) << Output("again");
    Control("unplug 0\n");
    EXPECT_EQ(Wait(again), static_cast<DWORD>(kExitTransfer)) << Output("again");
    const std::string out = ReadAll(Path("again.out"));
    EXPECT_NE(out.find("line.jsonl holds serial numbers up to 100: continuing at 101"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("serial 101  ok"), std::string::npos) << out;
}

// The parent of several bridges ended by force ends its children with it:
// the bridges they held (named as held meanwhile) are free again.
TEST_F(LineUnderWine, ChildrenDieWithTheirParent) {
    Put("cal.bin", PatternBytes(16, 8));
    Put("two.kqs", "claims on\nbridge 0 version 0x30\ntarget atmega168\n"
                   "bridge 1 version 0x30\ntarget atmega168\n");
    HANDLE parent = Start("-m MEGA168 --bridges 0,1 --line --log both.jsonl write eeprom cal.bin",
                          "two.kqs", "two");
    ASSERT_TRUE(WaitRecords("both.jsonl", 2)) << Output("two");
    EXPECT_EQ(Wait(Start("-d 1 identify", "two.kqs", "held")),
              static_cast<DWORD>(kExitBridgeHeld))
        << Output("held");
    TerminateProcess(parent, 9);
    Wait(parent);
    DWORD status = STILL_ACTIVE;
    for (int k = 0; k < 50 && status != kExitOk; ++k) {
        Sleep(100);
        status = Wait(Start("-d 0 identify", "two.kqs", "free"));
    }
    EXPECT_EQ(status, static_cast<DWORD>(kExitOk)) << "a child still holds bridge 0\n"
                                                   << Output("free");
    EXPECT_EQ(Wait(Start("-d 1 identify", "two.kqs", "free1")), static_cast<DWORD>(kExitOk))
        << Output("free1");
}

} // namespace
