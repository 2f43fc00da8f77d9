// One run of the real PortScout.exe on a port bench of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port_tool_run.h"

namespace scout {

// Control identifiers of dialog template 129.
enum : int {
    kByHandle = 1000,
    kList = 1001,
    kByName = 1002,
    kStart = 1003,
    kStop = 1004,
    kClear = 1005,
    kVersionLabel = 1007,
    kVersion = 1008,
};

// Texts of the program (code page 936, like the list's items).
extern const char* const kHandleHeader;
extern const char* const kNameHeader;
extern const char* const kStarted;
extern const char* const kStartFailed;
extern const char* const kStopped;
std::string KqIn(const std::string& port);
std::string PlainIn(const std::string& port);
std::string KqOut(const std::string& port);
std::string PlainOut(const std::string& port);

using Lines = portsteps::Lines;

// PortScout's exit code when it closes (Esc, the close box): what
// DialogBoxParamA returns when the quit message ends the dialog, IDOK.
constexpr DWORD kExitClosed = IDOK;

class Run : public porttool::Run {
  public:
    // Links the scenario's ports and starts PortScout with it in KQ417PTSIM.
    testing::AssertionResult Start(const std::string& scenario);
    HWND Dialog() const { return dialog_; }
    HWND List() const override { return GetDlgItem(dialog_, kList); }
    void Press(int id) const { drive::PostCommand(dialog_, id); }

  private:
    HWND dialog_ = nullptr;
};

} // namespace scout
