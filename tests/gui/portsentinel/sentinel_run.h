// One run of the real PortSentinel.exe on a port bench of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port_tool_run.h"

namespace sentinel {

constexpr char kFormClass[] = "FormRtForm";

// Captions of Form1's command buttons, by which the tests find them.
extern const char* const kByHandle; // PtHandleIsKQ417
extern const char* const kByName;   // PtNameIsKQ417
extern const char* const kStart;    // beginmonitor
extern const char* const kStop;     // stopmonitor
extern const char* const kClear;    // clearshow
extern const char* const kNotify;   // notify, hidden

// Texts of the program (code page 936, like the list's items).
extern const char* const kFirstItem;
extern const char* const kHandleHeader;
extern const char* const kNameHeader;
extern const char* const kStarted;
extern const char* const kStartFailed;
extern const char* const kStopped;
extern const char* const kStopFailed;
std::string KqIn(const std::string& port);
std::string PlainIn(const std::string& port);
std::string KqOut(const std::string& port);
std::string PlainOut(const std::string& port);

using Lines = portsteps::Lines;

// The first visible top-level window of the process with the form's class.
HWND WaitForm(DWORD pid, int timeoutMs = 10000);
// A window inside `top` (at any depth) with that class and caption.
HWND FindInside(HWND top, const char* className, const char* caption);

class Run : public porttool::Run {
  public:
    // Links the scenario's ports and starts PortSentinel (BinDir's, or the
    // one at the path `exe`) with it in KQ417PTSIM.
    testing::AssertionResult Start(const std::string& scenario,
                                   const std::string& exe = "PortSentinel.exe");
    HWND Form() const { return form_; }
    HWND List() const override { return FindInside(form_, "ListBox", nullptr); }
    HWND Button(const char* caption) const { return FindInside(form_, "Button", caption); }
    // Posted, as a user's click would arrive.
    void Click(const char* caption) const;

  private:
    HWND form_ = nullptr;
};

} // namespace sentinel
