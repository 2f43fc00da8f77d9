#include "morvane_drive.h"

#include <fstream>
#include <sstream>

#include "resource.h"

namespace morvane {

namespace {
const char kSettingsParent[] = "Software\\Velquist";
const char kSettingsKey[] = "Software\\Velquist\\morvane";
} // namespace

void ClearSettings() {
    RegDeleteTreeA(HKEY_CURRENT_USER, kSettingsParent);
}

void SetSettingRaw(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

void SetSetting(const char* name, DWORD value) {
    SetSettingRaw(name, REG_DWORD, &value, sizeof(value));
}

bool GetSetting(const char* name, DWORD* value) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = sizeof(*value);
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD;
}

TestFolder MakeTestFolder(const std::string& name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "morvane-" + name;
    // Start empty: remove what an earlier run left.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    CreateDirectoryA(folder.c_str(), nullptr);
    return TestFolder{folder};
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    // The ANSI call takes code page 936 names whole. Shared: a running
    // simulator holds its control file open for reading.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

bool Instance::Start(const TestFolder& folder, const std::string& scenario,
                     const std::string& args, const std::string& workDir) {
    dumpPath_ = folder.File("dump.txt");
    DeleteFileA(dumpPath_.c_str());
    std::string scenarioPath = folder.File("scenario.txt");
    if (!WriteFile(scenarioPath, scenario + "\ndump " + dumpPath_ + "\n")) return false;
    if (!process_.Start("MORVANE.exe", args, {{"KQ417SIM", scenarioPath.c_str()}}, workDir))
        return false;
    main_ = drive::WaitMainDialog(process_.Pid());
    if (main_ == nullptr) return false;
    // The dialog exists before its initialisation has placed it, filled its
    // list and selected the saved MCU; a test's own moves and choices made
    // before then would be undone by it. The modal loop shows the window once
    // the initialisation is over (or a box that the initialisation opened).
    drive::WaitUntil([&] {
        return IsWindowVisible(main_) || drive::OwnedDialog(process_.Pid(), main_) != nullptr;
    });
    return true;
}

std::string Instance::Status() const {
    return drive::ItemText(main_, IDC_MAIN_STATUS);
}
std::string Instance::Title() const {
    return drive::Text(main_);
}

std::string Instance::Download() {
    // Cleared first, so that only the new job's end can show a final text.
    SetDlgItemTextA(main_, IDC_MAIN_STATUS, "");
    drive::PostCommand(main_, IDC_MAIN_DOWNLOAD);
    std::string finalText;
    if (!WaitJobEnd(&finalText)) return "(no end; last text " + Status() + ")";
    return finalText;
}

::testing::AssertionResult Instance::CloseAndReadDump(kq417sim::Dump* dump) {
    DWORD code = Close();
    if (code != 0) return ::testing::AssertionFailure() << "exit code " << code;
    std::string error;
    if (!ReadDump(dump, &error)) return ::testing::AssertionFailure() << error;
    if (!dump->violations.empty())
        return ::testing::AssertionFailure() << "violation: " << dump->violations.front();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FlashHolds(const kq417sim::Dump& dump,
                                      const std::vector<uint8_t>& image) {
    const kq417sim::DumpTarget* target = dump.Target(0);
    if (target == nullptr) return ::testing::AssertionFailure() << "no target 0 in the dump";
    const std::vector<uint8_t>& flash = target->memories.flash;
    if (flash.size() < image.size())
        return ::testing::AssertionFailure() << "flash of " << flash.size() << " bytes";
    for (size_t i = 0; i < flash.size(); ++i) {
        const uint8_t want = i < image.size() ? image[i] : 0xFF;
        if (flash[i] != want)
            return ::testing::AssertionFailure()
                   << "flash byte " << i << " is " << int(flash[i]) << ", not " << int(want)
                   << (i < image.size() ? " of the image" : " (erased)");
    }
    return ::testing::AssertionSuccess();
}

bool IsFinalJobText(const std::string& text) {
    static const char* const kFinal[] = {"数据传输失败",
                                         "无法识别此MCU",
                                         "错误的MCU型号",
                                         "不支持此MCU",
                                         "打开文件失败",
                                         "文件大小错误",
                                         "读文件错误",
                                         "错误的HEX文件",
                                         "用户终止",
                                         "下载文件有效长度超出芯片容量",
                                         "数据校验错误,请重新下载",
                                         "未知错误",
                                         "创建下载线程失败"};
    if (text.rfind("下载成功,共下载", 0) == 0) return true;
    for (const char* final : kFinal)
        if (text == final) return true;
    return false;
}

bool Instance::WaitJobEnd(std::string* finalText, int timeoutMs) {
    bool ended = drive::WaitUntil(
        [&] {
            return IsFinalJobText(Status()) &&
                   drive::ItemText(main_, IDC_MAIN_DOWNLOAD) == "下载" &&
                   IsWindowEnabled(GetDlgItem(main_, IDC_MAIN_RESET));
        },
        timeoutMs);
    // The job marks itself ended right after its last control update.
    Sleep(100);
    if (finalText != nullptr) *finalText = Status();
    return ended;
}

DWORD Instance::Close(int timeoutMs) {
    drive::PostClose(main_);
    return process_.WaitExit(timeoutMs);
}

bool Instance::ReadDump(kq417sim::Dump* dump, std::string* error) const {
    std::ifstream in(dumpPath_, std::ios::binary);
    if (!in) {
        if (error != nullptr) *error = "no dump at " + dumpPath_;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string reason;
    bool ok = kq417sim::ParseDump(text.str(), *dump, reason);
    if (!ok && error != nullptr) *error = reason;
    return ok;
}

} // namespace morvane
