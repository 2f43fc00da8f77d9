// Runs PortScout and PortSentinel the way a user would on simulated serial
// ports COM1, COM3 (a KQ417) and COM5: a lookup by name, then monitoring
// while COM5 is plugged in and pulled out again. Prints each window's lines,
// saves a screenshot of each, and closes them. Output is code page 936.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scout_run.h"
#include "sentinel_run.h"

namespace {

const char kScenario[] = "ports=1,3,5;kq417=3";
constexpr size_t kLines = 5; // lookup header, COM3, monitoring started, COM5 in, COM5 out

// A program that ended with the code its close gives: PortScout's dialog
// returns IDOK when a quit message ends it, PortSentinel's form 0.
bool Report(const char* program, const std::vector<std::string>& lines, bool shot, const char* path,
            DWORD exitCode, DWORD closeCode) {
    std::printf("%s:\n", program);
    for (const std::string& line : lines)
        std::printf("  %s\n", line.c_str());
    std::printf("  截图: %s\n  退出码: %lu\n", shot ? path : "(失败)", exitCode);
    return shot && exitCode == closeCode;
}

bool ShowPortScout(const char* shotPath) {
    scout::Run run;
    if (!run.Start(kScenario)) return Report("PortScout", {"(未启动)"}, false, shotPath, 1, IDOK);
    drive::PostCommand(run.Dialog(), scout::kByName);
    drive::PostCommand(run.Dialog(), scout::kStart);
    drive::WaitUntil([&] { return run.Items().size() >= 3; });
    run.Ports().AppendCodes({5, -5});
    drive::WaitUntil([&] { return run.Items().size() >= kLines; });
    Sleep(200);
    bool shot = drive::SaveScreenshot(shotPath, run.Dialog());
    std::vector<std::string> lines = run.Items();
    drive::PostCommand(run.Dialog(), IDCANCEL);
    return Report("PortScout", lines, shot, shotPath, run.Program().WaitExit(), IDOK);
}

bool ShowPortSentinel(const char* shotPath) {
    sentinel::Run run;
    if (!run.Start(kScenario)) return Report("PortSentinel", {"(未启动)"}, false, shotPath, 1, 0);
    run.Click(sentinel::kByName);
    run.Click(sentinel::kStart);
    drive::WaitUntil([&] { return run.Items().size() >= 4; });
    run.Ports().AppendCodes({5, -5});
    drive::WaitUntil([&] { return run.Items().size() >= kLines + 1; }); // and "showinfo"
    Sleep(200);
    bool shot = drive::SaveScreenshot(shotPath, run.Form());
    std::vector<std::string> lines = run.Items();
    drive::PostClose(run.Form());
    return Report("PortSentinel", lines, shot, shotPath, run.Program().WaitExit(), 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: ports_demo <portscout.png> <portsentinel.png> (Linux paths)\n");
        return 2;
    }
    bool scout = ShowPortScout(argv[1]);
    bool sentinel = ShowPortSentinel(argv[2]);
    return scout && sentinel ? 0 : 1;
}
