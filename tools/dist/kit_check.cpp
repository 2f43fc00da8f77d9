// The kit as a user receives it: starts each program from the unpacked kit
// folder, as the read-me tells, and checks that it shows its window, that it
// bound the kit's own DLL, and that it closes cleanly. MORVANE also runs the
// read-me's example download on the kit's default scenario; the console
// programmer identifies the simulated chip there.
// Usage: kit_check <kit folder (Windows path)>. Prints one line per check.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "../../app/resource.h"
#include "morvane_drive.h"
#include "winedrive.h"

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The file the process loaded `dllName` from, or empty.
std::string LoadedFrom(HANDLE process, const std::string& dllName) {
    HMODULE modules[256];
    DWORD bytes = 0;
    if (!EnumProcessModules(process, modules, sizeof(modules), &bytes)) return std::string();
    for (DWORD i = 0; i < bytes / sizeof(HMODULE); ++i) {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameExA(process, modules[i], path, MAX_PATH);
        std::string file(path, n);
        if (Lower(file.substr(file.find_last_of('\\') + 1)) == Lower(dllName)) return file;
    }
    return std::string();
}

void CheckLoadedFromKit(drive::Process& program, const std::string& dll, const std::string& kit) {
    std::string from = LoadedFrom(program.Handle(), dll);
    Check(Lower(from) == Lower(kit + "\\" + dll), dll + " loaded from the kit (" + from + ")");
}

HWND WaitVisibleTop(DWORD pid, const char* className) {
    HWND found = nullptr;
    drive::WaitUntil([&] {
        for (HWND window : drive::TopWindows(pid, className))
            if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) found = window;
        return found != nullptr;
    });
    return found;
}

void CheckMorvane(const std::string& kit) {
    morvane::ClearSettings();
    drive::Process program;
    // The read-me's example, with its relative names, from the kit folder.
    bool started = program.Start(kit + "\\MORVANE.exe", "MEGA16 WF \"examples\\walker-mega16.hex\"",
                                 {{"KQ417SIM", "scenarios\\default.kqs"}}, kit);
    Check(started, "MORVANE.exe starts");
    if (!started) return;
    HWND main = WaitVisibleTop(program.Pid(), "#32770");
    Check(main != nullptr, "MORVANE shows its main window");
    if (main == nullptr) return;
    CheckLoadedFromKit(program, "KQ417DLL.dll", kit);
    std::string text;
    drive::WaitUntil(
        [&] {
            text = drive::ItemText(main, IDC_MAIN_STATUS);
            return morvane::IsFinalJobText(text) &&
                   drive::ItemText(main, IDC_MAIN_DOWNLOAD) == "下载";
        },
        60000);
    Check(text == "下载成功,共下载8000字节",
          "MORVANE downloads examples\\walker-mega16.hex on scenarios\\default.kqs");
    drive::PostClose(main);
    DWORD code = program.WaitExit(20000);
    Check(code == 0, "MORVANE closes with exit code " + std::to_string(code));
    morvane::ClearSettings();
}

void CheckConsoleProgrammer(const std::string& kit) {
    drive::Process program;
    bool started = program.Start(kit + "\\morvane-cli.exe", "-q identify",
                                 {{"KQ417SIM", "scenarios\\default.kqs"}}, kit);
    Check(started, "morvane-cli.exe starts");
    if (!started) return;
    DWORD code = program.WaitExit(30000);
    Check(code == 0,
          "morvane-cli identifies the simulated ATmega16 (exit code " + std::to_string(code) + ")");
}

void CheckPortScout(const std::string& kit) {
    drive::Process program;
    bool started =
        program.Start(kit + "\\PortScout.exe", "", {{"KQ417PTSIM", "version=0x0102"}}, kit);
    Check(started, "PortScout.exe starts");
    if (!started) return;
    HWND dialog = WaitVisibleTop(program.Pid(), "#32770");
    Check(dialog != nullptr, "PortScout shows its dialog");
    if (dialog == nullptr) return;
    CheckLoadedFromKit(program, "KQ417PT.dll", kit);
    constexpr int kVersionText = 1008;
    Check(drive::WaitItemText(dialog, kVersionText, "258"),
          "PortScout shows the version from KQ417PTSIM");
    PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD code = program.WaitExit();
    // DialogBoxParamA's result when the quit message ends the dialog: IDOK.
    Check(code == IDOK, "PortScout closes with exit code " + std::to_string(code));
}

void CheckPortSentinel(const std::string& kit) {
    drive::Process program;
    bool started =
        program.Start(kit + "\\PortSentinel.exe", "", {{"KQ417PTSIM", "version=0x0102"}}, kit);
    Check(started, "PortSentinel.exe starts");
    if (!started) return;
    HWND form = WaitVisibleTop(program.Pid(), "FormRtForm");
    Check(form != nullptr, "PortSentinel shows its form");
    if (form == nullptr) return;
    // Bound by name at the first call, the version query while the form loads.
    CheckLoadedFromKit(program, "KQ417PT.dll", kit);
    PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD code = program.WaitExit();
    Check(code == 0, "PortSentinel closes with exit code " + std::to_string(code));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kit_check <kit folder>\n");
        return 2;
    }
    std::string kit = argv[1];
    while (!kit.empty() && kit.back() == '\\')
        kit.pop_back();
    CheckMorvane(kit);
    CheckConsoleProgrammer(kit);
    CheckPortScout(kit);
    CheckPortSentinel(kit);
    std::printf("%s\n", g_failures == 0 ? "kit: all checks passed" : "kit: checks FAILED");
    return g_failures == 0 ? 0 : 1;
}
