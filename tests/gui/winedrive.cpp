#include "winedrive.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <map>

namespace drive {

std::string BinDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/"));
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (done()) return true;
        if (static_cast<int>(GetTickCount() - start) > timeoutMs) return false;
        Sleep(20);
    }
}

Process::~Process() {
    Kill();
}

namespace {

// The environment of this process with the given changes, as a block for CreateProcess.
std::string EnvironmentBlock(const std::vector<std::pair<std::string, const char*>>& changes) {
    std::map<std::string, std::string> vars;
    char* block = GetEnvironmentStringsA();
    for (char* p = block; *p != '\0'; p += strlen(p) + 1) {
        std::string entry = p;
        size_t eq = entry.find('=', 1);
        if (eq == std::string::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsA(block);
    for (const auto& [name, value] : changes) {
        if (value == nullptr)
            vars.erase(name);
        else
            vars[name] = value;
    }
    std::string out;
    for (const auto& [name, value] : vars)
        out += name + "=" + value + '\0';
    out += '\0';
    return out;
}

} // namespace

bool Process::Start(const std::string& exeName, const std::string& args,
                    const std::vector<std::pair<std::string, const char*>>& env,
                    const std::string& workDir) {
    Kill();
    std::string path =
        exeName.find('\\') == std::string::npos && exeName.find(':') == std::string::npos
            ? BinDir() + "\\" + exeName
            : exeName;
    std::string line = "\"" + path + "\"";
    if (!args.empty()) line += " " + args;
    std::string envBlock = EnvironmentBlock(env);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(path.c_str(), &line[0], nullptr, nullptr, FALSE, 0, &envBlock[0],
                        workDir.empty() ? nullptr : workDir.c_str(), &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    return true;
}

DWORD Process::WaitExit(int timeoutMs) {
    if (process_ == nullptr) return STILL_ACTIVE;
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

bool Process::Running() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void Process::Kill() {
    if (process_ == nullptr) return;
    if (Running()) {
        TerminateProcess(process_, 255);
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
    process_ = nullptr;
    pid_ = 0;
}

namespace {

struct EnumState {
    DWORD pid;
    const char* className;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
    auto* state = reinterpret_cast<EnumState*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != state->pid) return TRUE;
    char name[64];
    GetClassNameA(window, name, sizeof(name));
    if (state->className == nullptr || strcmp(name, state->className) == 0)
        state->found.push_back(window);
    return TRUE;
}

} // namespace

std::vector<HWND> TopWindows(DWORD pid, const char* className) {
    EnumState state{pid, className, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&state));
    return state.found;
}

HWND OwnedDialog(DWORD pid, HWND owner) {
    for (HWND w : TopWindows(pid))
        if (GetWindow(w, GW_OWNER) == owner && IsWindowVisible(w)) return w;
    return nullptr;
}

HWND WaitMainDialog(DWORD pid, int timeoutMs) {
    HWND found = nullptr;
    WaitUntil([&] { return (found = OwnedDialog(pid, nullptr)) != nullptr; }, timeoutMs);
    return found;
}

HWND WaitOwnedDialog(DWORD pid, HWND owner, int timeoutMs) {
    HWND found = nullptr;
    WaitUntil([&] { return (found = OwnedDialog(pid, owner)) != nullptr; }, timeoutMs);
    return found;
}

std::string Text(HWND window) {
    char buffer[4096];
    LRESULT n = SendMessageA(window, WM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(buffer));
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string ItemText(HWND dialog, int id) {
    return Text(GetDlgItem(dialog, id));
}

bool WaitItemText(HWND dialog, int id, const std::string& text, int timeoutMs) {
    return WaitUntil([&] { return ItemText(dialog, id) == text; }, timeoutMs);
}

bool PostedMessagesHandled(HWND progressBar, int timeoutMs) {
    // Posted messages of a thread are taken in the order they were posted.
    for (COLORREF colour : {RGB(1, 2, 3), static_cast<COLORREF>(CLR_DEFAULT)}) {
        if (!PostMessageA(progressBar, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(colour)))
            return false;
        if (!WaitUntil(
                [&] {
                    return static_cast<COLORREF>(
                               SendMessageA(progressBar, PBM_GETBARCOLOR, 0, 0)) == colour;
                },
                timeoutMs))
            return false;
    }
    return true;
}

void PostCommand(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void PostClose(HWND window) {
    PostMessageA(window, WM_CLOSE, 0, 0);
}

namespace {

// The pointer on the middle of the control, raised above every other window,
// for `send`; then both put back. False when something else is under the point.
bool AtControl(HWND control, const std::function<bool()>& send) {
    HWND top = GetAncestor(control, GA_ROOT);
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    SetWindowPos(top, HWND_TOPMOST, 0, 0, 0, 0, keep);
    RECT r;
    GetWindowRect(control, &r);
    POINT middle = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    bool reachable = WaitUntil([&] { return WindowFromPoint(middle) == control; }, 2000);
    if (!reachable) {
        SetWindowPos(top, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
        return false;
    }
    POINT before;
    GetCursorPos(&before);
    SetCursorPos(middle.x, middle.y);
    const bool sent = send();
    // The input is queued with the pointer where it was aimed.
    Sleep(100);
    SetCursorPos(before.x, before.y);
    SetWindowPos(top, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
    return sent;
}

INPUT LeftButton(bool down) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    return input;
}

} // namespace

bool ClickControl(HWND control, int clicks) {
    return AtControl(control, [&] {
        std::vector<INPUT> presses;
        for (int i = 0; i < clicks; ++i)
            for (bool down : {true, false})
                presses.push_back(LeftButton(down));
        return SendInput(static_cast<UINT>(presses.size()), presses.data(), sizeof(INPUT)) ==
               presses.size();
    });
}

bool PressControl(HWND control, const std::vector<ButtonStep>& steps) {
    return AtControl(control, [&] {
        const DWORD start = GetTickCount();
        bool sent = true;
        for (const ButtonStep& step : steps) {
            while (static_cast<int>(GetTickCount() - start) < step.atMs)
                Sleep(1);
            INPUT input = LeftButton(step.down);
            sent = SendInput(1, &input, sizeof(INPUT)) == 1 && sent;
        }
        return sent;
    });
}

namespace {

std::string ToCodePage936(const std::wstring& wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

std::vector<std::wstring> WideItems(HWND control, UINT countMsg, UINT lenMsg, UINT textMsg) {
    std::vector<std::wstring> items;
    LRESULT count = SendMessageW(control, countMsg, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT len = SendMessageW(control, lenMsg, i, 0);
        if (len < 0) break;
        std::wstring text(static_cast<size_t>(len) + 1, L'\0');
        LRESULT got = SendMessageW(control, textMsg, i, reinterpret_cast<LPARAM>(&text[0]));
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        items.push_back(text);
    }
    return items;
}

std::vector<std::string> Items(HWND control, UINT countMsg, UINT lenMsg, UINT textMsg) {
    std::vector<std::string> items;
    for (const std::wstring& item : WideItems(control, countMsg, lenMsg, textMsg))
        items.push_back(ToCodePage936(item));
    return items;
}

} // namespace

HWND FocusOf(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

bool FocusControl(HWND control) {
    HWND top = GetAncestor(control, GA_ROOT);
    if (!WaitUntil(
            [&] {
                SetForegroundWindow(top);
                return GetForegroundWindow() == top;
            },
            3000))
        return false;
    PostMessageA(top, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    return WaitUntil([&] { return FocusOf(top) == control; }, 3000);
}

bool SendKey(WORD vk, bool down) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    return SendInput(1, &input, sizeof(INPUT)) == 1;
}

bool TapKey(WORD vk) {
    const bool down = SendKey(vk, true);
    Sleep(30);
    return SendKey(vk, false) && down;
}

std::vector<std::string> ComboItems(HWND combo) {
    return Items(combo, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
}

std::vector<std::string> ListItems(HWND list) {
    return Items(list, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
}

int ComboSelection(HWND combo) {
    return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
}

std::vector<HWND> ExpectTemplateControls(HWND dialog, int templateWidth, int templateHeight,
                                         const TemplateControl* rows, size_t count,
                                         bool checkStyles) {
    std::vector<HWND> children;
    RECT client;
    GetClientRect(dialog, &client);
    double sx = client.right / static_cast<double>(templateWidth);
    double sy = client.bottom / static_cast<double>(templateHeight);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    HWND child = GetWindow(dialog, GW_CHILD);
    for (size_t i = 0; i < count; ++i, child = GetWindow(child, GW_HWNDNEXT)) {
        const TemplateControl& row = rows[i];
        if (child == nullptr) {
            ADD_FAILURE() << "missing control " << row.id;
            break;
        }
        children.push_back(child);
        SCOPED_TRACE(testing::Message() << "control " << row.id << " at " << row.x << "," << row.y);
        char className[64];
        GetClassNameA(child, className, sizeof(className));
        EXPECT_STREQ(className, row.className);
        if (row.id != -1) {
            EXPECT_EQ(GetDlgCtrlID(child), row.id);
        }
        if (row.text != nullptr) {
            EXPECT_EQ(Text(child), row.text);
        }
        if (checkStyles) {
            DWORD style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
            DWORD wanted = row.style;
            if (strcmp(row.className, "Button") == 0) {
                EXPECT_EQ(style & 0x0F, row.style & 0x0F) << "button kind";
                wanted &= ~0x0Fu;
            }
            DWORD exStyle = static_cast<DWORD>(GetWindowLongA(child, GWL_EXSTYLE));
            if ((wanted & WS_BORDER) && (exStyle & WS_EX_CLIENTEDGE)) wanted &= ~WS_BORDER;
            EXPECT_EQ(style & wanted, wanted) << std::hex << style << " ex " << exStyle;
        }
        RECT r;
        GetWindowRect(child, &r);
        EXPECT_NEAR(r.left - origin.x, row.x * sx, 2.0);
        EXPECT_NEAR(r.top - origin.y, row.y * sy, 2.0);
        EXPECT_NEAR(r.right - r.left, row.w * sx, 2.0);
        if (row.h > 0) {
            EXPECT_NEAR(r.bottom - r.top, row.h * sy, 2.0);
        }
    }
    if (child != nullptr && children.size() == count) {
        ADD_FAILURE() << "more controls than the template has";
    }
    return children;
}

HFONT CreateFontOf(const FontSpec& font) {
    wchar_t face[LF_FACESIZE] = {};
    MultiByteToWideChar(CP_ACP, 0, font.face, -1, face, LF_FACESIZE - 1);
    HDC screen = GetDC(nullptr);
    int height = -MulDiv(font.points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, font.charset,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, font.quality,
                       DEFAULT_PITCH | FF_DONTCARE, face);
}

namespace {

std::wstring WideText(HWND window) {
    wchar_t buffer[1024];
    LRESULT n = SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// What a control's kind leaves of its client area for one line of text, in
// pixels; width 0: the control shows no text of its own that must fit.
SIZE TextSpace(HWND control, const char* className, int width, int height) {
    DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
    if (strcmp(className, "Button") == 0) {
        switch (style & BS_TYPEMASK) {
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON:
            return {width - 8, height - 4}; // raised edge, focus rectangle, one pixel of air
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
        case BS_3STATE:
        case BS_AUTO3STATE:
            return {width - 16, height}; // the 13-pixel box and the gap after it
        case BS_GROUPBOX:
            return {width - 16, height}; // the caption stands inside the frame's corners
        default:
            return {0, 0};
        }
    }
    if (strcmp(className, "Static") == 0) {
        switch (style & SS_TYPEMASK) {
        case SS_LEFT:
        case SS_CENTER:
        case SS_RIGHT:
        case SS_SIMPLE:
        case SS_LEFTNOWORDWRAP:
            return {width, height};
        default:
            return {0, 0};
        }
    }
    if (strcmp(className, "ComboBox") == 0)
        return {width - GetSystemMetrics(SM_CXVSCROLL) - 6, 0}; // arrow button, edges
    if (strcmp(className, "ListBox") == 0) {
        int scroll = (style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0;
        return {width - scroll - 4, 0};
    }
    return {0, 0};
}

struct CutWalk {
    HDC dc;
    TEXTMETRICW metrics;
    const std::vector<KnownCut>* knownCuts;
    std::vector<std::string> seen;
};

std::wstring WithoutTrailingBlanks(std::wstring text) {
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    return text;
}

void CheckText(CutWalk& walk, HWND control, const char* className, const std::wstring& text,
               SIZE space, const RECT& r) {
    std::wstring shown = WithoutTrailingBlanks(text);
    if (shown.empty() || space.cx == 0) return;
    SIZE extent{};
    GetTextExtentPoint32W(walk.dc, shown.data(), static_cast<int>(shown.size()), &extent);
    bool fits = extent.cx <= space.cx && (space.cy == 0 || walk.metrics.tmHeight <= space.cy);
    if (fits) return;
    std::string narrow = ToCodePage936(text);
    for (const KnownCut& cut : *walk.knownCuts) {
        if (strcmp(cut.className, className) == 0 && narrow == cut.text) {
            walk.seen.push_back(narrow);
            return;
        }
    }
    ADD_FAILURE() << className << " \"" << narrow << "\" (id " << GetDlgCtrlID(control) << ", "
                  << (r.right - r.left) << " x " << (r.bottom - r.top)
                  << " px) is cut: its text needs " << extent.cx << " x " << walk.metrics.tmHeight
                  << " px, the control leaves " << space.cx << " x " << space.cy;
}

BOOL CALLBACK CheckChild(HWND child, LPARAM param) {
    auto* walk = reinterpret_cast<CutWalk*>(param);
    if (!IsWindowVisible(child)) return TRUE;
    char className[64];
    GetClassNameA(child, className, sizeof(className));
    HWND parent = GetParent(child);
    RECT area, r;
    GetClientRect(parent, &area);
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    std::wstring text = WideText(child);
    if (r.left < 0 || r.top < 0 || r.right > area.right || r.bottom > area.bottom) {
        ADD_FAILURE() << className << " \"" << ToCodePage936(text) << "\" (id "
                      << GetDlgCtrlID(child) << ") at " << r.left << "," << r.top << " - "
                      << r.right << "," << r.bottom << " lies outside its parent's client area "
                      << area.right << " x " << area.bottom;
    }
    SIZE space = TextSpace(child, className, r.right - r.left, r.bottom - r.top);
    if (strcmp(className, "ComboBox") == 0) {
        for (const std::wstring& item :
             WideItems(child, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT))
            CheckText(*walk, child, className, item, space, r);
    } else if (strcmp(className, "ListBox") == 0) {
        for (const std::wstring& item : WideItems(child, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT))
            CheckText(*walk, child, className, item, space, r);
    } else {
        CheckText(*walk, child, className, text, space, r);
    }
    return TRUE;
}

} // namespace

std::vector<std::string> ExpectNothingCut(HWND top, const FontSpec& font,
                                          const std::vector<KnownCut>& knownCuts) {
    RECT r;
    GetWindowRect(top, &r);
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= GetSystemMetrics(SM_CXSCREEN) &&
                r.bottom <= GetSystemMetrics(SM_CYSCREEN))
        << "window at " << r.left << "," << r.top << " - " << r.right << "," << r.bottom
        << " is not whole on the screen";
    HFONT handle = CreateFontOf(font);
    CutWalk walk{CreateCompatibleDC(nullptr), {}, &knownCuts, {}};
    HGDIOBJ old = SelectObject(walk.dc, handle);
    GetTextMetricsW(walk.dc, &walk.metrics);
    EnumChildWindows(top, CheckChild, reinterpret_cast<LPARAM>(&walk));
    SelectObject(walk.dc, old);
    DeleteDC(walk.dc);
    DeleteObject(handle);
    return walk.seen;
}

std::string MessageBoxText(HWND box) {
    return ItemText(box, 0xFFFF);
}

BITMAPINFO TopDownRgb32(int width, int height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

namespace {

constexpr int kMessageBoxIconId = 0x0440; // the icon's static control in a message box

std::vector<uint32_t> CaptureIcon(HWND box) {
    HWND icon = GetDlgItem(box, kMessageBoxIconId);
    if (icon == nullptr || !IsWindowVisible(icon)) return {};
    RECT r;
    GetWindowRect(icon, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return {};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFO info = TopDownRgb32(w, h);
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    GetDIBits(memory, bitmap, 0, h, pixels.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    for (uint32_t& p : pixels)
        p &= 0x00FFFFFF;
    return pixels;
}

void RaiseToTop(HWND box) {
    SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

struct Reference {
    Icon icon;
    UINT style;
    std::vector<uint32_t> pixels;
};

DWORD WINAPI ShowReferenceBox(void* param) {
    auto* ref = static_cast<Reference*>(param);
    char caption[64];
    wsprintfA(caption, "reference %u", ref->style);
    MessageBoxA(nullptr, "reference", caption, MB_OK | ref->style);
    return 0;
}

std::vector<Reference>& References() {
    static std::vector<Reference> refs = [] {
        std::vector<Reference> list = {{Icon::Information, MB_ICONINFORMATION, {}},
                                       {Icon::Question, MB_ICONQUESTION, {}},
                                       {Icon::Warning, MB_ICONWARNING, {}},
                                       {Icon::Error, MB_ICONERROR, {}}};
        for (Reference& ref : list) {
            HANDLE thread = CreateThread(nullptr, 0, ShowReferenceBox, &ref, 0, nullptr);
            char caption[64];
            wsprintfA(caption, "reference %u", ref.style);
            HWND box = nullptr;
            WaitUntil([&] {
                for (HWND w : TopWindows(GetCurrentProcessId()))
                    if (Text(w) == caption && IsWindowVisible(w)) box = w;
                return box != nullptr;
            });
            if (box != nullptr) {
                // Every reference box opens at the same place: until it has painted,
                // the screen there still shows the previous box's icon. Take the icon
                // once two captures agree and it differs from every reference so far.
                WaitUntil([&] {
                    RaiseToTop(box);
                    std::vector<uint32_t> first = CaptureIcon(box);
                    Sleep(50);
                    std::vector<uint32_t> second = CaptureIcon(box);
                    if (first.empty() || first != second) return false;
                    for (const Reference& earlier : list)
                        if (&earlier != &ref && earlier.pixels == second) return false;
                    ref.pixels = second;
                    return true;
                });
                PostMessageA(box, WM_COMMAND, IDOK, 0);
            }
            WaitForSingleObject(thread, 5000);
            CloseHandle(thread);
        }
        return list;
    }();
    return refs;
}

} // namespace

Icon MessageBoxIcon(HWND box) {
    HWND icon = GetDlgItem(box, kMessageBoxIconId);
    if (icon == nullptr || !IsWindowVisible(icon)) return Icon::None;
    const std::vector<Reference>& refs = References();
    Icon found = Icon::Unknown;
    WaitUntil(
        [&] {
            RaiseToTop(box);
            std::vector<uint32_t> pixels = CaptureIcon(box);
            int matches = 0;
            for (const Reference& ref : refs)
                if (!ref.pixels.empty() && ref.pixels == pixels) {
                    found = ref.icon;
                    ++matches;
                }
            if (matches != 1) found = Icon::Unknown;
            return found != Icon::Unknown;
        },
        3000);
    SetWindowPos(box, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return found;
}

const char* IconName(Icon icon) {
    switch (icon) {
    case Icon::None:
        return "none";
    case Icon::Information:
        return "information";
    case Icon::Question:
        return "question";
    case Icon::Warning:
        return "warning";
    case Icon::Error:
        return "error";
    default:
        return "unknown";
    }
}

bool SaveScreenshot(const std::string& linuxPath, HWND window) {
    DeleteFileA(("Z:" + linuxPath).c_str());
    std::string crop;
    if (window != nullptr) {
        RECT r;
        GetWindowRect(window, &r);
        char geometry[64];
        wsprintfA(geometry, " -crop %dx%d+%d+%d +repage", r.right - r.left, r.bottom - r.top,
                  r.left, r.top);
        crop = geometry;
    }
    std::string line = "Z:\\bin\\sh -c \"import -window root" + crop + " '" + linuxPath + "'\"";
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Wine signals a Linux child at once: wait for the file to appear and settle.
    std::string dosPath = "Z:" + linuxPath;
    LONG lastSize = -1;
    return WaitUntil([&] {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(dosPath.c_str(), GetFileExInfoStandard, &data)) return false;
        LONG size = static_cast<LONG>(data.nFileSizeLow);
        bool settled = size > 0 && size == lastSize;
        lastSize = size;
        Sleep(100);
        return settled;
    });
}

} // namespace drive
