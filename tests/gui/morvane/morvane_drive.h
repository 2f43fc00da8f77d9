// MORVANE under test: started on a simulator scenario with a clean settings
// key, its main window, its job's end, and what the simulator's dump shows.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump.h"
#include "winedrive.h"

namespace morvane {

// Removes HKCU\Software\Velquist, so that a run starts as a user's first.
void ClearSettings();
// A settings value of MORVANE's key, as REG_DWORD (or any type with raw bytes).
void SetSetting(const char* name, DWORD value);
void SetSettingRaw(const char* name, DWORD type, const void* data, DWORD size);
bool GetSetting(const char* name, DWORD* value);

// A fresh folder for one test's files, with Windows and Linux spellings.
struct TestFolder {
    std::string windows; // e.g. C:\users\...\Temp\morvane-<name>
    std::string File(const std::string& name) const { return windows + "\\" + name; }
};
TestFolder MakeTestFolder(const std::string& name);
bool WriteFile(const std::string& path, const std::string& bytes);

class Instance {
  public:
    // Writes the scenario (its text, plus a dump line to this instance's own
    // dump file) into the folder and starts MORVANE with the arguments, in
    // the current folder workDir (empty: the test's own).
    bool Start(const TestFolder& folder, const std::string& scenario, const std::string& args,
               const std::string& workDir = "");
    HWND Main() const { return main_; }
    DWORD Pid() const { return process_.Pid(); }
    std::string Status() const;
    std::string Title() const;
    // Waits until a job that has started is over: the download button reads
    // "下载" again and its busy controls are back. Returns its final status text.
    // After a job during which the bridge was pulled out for good, the check
    // of the device that follows its end writes "与KQ417设备失去连接" over
    // the final text: wait for that instead.
    bool WaitJobEnd(std::string* finalText, int timeoutMs = 60000);
    // Closes the window (WM_CLOSE) and waits for the exit code.
    DWORD Close(int timeoutMs = 20000);
    drive::Process& Process() { return process_; }
    // The dump the simulator wrote when MORVANE ended.
    bool ReadDump(kq417sim::Dump* dump, std::string* error = nullptr) const;
    // Posts the download command and waits for the end of the job it starts;
    // its final status text.
    std::string Download();
    // Closes the window and reads the dump: fails unless the program ended
    // with exit code 0 and the bridge saw no protocol violation.
    ::testing::AssertionResult CloseAndReadDump(kq417sim::Dump* dump);
    std::string DumpPath() const { return dumpPath_; }

  private:
    drive::Process process_;
    HWND main_ = nullptr;
    std::string dumpPath_;
};

// The flash of the dump's target 0 holds `image` from address 0 and is erased
// after it.
::testing::AssertionResult FlashHolds(const kq417sim::Dump& dump,
                                      const std::vector<uint8_t>& image);

// The status line texts with which a job ends (besides the success text).
bool IsFinalJobText(const std::string& text);

} // namespace morvane
