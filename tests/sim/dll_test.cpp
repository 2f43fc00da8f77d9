// KQ417DLL.dll as the Windows programs meet it, run under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "dump.h"

namespace {

std::string BinDir() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, length);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

std::string TempDir() {
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(path) + "kq417sim-" + test->name() + "-" +
                      std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\";
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a program with KQ417SIM set to `scenario` (unset when empty); its exit code.
DWORD RunProgram(const std::string& exe, const std::string& args, const std::string& scenario) {
    SetEnvironmentVariableA("KQ417SIM", scenario.empty() ? nullptr : scenario.c_str());
    std::string line = "\"" + exe + "\" " + args;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start " << exe << ": error " << GetLastError();
        return 0xFFFFFFFF;
    }
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

DWORD Probe(const std::string& command, const std::string& out, const std::string& scenario) {
    return RunProgram(BinDir() + "kq417sim_probe.exe", command + " \"" + out + "\"", scenario);
}

TEST(KQ417DLL, ExportsThePlainStandardCallNames) {
    HMODULE dll = LoadLibraryA((BinDir() + "KQ417DLL.dll").c_str());
    ASSERT_NE(dll, nullptr);
    for (const char* name :
         {"KQ417OpenDevice", "KQ417SetExclusive", "KQ417GetVerIC", "KQ417SetStream",
          "KQ417SetDeviceNotify", "KQ417GetDeviceName", "KQ417CloseDevice", "KQ417WriteData",
          "KQ417WriteRead", "KQ417StreamSPI4"})
        EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(dll, "KQ417OpenDevice@4"), nullptr);
}

TEST(KQ417DLL, DefaultScenarioWithoutKQ417SIM) {
    const std::string out = TempDir() + "scan.txt";
    ASSERT_EQ(Probe("scan", out, ""), 0u);
    const std::string text = ReadText(out);
    EXPECT_EQ(text.substr(0, text.find('\n')), "0 open 48 named");
    EXPECT_NE(text.find("1 absent\n"), std::string::npos);
    EXPECT_NE(text.find("15 absent\n"), std::string::npos);
}

TEST(KQ417DLL, ABrokenScenarioServesNoBridge) {
    const std::string dir = TempDir();
    WriteText(dir + "broken.kqs", "bridge 0\ntarget atmega99\n");
    ASSERT_EQ(Probe("scan", dir + "scan.txt", dir + "broken.kqs"), 0u);
    EXPECT_EQ(ReadText(dir + "scan.txt").substr(0, 9), "0 absent\n");
}

TEST(KQ417DLL, ScenarioFromKQ417SIMAndTheDumpAtExit) {
    const std::string dir = TempDir();
    WriteText(dir + "s.kqs", "trace " + dir + "trace.txt\ndump " + dir +
                                 "dump.txt\n"
                                 "bridge 0 version 0x31\ntarget atmega88\nbridge 4 version 0x20\n");
    ASSERT_EQ(Probe("program", dir + "out.txt", dir + "s.kqs"), 0u);
    EXPECT_EQ(ReadText(dir + "out.txt"), "identify 0 9\nerase 1\npage 1 1\neeprom 1\nreset 1\n");

    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(ReadText(dir + "dump.txt"), dump, error)) << error;
    const kq417sim::DumpTarget* target = dump.Target(0);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->model, "atmega88");
    EXPECT_EQ(std::string(target->memories.flash.begin(), target->memories.flash.begin() + 5),
              std::string("\x0C\x94\x2A\x00\xFF", 5));
    EXPECT_EQ(target->memories.eeprom[5], 0xA5);
    EXPECT_EQ(dump.Counter("violations"), 0u);
    EXPECT_EQ(dump.Counter("KQ417StreamSPI4"), 2u);
    EXPECT_NE(ReadText(dir + "trace.txt").find("atmega88: programming enable"), std::string::npos);
}

TEST(KQ417DLL, ADumpAlsoWhenTheLibraryWasNeverCalled) {
    const std::string dir = TempDir();
    WriteText(dir + "s.kqs", "dump " + dir + "dump.txt\nbridge 0\ntarget at89s51\n");
    ASSERT_EQ(Probe("nothing", dir + "out.txt", dir + "s.kqs"), 0u);
    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(ReadText(dir + "dump.txt"), dump, error)) << error;
    ASSERT_NE(dump.Target(0), nullptr);
    EXPECT_EQ(dump.Target(0)->memories.flash, std::vector<uint8_t>(4096, 0xFF));
    EXPECT_EQ(dump.Counter("calls"), 0u);
}

// A scenario's file names without a folder are taken from the scenario's own
// folder; its state file carries the chip from one process to the next.
TEST(KQ417DLL, TheStateBesideTheScenarioCarriesTheChipToTheNextProcess) {
    const std::string dir = TempDir();
    WriteText(dir + "s.kqs", "state chip.state\ndump dump.txt\nbridge 0\ntarget atmega88\n");
    ASSERT_EQ(Probe("program", dir + "out.txt", dir + "s.kqs"), 0u);
    ASSERT_EQ(Probe("nothing", dir + "out.txt", dir + "s.kqs"), 0u);
    for (const char* file : {"chip.state", "dump.txt"}) {
        SCOPED_TRACE(file);
        kq417sim::Dump dump;
        std::string error;
        ASSERT_TRUE(kq417sim::ParseDump(ReadText(dir + file), dump, error)) << error;
        ASSERT_NE(dump.Target(0), nullptr);
        const kq417sim::TargetMemories& m = dump.Target(0)->memories;
        EXPECT_EQ(std::string(m.flash.begin(), m.flash.begin() + 5),
                  std::string("\x0C\x94\x2A\x00\xFF", 5));
        EXPECT_EQ(m.eeprom[5], 0xA5);
    }
    EXPECT_EQ(GetFileAttributesA((dir + "chip.state.part").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(KQ417DLL, NoticesComeOnTheLibrarysThread) {
    const std::string dir = TempDir();
    WriteText(dir + "s.kqs", "bridge 0\nunplug after-calls 3\nplug after-calls 6\n");
    ASSERT_EQ(Probe("notify", dir + "out.txt", dir + "s.kqs"), 0u);
    EXPECT_EQ(ReadText(dir + "out.txt"),
              "setup 1\nnotices 2\ncode 0 other-thread\ncode 3 other-thread\n");
}

TEST(KQ417DLL, MorvaneDoesNotStartWithoutIt) {
    const std::string dir = TempDir();
    ASSERT_TRUE(
        CopyFileA((BinDir() + "MORVANE.exe").c_str(), (dir + "MORVANE.exe").c_str(), FALSE));
    EXPECT_EQ(RunProgram(dir + "MORVANE.exe", "", ""), static_cast<DWORD>(0xC0000135));
}

} // namespace
