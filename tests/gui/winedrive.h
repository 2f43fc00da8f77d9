// Drives the real Windows programs from a test, the way a user would:
// start them with an exact command line, find their windows, press buttons,
// read texts and message boxes, and read the exit code. Texts are code page 936.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace drive {

// The folder of the test executable, where the programs and DLLs are built.
std::string BinDir();

// Polls until the predicate holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

class Process {
  public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process(); // ends the program if it still runs

    // Starts BinDir()\exeName with the command line `"<path>" args` (args may be
    // empty: then the line is the quoted path alone). env holds variables set
    // for the child only; a value of nullptr removes the variable.
    bool Start(const std::string& exeName, const std::string& args,
               const std::vector<std::pair<std::string, const char*>>& env = {},
               const std::string& workDir = "");
    // Exit code, or STILL_ACTIVE if it has not ended within the time.
    DWORD WaitExit(int timeoutMs = 10000);
    bool Running() const;
    void Kill();
    DWORD Pid() const { return pid_; }
    HANDLE Handle() const { return process_; }

  private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// Visible or hidden top-level windows of a process with the given class.
std::vector<HWND> TopWindows(DWORD pid, const char* className = "#32770");
// The first top-level dialog of the process that has no owner.
HWND WaitMainDialog(DWORD pid, int timeoutMs = 10000);
// A dialog owned by `owner` (a message box or a modal dialog).
HWND WaitOwnedDialog(DWORD pid, HWND owner, int timeoutMs = 10000);
HWND OwnedDialog(DWORD pid, HWND owner);

std::string Text(HWND window);
std::string ItemText(HWND dialog, int id);
bool WaitItemText(HWND dialog, int id, const std::string& text, int timeoutMs = 10000);

// Posted, so that a command that opens a modal box does not block the test.
void PostCommand(HWND dialog, int id);
void PostClose(HWND window);

// Returns true once the thread of `progressBar` (a progress bar of another
// process) has handled every message posted to any of its windows before the
// call: a bar colour is posted behind them and read back, then the default
// colour is put back the same way. A check that something did not happen
// after a posted message looks once this has returned.
bool PostedMessagesHandled(HWND progressBar, int timeoutMs = 10000);

// Real mouse input, as a user's hand gives it: the pointer moved to the
// middle of the control and `clicks` presses of the left button sent at once
// (2 make a double click). The control's window is raised first; false when
// something else is under the point even then.
bool ClickControl(HWND control, int clicks = 1);
// Real presses and releases of the left button on the middle of the control,
// each sent `atMs` milliseconds after the first step.
struct ButtonStep {
    bool down;
    int atMs;
};
bool PressControl(HWND control, const std::vector<ButtonStep>& steps);

// Real keyboard input: the control's dialog brought to the front and the
// keyboard focus put on the control (as Tab would put it), then keys pressed
// and released as a user's hand does. False when the focus did not arrive.
bool FocusControl(HWND control);
// The control of another process's thread that has the keyboard focus.
HWND FocusOf(HWND window);
// One key press (down) or release of the virtual key `vk`, at once.
bool SendKey(WORD vk, bool down);
// A press and a release.
bool TapKey(WORD vk);

// Items of a combo box or list box of another process (read as UTF-16, returned
// in code page 936, since the A messages return UTF-16 across processes under Wine).
std::vector<std::string> ComboItems(HWND combo);
std::vector<std::string> ListItems(HWND list);
int ComboSelection(HWND combo);

// One control of a dialog template, as a row of a test's table.
struct TemplateControl {
    int id; // -1: a control without an identifier of its own
    const char* className;
    int x, y, w, h;   // dialog units; h 0: not checked (a combo box's list)
    const char* text; // nullptr: not checked
    DWORD style;      // these bits set; a button's kind (the low four bits) exactly
};
// Checks the live dialog's children, in template order, against the rows:
// class, identifier, text, place and size (dialog units scaled from the client
// area of a template of templateWidth x templateHeight) and, with checkStyles,
// the style bits. A three-dimensional dialog turns an edit's WS_BORDER into a
// sunken client edge; that counts as the border. Returns the children in order.
std::vector<HWND> ExpectTemplateControls(HWND dialog, int templateWidth, int templateHeight,
                                         const TemplateControl* rows, size_t count,
                                         bool checkStyles);

std::string MessageBoxText(HWND box);
enum class Icon { None, Information, Question, Warning, Error, Unknown };
// Tells the icon of a message box by comparing its pixels with message boxes of
// each kind that the test process shows itself. Brings the box to the top.
Icon MessageBoxIcon(HWND box);
const char* IconName(Icon icon);

// The font a window's texts use, as a test creates it again: face name
// (code page 936), size in points and character set.
struct FontSpec {
    const char* face;
    int points;
    BYTE charset = DEFAULT_CHARSET;
    BYTE quality = DEFAULT_QUALITY;
};
// Creates that font for the screen, as the dialog manager does for a template's font.
HFONT CreateFontOf(const FontSpec& font);
// A 32-bit top-down device-independent bitmap of width × height pixels.
BITMAPINFO TopDownRgb32(int width, int height);

// One control whose text its own size cuts (found by class and text), listed
// by the caller. Such a control is reported by name, and not as a failure.
struct KnownCut {
    const char* className;
    const char* text;
};
// Checks every visible window inside `top`, at any depth: it lies inside its
// parent's client area, and its text (and, for a combo box, every item) fits
// the space its kind leaves for text, measured with GetTextExtentPoint32W in
// the font. Fails the test for each other cut. Returns the texts of the
// known cuts that were seen cut.
std::vector<std::string> ExpectNothingCut(HWND top, const FontSpec& font,
                                          const std::vector<KnownCut>& knownCuts = {});

// Screenshot into a PNG file (Linux path), by imagemagick: the whole screen,
// or the given window's rectangle.
bool SaveScreenshot(const std::string& linuxPath, HWND window = nullptr);

} // namespace drive
