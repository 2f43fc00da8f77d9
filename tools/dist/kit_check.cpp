// The kit as a user receives it, from its unpacked folders.
//
//   kit_check simulator <kit folder>
//       starts each program from the folder, as the read-me tells, and checks
//       that it shows its window, that it bound the kit's own stand-in DLL,
//       and that it closes cleanly; MORVANE runs the read-me's example
//       download on the kit's default scenario, the console programmer
//       identifies the simulated chip.
//   kit_check hardware <kit folder> <library folder>
//       the same from a folder without bridge libraries: without the library
//       folder on PATH MORVANE does not start; with it, every program binds
//       its library from there (by name, as the chip maker's installed
//       libraries would be found), not from the kit.
//
// Both also read each program's resources from its file: the application
// manifest (type 24, id 1) and the version resource, and compare the console
// programmer's --version with it. Prints one line per check.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../app/resource.h"
#include "kit_version.h"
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

using Env = std::vector<std::pair<std::string, const char*>>;

// Where each program finds its bridge library: the folder it must be loaded
// from, and the environment that the program starts with.
struct Setup {
    std::string kit;       // the unpacked kit folder
    std::string libraries; // the folder KQ417DLL.dll and KQ417PT.dll load from
    std::string path;      // PATH for the programs ("" : unchanged)
    std::string sim;       // KQ417SIM ("" : none, the default bridge)
    Env Environment(Env env) const {
        if (!path.empty()) env.push_back({"PATH", path.c_str()});
        env.push_back({"KQ417SIM", sim.empty() ? nullptr : sim.c_str()});
        return env;
    }
};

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

void CheckLoadedFrom(drive::Process& program, const std::string& dll, const Setup& setup) {
    std::string from = LoadedFrom(program.Handle(), dll);
    Check(Lower(from) == Lower(setup.libraries + "\\" + dll),
          dll + " loaded from " + setup.libraries + " (" + from + ")");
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

// --- what the files hold --------------------------------------------------

std::string Manifest(const std::string& exe) {
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return std::string();
    std::string text;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    if (found != nullptr) {
        HGLOBAL loaded = LoadResource(module, found);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        if (bytes != nullptr) text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

bool Has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

void CheckManifest(const std::string& kit, const std::string& exe) {
    const std::string m = Manifest(kit + "\\" + exe);
    Check(!m.empty(), exe + " carries an application manifest (resource 24, id 1)");
    if (m.empty()) return;
    Check(Has(m, "<requestedExecutionLevel level=\"asInvoker\""),
          exe + ": requestedExecutionLevel asInvoker");
    Check(Has(m, "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
                 "true</dpiAware>") &&
              !Has(m, "dpiAwareness"),
          exe + ": aware of the system's dpi");
    struct {
        const char* name;
        const char* id;
    } const systems[] = {{"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
                         {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
                         {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
                         {"Windows 10/11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}};
    for (const auto& system : systems)
        Check(Has(m, (std::string("<supportedOS Id=\"") + system.id + "\"/>").c_str()),
              exe + ": supportedOS " + system.name);
    Check(!Has(m, "Common-Controls") && !Has(m, "dependentAssembly"),
          exe + ": no dependency on Common Controls 6 (classic controls)");
}

struct Version {
    bool found = false;
    DWORD fileMs = 0, fileLs = 0, productMs = 0, productLs = 0;
    std::string fileVersion, productVersion, originalFilename, description, productName;
    DWORD translation = 0; // language in the low word, code page in the high word
};

std::string VersionString(const std::vector<char>& info, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    std::string key = std::string("\\StringFileInfo\\080404B0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        length == 0)
        return std::string();
    return std::string(value, length - 1);
}

Version ReadVersion(const std::string& exe) {
    Version v;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &handle);
    if (size == 0) return v;
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(exe.c_str(), 0, size, info.data())) return v;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length)) return v;
    v.found = true;
    v.fileMs = fixed->dwFileVersionMS;
    v.fileLs = fixed->dwFileVersionLS;
    v.productMs = fixed->dwProductVersionMS;
    v.productLs = fixed->dwProductVersionLS;
    DWORD* translation = nullptr;
    if (VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                       reinterpret_cast<void**>(&translation), &length) &&
        length >= 4)
        v.translation = *translation;
    v.fileVersion = VersionString(info, "FileVersion");
    v.productVersion = VersionString(info, "ProductVersion");
    v.originalFilename = VersionString(info, "OriginalFilename");
    v.description = VersionString(info, "FileDescription");
    v.productName = VersionString(info, "ProductName");
    return v;
}

void CheckVersion(const std::string& kit, const std::string& exe, DWORD ms, DWORD ls,
                  const std::string& text) {
    Version v = ReadVersion(kit + "\\" + exe);
    Check(v.found, exe + " carries a version resource");
    if (!v.found) return;
    Check(v.fileMs == ms && v.fileLs == ls && v.productMs == ms && v.productLs == ls,
          exe + ": file and product version " + text);
    Check(v.fileVersion == text && v.productVersion == text,
          exe + ": version texts \"" + v.fileVersion + "\", \"" + v.productVersion + "\"");
    Check(v.originalFilename == exe, exe + ": OriginalFilename " + v.originalFilename);
    Check(v.translation == 0x04B00804u, exe + ": Chinese (PRC), Unicode (080404B0)");
}

// Runs the console programmer to its end; its standard output into *out.
DWORD RunConsole(const std::string& kit, const std::string& args, const Setup& setup,
                 std::string* out) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return STILL_ACTIVE;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string exe = kit + "\\morvane-cli.exe";
    std::string line = "\"" + exe + "\" " + args;
    // The environment block of the setup, built as drive::Process builds it.
    std::string block;
    {
        char* strings = GetEnvironmentStringsA();
        for (char* p = strings; *p != '\0'; p += strlen(p) + 1) {
            std::string entry = p;
            std::string name = Lower(entry.substr(0, entry.find('=', 1)));
            if (name == "kq417sim" || (!setup.path.empty() && name == "path")) continue;
            block += entry + '\0';
        }
        FreeEnvironmentStringsA(strings);
        if (!setup.path.empty()) block += "PATH=" + setup.path + '\0';
        if (!setup.sim.empty()) block += "KQ417SIM=" + setup.sim + '\0';
        block += '\0';
    }
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, &block[0],
                                  kit.c_str(), &si, &pi);
    CloseHandle(writeEnd);
    DWORD code = STILL_ACTIVE;
    if (started) {
        char buffer[512];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) && n > 0)
            out->append(buffer, n);
        WaitForSingleObject(pi.hProcess, 30000);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(readEnd);
    return code;
}

void CheckResources(const Setup& setup) {
    const DWORD ms = (KIT_VERSION_MAJOR << 16) | KIT_VERSION_MINOR;
    const DWORD ls = KIT_VERSION_PATCH << 16;
    for (const char* exe : {"MORVANE.exe", "PortScout.exe", "morvane-cli.exe"})
        CheckVersion(setup.kit, exe, ms, ls, KIT_VERSION_TEXT);
    // PortSentinel keeps a version of its own.
    CheckVersion(setup.kit, "PortSentinel.exe", 0x00010000u, 0, "1.00");
    for (const char* exe : {"MORVANE.exe", "PortScout.exe", "PortSentinel.exe", "morvane-cli.exe"})
        CheckManifest(setup.kit, exe);
    // The stand-ins say what they are: a look at a DLL's properties tells the
    // simulator from the chip maker's library.
    if (setup.libraries == setup.kit) {
        for (const char* dll : {"KQ417DLL.dll", "KQ417PT.dll"}) {
            CheckVersion(setup.kit, dll, ms, ls, KIT_VERSION_TEXT);
            const Version v = ReadVersion(setup.kit + "\\" + dll);
            Check(v.productName == "KQ417 kit 模拟器" &&
                      v.description.find("模拟器") != std::string::npos,
                  std::string(dll) + ": the simulator (\"" + v.productName + "\", \"" +
                      v.description + "\")");
        }
    }
    std::string out;
    DWORD code = RunConsole(setup.kit, "--version", setup, &out);
    const std::string expected = std::string("morvane-cli ") + KIT_VERSION_TEXT + "\r\n";
    Check(code == 0 && out == expected, "morvane-cli --version prints the resource's version (\"" +
                                            out.substr(0, out.find_first_of("\r\n")) +
                                            "\", exit code " + std::to_string(code) + ")");
}

// --- the programs at work -------------------------------------------------

void CheckMorvane(const Setup& setup) {
    morvane::ClearSettings();
    drive::Process program;
    // The read-me's example, with its relative names, from the kit folder.
    bool started =
        program.Start(setup.kit + "\\MORVANE.exe", "MEGA16 WF \"examples\\walker-mega16.hex\"",
                      setup.Environment({}), setup.kit);
    Check(started, "MORVANE.exe starts");
    if (!started) return;
    HWND main = WaitVisibleTop(program.Pid(), "#32770");
    Check(main != nullptr, "MORVANE shows its main window");
    if (main == nullptr) return;
    CheckLoadedFrom(program, "KQ417DLL.dll", setup);
    std::string text;
    drive::WaitUntil(
        [&] {
            text = drive::ItemText(main, IDC_MAIN_STATUS);
            return morvane::IsFinalJobText(text) &&
                   drive::ItemText(main, IDC_MAIN_DOWNLOAD) == "下载";
        },
        60000);
    Check(text == "下载成功,共下载8000字节", "MORVANE downloads examples\\walker-mega16.hex");
    drive::PostClose(main);
    DWORD code = program.WaitExit(20000);
    Check(code == 0, "MORVANE closes with exit code " + std::to_string(code));
    morvane::ClearSettings();
}

void CheckConsoleProgrammer(const Setup& setup) {
    drive::Process program;
    bool started = program.Start(setup.kit + "\\morvane-cli.exe", "-q identify",
                                 setup.Environment({}), setup.kit);
    Check(started, "morvane-cli.exe starts");
    if (!started) return;
    DWORD code = program.WaitExit(30000);
    Check(code == 0,
          "morvane-cli identifies the simulated ATmega16 (exit code " + std::to_string(code) + ")");
}

void CheckPortScout(const Setup& setup) {
    drive::Process program;
    bool started = program.Start(setup.kit + "\\PortScout.exe", "",
                                 setup.Environment({{"KQ417PTSIM", "version=0x0102"}}), setup.kit);
    Check(started, "PortScout.exe starts");
    if (!started) return;
    HWND dialog = WaitVisibleTop(program.Pid(), "#32770");
    Check(dialog != nullptr, "PortScout shows its dialog");
    if (dialog == nullptr) return;
    CheckLoadedFrom(program, "KQ417PT.dll", setup);
    constexpr int kVersionText = 1008;
    Check(drive::WaitItemText(dialog, kVersionText, "258"),
          "PortScout shows the version from KQ417PTSIM");
    PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD code = program.WaitExit();
    // DialogBoxParamA's result when the quit message ends the dialog: IDOK.
    Check(code == IDOK, "PortScout closes with exit code " + std::to_string(code));
}

void CheckPortSentinel(const Setup& setup) {
    drive::Process program;
    bool started = program.Start(setup.kit + "\\PortSentinel.exe", "",
                                 setup.Environment({{"KQ417PTSIM", "version=0x0102"}}), setup.kit);
    Check(started, "PortSentinel.exe starts");
    if (!started) return;
    HWND form = WaitVisibleTop(program.Pid(), "FormRtForm");
    Check(form != nullptr, "PortSentinel shows its form");
    if (form == nullptr) return;
    // Bound by name at the first call, the version query while the form loads.
    CheckLoadedFrom(program, "KQ417PT.dll", setup);
    PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD code = program.WaitExit();
    Check(code == 0, "PortSentinel closes with exit code " + std::to_string(code));
}

// Without a bridge library anywhere, Windows refuses to start the program
// (STATUS_DLL_NOT_FOUND): nothing in the kit stands in for the chip maker's.
void CheckMorvaneNeedsTheLibrary(const Setup& setup) {
    drive::Process program;
    bool started =
        program.Start(setup.kit + "\\MORVANE.exe", "", {{"KQ417SIM", nullptr}}, setup.kit);
    DWORD code = started ? program.WaitExit(20000) : 0;
    Check(started && code == 0xC0000135u,
          "without KQ417DLL.dll on its path MORVANE does not start (exit code " +
              std::to_string(code) + ")");
}

std::string WithoutTrailingSlash(std::string folder) {
    while (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

} // namespace

int main(int argc, char** argv) {
    const std::string kind = argc >= 2 ? argv[1] : "";
    if (!((kind == "simulator" && argc == 3) || (kind == "hardware" && argc == 4))) {
        std::fprintf(stderr, "usage: kit_check simulator <kit folder>\n"
                             "       kit_check hardware <kit folder> <library folder>\n");
        return 2;
    }
    Setup setup;
    setup.kit = WithoutTrailingSlash(argv[2]);
    if (kind == "simulator") {
        setup.libraries = setup.kit;
        setup.sim = "scenarios\\default.kqs";
    } else {
        CheckMorvaneNeedsTheLibrary(setup);
        setup.libraries = WithoutTrailingSlash(argv[3]);
        char path[32768];
        DWORD n = GetEnvironmentVariableA("PATH", path, sizeof(path));
        setup.path =
            setup.libraries + (n > 0 && n < sizeof(path) ? ";" + std::string(path, n) : "");
    }
    CheckResources(setup);
    CheckMorvane(setup);
    CheckConsoleProgrammer(setup);
    CheckPortScout(setup);
    CheckPortSentinel(setup);
    std::printf("%s kit: %s\n", kind.c_str(),
                g_failures == 0 ? "all checks passed" : "checks FAILED");
    return g_failures == 0 ? 0 : 1;
}
