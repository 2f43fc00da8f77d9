#include "form.h"

#include <cstring>

#include "runtime_error.h"

namespace formrt {

namespace {

constexpr char kFormClass[] = "FormRtForm";
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr int kTwipsPerInch = 1440;
constexpr int kFontPoints = 9;

int ToPixels(int twips, int dpi) {
    return MulDiv(twips, dpi, kTwipsPerInch);
}

int16_t ShiftState() {
    int16_t shift = 0;
    if (GetKeyState(VK_SHIFT) < 0) shift |= 1;
    if (GetKeyState(VK_CONTROL) < 0) shift |= 2;
    if (GetKeyState(VK_MENU) < 0) shift |= 4;
    return shift;
}

Control* ControlOf(HWND window) {
    return reinterpret_cast<Control*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

} // namespace

void Control::SetCaption(const std::string& caption) {
    SetWindowTextA(hWnd(), caption.c_str());
}

void Control::FitWidthToCaption() {
    HWND window = hWnd();
    const std::string caption = Caption();
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)));
    SIZE extent = {};
    GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    RECT r;
    GetWindowRect(window, &r);
    if (extent.cx > r.right - r.left)
        SetWindowPos(window, nullptr, 0, 0, extent.cx, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string Control::Caption() const {
    char text[1024];
    int n = GetWindowTextA(hWnd(), text, sizeof(text));
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

void Control::AddItem(const std::string& item) {
    SendMessageA(hWnd(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

void Control::Clear() {
    SendMessageA(hWnd(), LB_RESETCONTENT, 0, 0);
}

Form::Form(const FormDesign& design, std::vector<EventBinding> events) : design_(design) {
    for (size_t i = 0; i < design.controlCount; ++i) {
        controls_.push_back(std::make_unique<Control>(design.controls[i]));
        controls_.back()->form_ = this;
    }
    for (const EventBinding& binding : events) {
        if (std::strcmp(binding.source, design.name) == 0) {
            if (binding.event == Event::Load) load_ = binding.handler;
            continue;
        }
        for (auto& control : controls_) {
            if (std::strcmp(control->Name(), binding.source) != 0) continue;
            if (binding.event == Event::Click) control->click_ = binding.handler;
            if (binding.event == Event::KeyUp) control->keyUp_ = binding.keyHandler;
        }
    }
}

Control& Form::operator[](const char* name) {
    for (auto& control : controls_)
        if (std::strcmp(control->Name(), name) == 0) return *control;
    RaiseError(kErrorNoSuchControl, name);
}

void Form::CreateControl(Control& control) {
    const ControlDesign& d = control.design_;
    HWND parent = window_.load();
    if (d.container != nullptr) parent = (*this)[d.container].hWnd();
    const char* className = "Button";
    DWORD style = WS_CHILD | (d.visible ? WS_VISIBLE : 0);
    DWORD exStyle = 0;
    const char* text = d.caption;
    switch (d.kind) {
    case ControlKind::CommandButton:
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
    case ControlKind::Frame:
        style |= BS_GROUPBOX | WS_CLIPSIBLINGS;
        exStyle = WS_EX_CONTROLPARENT; // Tab goes on into the frame's buttons
        break;
    case ControlKind::Label:
        className = "Static";
        style |= SS_LEFTNOWORDWRAP; // one line, cut at the label's right edge
        break;
    case ControlKind::ListBox:
        className = "ListBox";
        style |= WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
        exStyle = WS_EX_CLIENTEDGE;
        text = "";
        break;
    }
    HWND window =
        CreateWindowExA(exStyle, className, text, style, ToPixels(d.left, dpiX_),
                        ToPixels(d.top, dpiY_), ToPixels(d.width, dpiX_), ToPixels(d.height, dpiY_),
                        parent, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) return;
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&control));
    control.baseProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Form::ControlProc)));
    control.window_.store(window);
    if (d.kind == ControlKind::ListBox && d.caption != nullptr) control.AddItem(d.caption);
}

bool Form::Create() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = &Form::FormProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kFormClass;
    RegisterClassA(&windowClass);

    HDC screen = GetDC(nullptr);
    dpiX_ = GetDeviceCaps(screen, LOGPIXELSX);
    dpiY_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    font_ = CreateFontA(-MulDiv(kFontPoints, dpiY_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        GB2312_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, "宋体");

    RECT frame = {0, 0, ToPixels(design_.width, dpiX_), ToPixels(design_.height, dpiY_)};
    AdjustWindowRectEx(&frame, kFormStyle, FALSE, 0);
    HWND window = CreateWindowExA(0, kFormClass, design_.caption, kFormStyle, CW_USEDEFAULT,
                                  CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                  nullptr, nullptr, instance, this);
    if (window == nullptr) return false;
    window_.store(window);
    for (auto& control : controls_)
        CreateControl(*control);
    return true;
}

int Form::Run() {
    if (!Create()) return 1;
    if (load_ != nullptr) load_();
    HWND window = window_.load();
    ShowWindow(window, SW_SHOWDEFAULT);
    UpdateWindow(window);
    focus_ = GetNextDlgTabItem(window, nullptr, FALSE); // the first control of the tab order
    if (focus_ != nullptr) SetFocus(focus_);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (PressFocusedButton(message)) continue;
        // Tab and the arrow keys move between the controls, as in a dialog.
        if (IsWindow(window) && IsDialogMessageA(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}

bool Form::PressFocusedButton(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN) return false;
    bool button = false;
    for (auto& control : controls_)
        if (control->hWnd() == message.hwnd && message.hwnd != nullptr)
            button = control->design_.kind == ControlKind::CommandButton;
    if (!button) return false;
    // The button shows itself pressed and raises its Click through its parent.
    SendMessageA(message.hwnd, BM_CLICK, 0, 0);
    return true;
}

void Form::Forget() {
    for (auto& control : controls_)
        control->window_.store(nullptr);
    window_.store(nullptr);
}

void Form::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (HIWORD(wParam) != BN_CLICKED || lParam == 0) return;
    Control* control = ControlOf(reinterpret_cast<HWND>(lParam));
    if (control != nullptr && control->form_ == this && control->click_ != nullptr)
        control->click_();
}

LRESULT CALLBACK Form::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_COMMAND:
        if (form != nullptr) form->OnCommand(wParam, lParam);
        return 0;
    case WM_ACTIVATE:
        // The focus leaves with the form and comes back to the same control.
        if (form == nullptr) return DefWindowProcA(window, message, wParam, lParam);
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus != nullptr && IsChild(window, focus)) form->focus_ = focus;
        } else if (form->focus_ != nullptr && IsWindow(form->focus_)) {
            SetFocus(form->focus_);
        }
        return 0;
    case WM_DESTROY:
        // The windows still exist but are going: nobody gets them from now on.
        if (form != nullptr) form->Forget();
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK Form::ControlProc(HWND window, UINT message, WPARAM wParam,
                                   LPARAM lParam) noexcept {
    Control* control = ControlOf(window);
    switch (message) {
    case WM_KEYUP:
        if (control->keyUp_ != nullptr)
            control->keyUp_(static_cast<int16_t>(LOWORD(wParam)), ShiftState());
        break;
    case WM_COMMAND: // from a control inside a frame
        if (control->design_.kind == ControlKind::Frame) {
            control->form_->OnCommand(wParam, lParam);
            return 0;
        }
        break;
    case WM_ERASEBKGND: // a group box leaves its inside to its parent; a frame fills it
        if (control->design_.kind == ControlKind::Frame) {
            RECT inside;
            GetClientRect(window, &inside);
            FillRect(reinterpret_cast<HDC>(wParam), &inside, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        break;
    default:
        break;
    }
    return CallWindowProcA(control->baseProc_, window, message, wParam, lParam);
}

int RunProgram(const char* title, Form& startup) {
    SetApplicationTitle(title);
    return startup.Run();
}

} // namespace formrt
