// A small form runtime over Win32: one form with command buttons, frames,
// labels and list boxes placed in twips, whose Load, Click and KeyUp events
// run the program's handlers. Controls are addressed by their names.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace formrt {

enum class ControlKind { CommandButton, Frame, Label, ListBox };

// One control as the form's design places it. Positions and sizes are twips
// (1440 to the inch), relative to the form's inner area or, for a control in
// a frame, to that frame.
struct ControlDesign {
    const char* name;
    ControlKind kind;
    const char* caption;   // for a list box: its first item, or nullptr for none
    const char* container; // the frame that holds it, or nullptr for the form
    int left, top, width, height;
    bool visible;
};

struct FormDesign {
    const char* name;
    const char* caption;
    int width, height; // inner area, twips; the form is placed where Windows places a new window
    const ControlDesign* controls;
    size_t controlCount;
};

enum class Event { Load, Click, KeyUp };

using Handler = void (*)();
// The key code (16 bits, signed) and the shift state (1 Shift, 2 Ctrl, 4 Alt).
using KeyHandler = void (*)(int16_t keyCode, int16_t shift);

// Binds an event of the form (source: the form's name) or of a control to a handler.
struct EventBinding {
    EventBinding(const char* source, Event event, Handler handler)
        : source(source), event(event), handler(handler) {}
    EventBinding(const char* source, Event event, KeyHandler keyHandler)
        : source(source), event(event), keyHandler(keyHandler) {}
    const char* source;
    Event event;
    Handler handler = nullptr;
    KeyHandler keyHandler = nullptr;
};

class Form;

class Control {
  public:
    explicit Control(const ControlDesign& design) : design_(design) {}
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const char* Name() const { return design_.name; }
    // The control's window: null until the form loads, and null again from
    // the moment the form starts to close. Safe to read on any thread.
    HWND hWnd() const { return window_.load(); }

    // Window thread only.
    void SetCaption(const std::string& caption);
    std::string Caption() const;
    // A label whose caption is wider than the design gives it grows to the
    // right until the caption fits (the label's AutoSize, for its width only).
    void FitWidthToCaption();
    void AddItem(const std::string& item); // list box
    void Clear();                          // list box

  private:
    friend class Form;
    const ControlDesign& design_;
    std::atomic<HWND> window_{nullptr};
    WNDPROC baseProc_ = nullptr;
    Handler click_ = nullptr;
    KeyHandler keyUp_ = nullptr;
    Form* form_ = nullptr;
};

class Form {
  public:
    Form(const FormDesign& design, std::vector<EventBinding> events);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // The control of that name; a name the form does not have is a run-time error.
    // The set of controls never changes, so any thread may look one up.
    Control& operator[](const char* name);
    HWND hWnd() const { return window_.load(); }
    const char* Caption() const { return design_.caption; }

    // Creates the form and its controls, raises Load, shows the form and
    // serves its events until it is closed. Returns the exit code.
    int Run();

  private:
    static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam,
                                     LPARAM lParam) noexcept;
    static LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam,
                                        LPARAM lParam) noexcept;
    bool Create();
    void CreateControl(Control& control);
    void OnCommand(WPARAM wParam, LPARAM lParam);
    // Enter on a command button that has the focus presses it.
    bool PressFocusedButton(const MSG& message);
    void Forget(); // from now on no window of the form is handed out

    const FormDesign& design_;
    std::vector<std::unique_ptr<Control>> controls_;
    Handler load_ = nullptr;
    std::atomic<HWND> window_{nullptr};
    HFONT font_ = nullptr;
    HWND focus_ = nullptr; // the control that had the focus when the form was last active
    int dpiX_ = 96, dpiY_ = 96;
};

// The program's entry: the application's title (for run-time errors) and its
// start-up form. Returns the exit code.
int RunProgram(const char* title, Form& startup);

} // namespace formrt
