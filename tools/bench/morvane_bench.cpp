// MORVANE under load, on the simulated bridge: for each reference job, the
// host CPU time the MORVANE process spends on it against the simulated
// bridge's modelled time, and how fast the main window answers a message
// while the job runs. Run by tools/bench-report under Wine; not a test.
//
// Per job: a first MORVANE starts and closes at once (its dump gives the
// traffic of the start and the close). A second one runs the job from its
// command line (this chooses the file and warms up), then `runs` times from
// the download button while the bench reads the process's CPU times, then
// once more while the bench sends WM_NULL every 10 ms. The traffic of one job
// is the second dump less the first, divided by the number of jobs it ran.
//
// While CPU time is measured the bench sends the window no message: it sees a
// job's start and end in the reset button's enabled state, which Wine answers
// without the window's thread.
//
// CPU time comes from Linux's /proc/PID/stat of the Wine process, which
// counts every thread, ended ones included. Wine's GetProcessTimes of another
// process reports only a small part of that (the job's worker thread, which
// ends with the job, not at all); it is printed beside it for comparison.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../../app/resource.h"
#include "hex_files.h"
#include "morvane_drive.h"

namespace {

struct Job {
    const char* name;
    const char* target;
    const char* mcuWord;
    bool fast;
    bool eeprom;
    size_t bytes;
    int runs; // CPU-measured runs: enough for 10 ms clock ticks to resolve the time
};

// The job's updates of the window: the engine moves the bar once per progress
// unit (256 flash bytes, 16 EEPROM bytes) in writing and again in verifying;
// the job adds its status texts and bar resets (about ten).
double ProgressUpdates(const Job& job) {
    const size_t unit = job.eeprom ? 16 : 256;
    return 2.0 * static_cast<double>((job.bytes + unit - 1) / unit) + 10.0;
}

// The jobs of tools/bench-engine, here with identification and the HEX file.
const Job kJobs[] = {
    {"MEGA8 flash 8 KiB, bit-banged", "atmega8", "MEGA8", false, false, 8192, 5},
    {"MEGA16 flash 16 KiB, fast serial", "atmega16", "MEGA16", true, false, 16384, 5},
    {"MEGA128 flash 128 KiB, fast serial", "atmega128", "MEGA128", true, false, 131072, 2},
    {"MEGA8 EEPROM 512 bytes, bit-banged", "atmega8", "MEGA8", false, true, 512, 1},
    {"MEGA8 EEPROM 512 bytes, fast serial", "atmega8", "MEGA8", true, true, 512, 1},
    {"AT89S52 flash 8 KiB", "at89s52", "AT89S52", false, false, 8192, 5},
};

constexpr int kSampleMs = 10;
constexpr UINT kAnswerTimeoutMs = 2000;
constexpr int kJobTimeoutMs = 600000;
constexpr double kCpuAimPercent = 2.0;
constexpr double kAnswerAimMs = 50.0;

struct Traffic {
    uint64_t calls = 0;
    uint64_t modelledUs = 0;
    uint64_t hostWaitUs = 0;
};

// CPU times in milliseconds; -1 where they could not be read.
struct CpuTimes {
    double process = -1; // MORVANE, all its threads (/proc)
    double window = -1;  // its window thread, the process's first
    double windows = -1; // MORVANE as GetProcessTimes reports it
    double server = -1;  // the wineserver
};

// Figures of one job (per job, averaged over its measured runs).
struct Outcome {
    bool ran = false;
    std::string failure; // empty when every run succeeded and the chip holds the image
    Traffic traffic;
    double wallMs = 0;
    CpuTimes cpu;
    std::vector<double> answersMs;
    int unanswered = 0;
};

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The cost of one read of the steady clock in this process, in nanoseconds.
// The simulated bridge reads it once per library call in real-clock mode.
double ClockReadNs() {
    constexpr int kReads = 1000000;
    volatile int64_t sink = 0;
    const double start = Now();
    for (int i = 0; i < kReads; ++i)
        sink = sink + std::chrono::steady_clock::now().time_since_epoch().count();
    return (Now() - start) * 1e6 / kReads;
}

double WindowsCpuMs(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    auto ms = [](const FILETIME& f) {
        return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) |
                                   f.dwLowDateTime) /
               10000.0;
    };
    return ms(kernel) + ms(user);
}

// The whole content of a Linux file, read through Wine's Z: drive.
std::string ReadLinuxFile(const std::string& linuxPath) {
    std::string path = "Z:" + linuxPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}

// The Linux process whose name starts with `comm` and that serves this Wine
// prefix (one bench at a time runs in a prefix, one MORVANE at a time), or 0.
int LinuxPidOf(const std::string& comm) {
    char prefix[MAX_PATH] = {};
    GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof(prefix));
    const std::string wanted = std::string("WINEPREFIX=") + prefix;
    int found = 0;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA("Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        const int pid = std::atoi(entry.cFileName);
        if (pid <= 0) continue;
        const std::string dir = "/proc/" + std::to_string(pid);
        if (ReadLinuxFile(dir + "/comm").compare(0, comm.size(), comm) != 0) continue;
        std::istringstream environment(ReadLinuxFile(dir + "/environ"));
        std::string variable;
        while (std::getline(environment, variable, '\0'))
            if (variable == wanted) found = pid;
    } while (found == 0 && FindNextFileA(search, &entry));
    FindClose(search);
    return found;
}

// User and system time from a Linux stat file (of a process: all its threads,
// ended ones included; of a thread: that thread), in milliseconds.
double StatCpuMs(const std::string& linuxPath) {
    const std::string stat = ReadLinuxFile(linuxPath);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // After the name: field 3 (state) ... field 14 (utime), field 15 (stime),
    // in clock ticks of 10 ms.
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long ticks = 0;
    int number = 3;
    for (; number <= 15 && fields >> field; ++number)
        if (number >= 14) ticks += std::strtoull(field.c_str(), nullptr, 10);
    return number == 16 ? 10.0 * static_cast<double>(ticks) : -1;
}

CpuTimes ReadCpu(int pid, int server, HANDLE process) {
    CpuTimes t;
    if (pid > 0) {
        const std::string dir = "/proc/" + std::to_string(pid);
        t.process = StatCpuMs(dir + "/stat");
        t.window = StatCpuMs(dir + "/task/" + std::to_string(pid) + "/stat");
    }
    if (server > 0) t.server = StatCpuMs("/proc/" + std::to_string(server) + "/stat");
    t.windows = WindowsCpuMs(process);
    return t;
}

double Delta(double start, double end, int runs) {
    return start >= 0 && end >= 0 ? (end - start) / runs : -1;
}

Traffic TrafficOf(const kq417sim::Dump& dump) {
    return Traffic{dump.Counter("calls"), dump.Counter("modelled-us"),
                   dump.Counter("host-wait-us")};
}

std::string Scenario(const Job& job) {
    return std::string("bridge 0 version 0x30\ntarget ") + job.target;
}

void PrepareSettings(const Job& job) {
    morvane::ClearSettings();
    morvane::SetSetting("SPIBit", job.fast ? 1 : 0);
}

// The traffic of a MORVANE that starts on the job's bridge and closes at once.
bool StartAndCloseTraffic(const Job& job, const morvane::TestFolder& folder, Traffic* traffic,
                          std::string* failure) {
    PrepareSettings(job);
    morvane::Instance app;
    if (!app.Start(folder, Scenario(job), "")) {
        *failure = "MORVANE did not start";
        return false;
    }
    app.Close();
    kq417sim::Dump dump;
    if (!app.ReadDump(&dump, failure)) return false;
    *traffic = TrafficOf(dump);
    return true;
}

// One job from the download button. `sample` runs every kSampleMs meanwhile.
// The job's start and end are seen in the reset button, disabled while it
// runs, without a message to the window. Returns the job's wall time, or -1.
template <typename Sample>
double PressAndWait(morvane::Instance& app, Sample sample, std::string* failure) {
    HWND reset = GetDlgItem(app.Main(), IDC_MAIN_RESET);
    const double start = Now();
    drive::PostCommand(app.Main(), IDC_MAIN_DOWNLOAD);
    bool started = false;
    double next = start;
    double end = 0;
    for (;;) {
        sample();
        const bool enabled = IsWindowEnabled(reset) != FALSE;
        if (!started) started = !enabled;
        if (started && enabled) {
            end = Now();
            break;
        }
        if (Now() - start > kJobTimeoutMs) {
            *failure = started ? "the job did not end" : "the job did not start";
            return -1;
        }
        next += kSampleMs;
        const double wait = next - Now();
        if (wait > 0) Sleep(static_cast<DWORD>(wait));
    }
    // The job marks itself ended right after its last control update.
    Sleep(100);
    const std::string text = app.Status();
    if (text.rfind("下载成功", 0) != 0 ||
        drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD) != "下载") {
        *failure = "the job ended with " + text;
        return -1;
    }
    return end - start;
}

// Whether the chip's memory in the dump holds the image, the rest erased.
bool Holds(const kq417sim::Dump& dump, const Job& job, const std::vector<uint8_t>& image) {
    const kq417sim::DumpTarget* target = dump.Target(0);
    if (target == nullptr) return false;
    const std::vector<uint8_t>& memory =
        job.eeprom ? target->memories.eeprom : target->memories.flash;
    if (memory.size() < image.size()) return false;
    for (size_t i = 0; i < memory.size(); ++i)
        if (memory[i] != (i < image.size() ? image[i] : 0xFF)) return false;
    return true;
}

void Run(const Job& job, uint32_t seed, Outcome& outcome) {
    morvane::TestFolder folder = morvane::MakeTestFolder("bench");
    Traffic startAndClose;
    if (!StartAndCloseTraffic(job, folder, &startAndClose, &outcome.failure)) return;

    const std::vector<uint8_t> image = morvane::RandomBytes(job.bytes, seed);
    const std::string path = folder.File("image.hex");
    if (!morvane::WriteFile(path, morvane::HexText(image))) {
        outcome.failure = "cannot write " + path;
        return;
    }
    PrepareSettings(job);
    morvane::Instance app;
    const std::string args =
        std::string(job.mcuWord) + (job.eeprom ? " WE \"" : " WF \"") + path + "\"";
    if (!app.Start(folder, Scenario(job), args)) {
        outcome.failure = "MORVANE did not start";
        return;
    }
    std::string text;
    if (!app.WaitJobEnd(&text, kJobTimeoutMs) || text.rfind("下载成功", 0) != 0) {
        outcome.failure = "the first job ended with " + text;
        return;
    }

    const int pid = LinuxPidOf("MORVANE.exe");
    const int server = LinuxPidOf("wineserver");
    const CpuTimes before = ReadCpu(pid, server, app.Process().Handle());
    for (int run = 0; run < job.runs; ++run) {
        const double wall = PressAndWait(
            app, [] {}, &outcome.failure);
        if (wall < 0) return;
        outcome.wallMs += wall / job.runs;
    }
    const CpuTimes after = ReadCpu(pid, server, app.Process().Handle());
    outcome.cpu.process = Delta(before.process, after.process, job.runs);
    outcome.cpu.window = Delta(before.window, after.window, job.runs);
    outcome.cpu.windows = Delta(before.windows, after.windows, job.runs);
    outcome.cpu.server = Delta(before.server, after.server, job.runs);

    auto answer = [&] {
        DWORD_PTR result = 0;
        const double sent = Now();
        if (SendMessageTimeoutA(app.Main(), WM_NULL, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs,
                                &result) == 0)
            ++outcome.unanswered;
        outcome.answersMs.push_back(Now() - sent);
    };
    if (PressAndWait(app, answer, &outcome.failure) < 0) return;

    const DWORD exitCode = app.Close();
    kq417sim::Dump dump;
    if (!app.ReadDump(&dump, &outcome.failure)) return;
    if (exitCode != 0)
        outcome.failure = "exit code " + std::to_string(exitCode);
    else if (!dump.violations.empty())
        outcome.failure = "violation: " + dump.violations.front();
    else if (!Holds(dump, job, image))
        outcome.failure = "the chip does not hold the image";
    const Traffic whole = TrafficOf(dump);
    const uint64_t jobs = 2 + static_cast<uint64_t>(job.runs);
    outcome.traffic.calls = (whole.calls - startAndClose.calls) / jobs;
    outcome.traffic.modelledUs = (whole.modelledUs - startAndClose.modelledUs) / jobs;
    outcome.traffic.hostWaitUs = (whole.hostWaitUs - startAndClose.hostWaitUs) / jobs;
    outcome.ran = true;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

std::string Ms(double ms) {
    if (ms < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f", ms);
    return text;
}

std::string Percent(double part, double whole) {
    if (part < 0 || whole <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f%%", 100.0 * part / whole);
    return text;
}

// What the columns of the first table mean, and the cost of a clock read.
void PrintIntroduction() {
    std::printf(
        "MORVANE.exe under Wine on the simulated bridge (chip version 0x30, 1 ms per library\n"
        "call). A job: identification, the HEX file read and converted, programming and\n"
        "verification, started from the download button; figures per job, averaged over\n"
        "`runs` jobs in a row after a first one.\n"
        "  modelled s  the bridge time the simulator models for the job (dump counters\n"
        "              modelled-us + host-wait-us); MORVANE's own waits are real time\n"
        "              under Wine and are in wall s only\n"
        "  CPU ms      user + system time of the MORVANE process, all its threads (Linux\n"
        "              /proc, 10 ms ticks); the simulated bridge runs inside it, on the\n"
        "              job's thread\n"
        "  window ms   of that, the window thread (messages from the job, drawing)\n"
        "  job+ ms     of that, the other threads: the job's, with the engine and the\n"
        "              simulated bridge and targets, and the simulator's notice thread\n"
        "  GPT ms      the process as GetProcessTimes reports it under Wine: a small\n"
        "              part only (the job's thread, ended with the job, is not in it)\n"
        "  server ms   the wineserver meanwhile (it carries the job thread's messages to\n"
        "              the window)\n");
    std::printf("One read of the steady clock costs %.0f ns in a Windows process here; the\n"
                "simulated bridge reads it once per library call.\n\n",
                ClockReadNs());
}

double ModelledMs(const Outcome& o) {
    return static_cast<double>(o.traffic.modelledUs + o.traffic.hostWaitUs) / 1000.0;
}

// One row of the first table: the job's result, traffic and CPU times.
void PrintCpuRow(const Job& job, const Outcome& o) {
    if (!o.ran) {
        std::printf("%-37s FAILED: %s\n", job.name, o.failure.c_str());
        return;
    }
    const double modelledMs = ModelledMs(o);
    const double others =
        o.cpu.process >= 0 && o.cpu.window >= 0 ? o.cpu.process - o.cpu.window : -1;
    const char* aim = o.cpu.process < 0                                     ? "?"
                      : 100.0 * o.cpu.process / modelledMs < kCpuAimPercent ? "met"
                                                                            : "MISSED";
    std::printf("%-37s %6s %4d %6llu %10.3f %7.3f %7s %7s %7s %7s %7s %7s %7s %7s\n", job.name,
                o.failure.empty() ? "ok" : "FAILED", job.runs,
                static_cast<unsigned long long>(o.traffic.calls), modelledMs / 1000.0,
                o.wallMs / 1000.0, Ms(o.cpu.process).c_str(),
                Percent(o.cpu.process, modelledMs).c_str(), aim, Ms(o.cpu.window).c_str(),
                Percent(o.cpu.window, modelledMs).c_str(), Ms(others).c_str(),
                Ms(o.cpu.windows).c_str(), Ms(o.cpu.server).c_str());
    if (!o.failure.empty()) std::printf("  %s\n", o.failure.c_str());
}

// Runs every job and prints its row as it ends; counts the jobs that failed.
std::vector<Outcome> RunJobs(int* failures) {
    std::printf("%-37s %6s %4s %6s %10s %7s %7s %7s %7s %7s %7s %7s %7s %7s\n", "job", "result",
                "runs", "calls", "modelled s", "wall s", "CPU ms", "CPU %", "aim 2%", "window",
                "window%", "job+ ms", "GPT ms", "server");
    std::vector<Outcome> outcomes;
    uint32_t seed = 1;
    for (const Job& job : kJobs) {
        Outcome o;
        Run(job, seed++, o);
        if (!o.ran || !o.failure.empty()) ++*failures;
        PrintCpuRow(job, o);
        std::fflush(stdout);
        outcomes.push_back(o);
    }
    return outcomes;
}

void PrintOwnCost(const std::vector<Outcome>& outcomes) {
    std::printf("\nMORVANE's own cost: a job's wall time over its modelled bridge time, and the\n"
                "window thread's CPU per update of the window (progress moves and status\n"
                "texts, counted as the engine and the job make them).\n\n");
    std::printf("%-37s %10s %8s %10s %9s %12s\n", "job", "modelled s", "wall s", "wall/model",
                "updates", "window us/u");
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        if (!o.ran) continue;
        const double modelledMs = ModelledMs(o);
        const double updates = ProgressUpdates(kJobs[i]);
        char perUpdate[32] = "-";
        if (o.cpu.window >= 0)
            std::snprintf(perUpdate, sizeof(perUpdate), "%.1f", 1000.0 * o.cpu.window / updates);
        std::printf("%-37s %10.3f %8.3f %10.3f %9.0f %12s\n", kJobs[i].name, modelledMs / 1000.0,
                    o.wallMs / 1000.0, modelledMs > 0 ? o.wallMs / modelledMs : 0.0, updates,
                    perUpdate);
    }
}

void PrintAnswers(const std::vector<Outcome>& outcomes) {
    std::printf("\nMain window's answer to WM_NULL (SendMessageTimeout), sent every %d ms during\n"
                "one more job; aim: every answer within %.0f ms.\n\n",
                kSampleMs, kAnswerAimMs);
    std::printf("%-37s %8s %10s %8s %8s %8s %7s\n", "job", "samples", "median ms", "p99 ms",
                "max ms", "> 50 ms", "aim");
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        if (o.answersMs.empty()) continue;
        const double worst = Percentile(o.answersMs, 1.0);
        const long over = std::count_if(o.answersMs.begin(), o.answersMs.end(),
                                        [](double ms) { return ms > kAnswerAimMs; });
        std::printf("%-37s %8u %10.3f %8.3f %8.3f %8ld %7s\n", kJobs[i].name,
                    static_cast<unsigned>(o.answersMs.size()), Percentile(o.answersMs, 0.5),
                    Percentile(o.answersMs, 0.99), worst, over,
                    worst <= kAnswerAimMs && o.unanswered == 0 ? "met" : "MISSED");
        if (o.unanswered != 0)
            std::printf("  %d messages unanswered within %u ms\n", o.unanswered, kAnswerTimeoutMs);
    }
}

} // namespace

int main() {
    PrintIntroduction();
    int failures = 0;
    const std::vector<Outcome> outcomes = RunJobs(&failures);
    PrintOwnCost(outcomes);
    PrintAnswers(outcomes);
    morvane::ClearSettings();
    return failures == 0 ? 0 : 1;
}
