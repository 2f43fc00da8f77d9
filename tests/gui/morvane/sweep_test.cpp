// Fault and unplug sweeps through the real MORVANE. Each reference job runs
// once clean, then with one bridge library call failing (fail-call) for calls
// spread over the whole job, first and last included; the bridge is also
// pulled out at points spread over a job and plugged back in. The numbers of
// the calls come from the clean run's dump: the calls MORVANE makes before the
// job (opening the bridge, the notices), the job's own stream calls, and the
// calls after it.
//
// The ATmega targets' page writes are made shorter than one library call, so
// that every write is done by its first poll and the job's calls are the same
// in every run; the polls themselves are swept natively (tests/app).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "resource.h"
#include "hex_files.h"
#include "morvane_drive.h"

namespace {

using morvane::Instance;

constexpr const char* kTransferFailed = "数据传输失败";
constexpr int kSamplesPerJob = 10;

bool IdentificationFailure(const std::string& text) {
    static const std::set<std::string> kTexts = {kTransferFailed, "无法识别此MCU", "错误的MCU型号",
                                                 "不支持此MCU"};
    return kTexts.count(text) == 1;
}

// The window serves a message within a second.
bool Answers(HWND window) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
}

bool Enabled(HWND main, int id) {
    return IsWindowEnabled(GetDlgItem(main, id)) != FALSE;
}

// Idle after a job or a command: the download button reads "下载", browse,
// configure and reset are enabled, the bar is empty.
void ExpectIdle(HWND main) {
    EXPECT_EQ(drive::ItemText(main, IDC_MAIN_DOWNLOAD), "下载");
    for (int id : {IDC_MAIN_BROWSE, IDC_MAIN_CONFIGURE, IDC_MAIN_RESET})
        EXPECT_TRUE(Enabled(main, id)) << "control " << id << " disabled";
    EXPECT_EQ(SendDlgItemMessageA(main, IDC_MAIN_PROGRESS, PBM_GETPOS, 0, 0), 0) << "bar not empty";
}

// The lost-connection state: the four buttons that need a bridge disabled.
bool LostConnection(HWND main) {
    for (int id : {IDC_MAIN_BROWSE, IDC_MAIN_CONFIGURE, IDC_MAIN_RESET, IDC_MAIN_DOWNLOAD})
        if (Enabled(main, id)) return false;
    return true;
}

uint64_t Sum(const kq417sim::Dump& dump, std::initializer_list<const char*> names) {
    uint64_t sum = 0;
    for (const char* name : names)
        sum += dump.Counter(name);
    return sum;
}

uint64_t StreamCalls(const kq417sim::Dump& dump) {
    return Sum(dump, {"KQ417WriteData", "KQ417WriteRead", "KQ417StreamSPI4"});
}

// n points from first to last, spread evenly, both ends included.
std::vector<uint64_t> Spread(uint64_t first, uint64_t last, int n) {
    std::vector<uint64_t> points;
    const uint64_t span = last - first;
    if (span + 1 <= static_cast<uint64_t>(n)) {
        for (uint64_t k = first; k <= last; ++k)
            points.push_back(k);
        return points;
    }
    for (int i = 0; i < n; ++i)
        points.push_back(first + (span * static_cast<uint64_t>(i) + (n - 1) / 2) / (n - 1));
    return points;
}

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ---- the jobs ----

enum class Kind {
    Download,  // the command line's WF or WE
    Reset,     // the command line's RM, carried out inside the window's start
    FuseWrite, // the configure command, clear all, write
};

struct WineJob {
    const char* name;
    Kind kind;
    const char* scenario; // bridge and target lines
    const char* args;     // the command line; a download's quoted path is appended
    const char* fileName;
    bool hex;
    std::vector<uint8_t> image;
    const char* success;
};

void PrintTo(const WineJob& job, std::ostream* os) {
    *os << job.name;
}

std::vector<uint8_t> FlashImage(size_t n, uint32_t seed, size_t blankPage, size_t pageBytes) {
    std::vector<uint8_t> image = morvane::RandomBytes(n, seed);
    for (size_t i = 0; i < pageBytes + 5; ++i)
        image[blankPage * pageBytes + i] = 0xFF;
    return image;
}

const WineJob kJobs[] = {
    // An older chip: no hardware stream, so the job bit-bangs.
    {"MegaFlashBitBanged", Kind::Download,
     "bridge 0 version 0x2F\ntarget atmega8\ntiming page-us 500", "MEGA WF", "prog.bin", false,
     FlashImage(212, 1, 1, 64), "下载成功,共下载212字节"},
    // SPIBit never saved: the fast serial mode is on.
    {"MegaFlashFastSerial", Kind::Download,
     "bridge 0 version 0x30\ntarget atmega16\ntiming page-us 500", "MEGA16 WF", "prog.hex", true,
     FlashImage(2000, 2, 3, 128), "下载成功,共下载2000字节"},
    {"MegaEeprom", Kind::Download, "bridge 0 version 0x2F\ntarget atmega16", "MEGA16 WE",
     "data.bin", false, morvane::RandomBytes(40, 3), "下载成功,共下载40字节"},
    {"At89Flash", Kind::Download, "bridge 0 version 0x30\ntarget at89s52", "AT89S52 WF", "prog.bin",
     false, morvane::RandomBytes(1000, 5), "下载成功,共下载1000字节"},
    {"MegaReset",
     Kind::Reset,
     "bridge 0 version 0x30\ntarget atmega16",
     "MEGA16 RM",
     nullptr,
     false,
     {},
     "复位MCU成功"},
    {"At89Reset",
     Kind::Reset,
     "bridge 0 version 0x30\ntarget at89s51",
     "AT89S51 RM",
     nullptr,
     false,
     {},
     "复位MCU成功"},
    // Found through "MEGA AUTO"; clear all unprograms the low and extended fuse bits.
    {"MegaFuseWrite",
     Kind::FuseWrite,
     "bridge 0 version 0x30\ntarget atmega168\nfuses low 0x62 high 0xDF ext 0xF9",
     "",
     nullptr,
     false,
     {},
     "MEGA168写配置成功!"},
};

// The configure command in automatic mode, then clear all and write in the
// dialog. Returns the texts it showed: the status line's after a failed
// identification, else every message box's. false if it did not end in time.
bool ConfigureAndWrite(Instance& app, std::vector<std::string>& texts) {
    HWND main = app.Main();
    SendDlgItemMessageA(main, IDC_MAIN_MCU_LIST, CB_SETCURSEL, 0, 0);
    drive::PostCommand(main, IDC_MAIN_CONFIGURE);
    HWND dialog = nullptr;
    bool wrote = false, cancelled = false;
    return drive::WaitUntil(
        [&] {
            for (HWND w : drive::TopWindows(app.Pid())) {
                HWND owner = GetWindow(w, GW_OWNER);
                if (owner == main) {
                    dialog = w;
                } else if (owner != nullptr && IsWindowVisible(w)) {
                    // A message box of the dialog (also while the dialog is
                    // still hidden by its opening read).
                    texts.push_back(drive::MessageBoxText(w));
                    PostMessageA(w, WM_COMMAND, IDOK, 0);
                    drive::WaitUntil([&] { return !IsWindow(w); });
                    return false;
                }
            }
            if (dialog == nullptr) {
                std::string status = app.Status();
                if (!IdentificationFailure(status)) return false;
                texts.push_back(status);
                return true;
            }
            if (!IsWindow(dialog)) return true;
            if (!IsWindowVisible(dialog) || cancelled) return false;
            if (!texts.empty()) {
                drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
                cancelled = true;
            } else if (!wrote) {
                drive::PostCommand(dialog, IDC_CONFIG_CLEAR_ALL);
                drive::PostCommand(dialog, IDC_CONFIG_WRITE);
                wrote = true;
            }
            return false;
        },
        30000);
}

// One run of a job in its own folder; Start and Finish apart, so that the
// runs of a sample start together.
class JobRun {
  public:
    // prefix: global scenario lines; suffix: lines for the job's bridge.
    JobRun(const WineJob& job, const std::string& tag, const std::string& prefix,
           const std::string& suffix = "")
        : job_(job), prefix_(prefix), suffix_(suffix) {
        folder_ = morvane::MakeTestFolder(std::string("sweep-") + job.name + "-" + tag);
    }
    bool Start() {
        std::string args = job_.args;
        if (job_.fileName != nullptr) {
            const std::string path = folder_.File(job_.fileName);
            if (!morvane::WriteFile(path,
                                    job_.hex ? morvane::HexText(job_.image) : Text(job_.image)))
                return false;
            args += " \"" + path + "\"";
        }
        return app_.Start(folder_, prefix_ + "\n" + job_.scenario + "\n" + suffix_, args);
    }
    // Waits for the job's end; its final text is the status line's, or the
    // last message box's for the fuse write.
    bool Finish() {
        switch (job_.kind) {
        case Kind::Download:
            return app_.WaitJobEnd(&final_, 60000);
        case Kind::Reset:
            // Carried out before the window shows.
            final_ = app_.Status();
            return true;
        case Kind::FuseWrite: {
            std::vector<std::string> texts;
            bool ended = ConfigureAndWrite(app_, texts);
            final_ = texts.empty() ? "" : texts.back();
            return ended;
        }
        }
        return false;
    }
    // The window is idle and answers.
    void ExpectIdleAndAnswering() {
        ExpectIdle(app_.Main());
        EXPECT_TRUE(Answers(app_.Main())) << "the window does not answer";
    }
    void PostClose() { drive::PostClose(app_.Main()); }
    // After PostClose: the exit code 0 and the simulator's dump.
    void Closed(kq417sim::Dump& dump) {
        EXPECT_EQ(app_.Process().WaitExit(20000), 0u);
        std::string error;
        EXPECT_TRUE(app_.ReadDump(&dump, &error)) << error;
    }
    void Close(kq417sim::Dump& dump) {
        ExpectIdleAndAnswering();
        PostClose();
        Closed(dump);
    }
    Instance& App() { return app_; }
    const std::string& FinalText() const { return final_; }

  private:
    const WineJob& job_;
    std::string prefix_, suffix_;
    morvane::TestFolder folder_;
    Instance app_;
    std::string final_;
};

using Runs = std::vector<std::unique_ptr<JobRun>>;

// Starts the runs side by side (each start waits for its window).
bool StartAll(Runs& runs) {
    std::vector<char> started(runs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] { started[i] = runs[i]->Start() ? 1 : 0; });
    for (std::thread& thread : threads)
        thread.join();
    return std::all_of(started.begin(), started.end(), [](char ok) { return ok != 0; });
}

// Where a job's calls lie in the whole run's numbering.
struct CallPlan {
    uint64_t before = 0; // MORVANE's calls before the job's first
    uint64_t job = 0;
    uint64_t after = 0;
};

CallPlan PlanOf(const WineJob& job, const kq417sim::Dump& dump) {
    const uint64_t opening =
        Sum(dump, {"KQ417OpenDevice", "KQ417SetExclusive", "KQ417GetVerIC", "KQ417SetStream"});
    const uint64_t notices = dump.Counter("KQ417SetDeviceNotify");
    const uint64_t close = dump.Counter("KQ417CloseDevice");
    // The reset of the command line runs before the notices are registered.
    if (job.kind == Kind::Reset) return {opening, StreamCalls(dump), notices + close};
    return {opening + notices, StreamCalls(dump), close};
}

// A clean run: the success text, the image where it belongs; its call plan.
CallPlan CleanRun(const WineJob& job) {
    JobRun run(job, "clean", "");
    CallPlan plan;
    if (!run.Start()) {
        ADD_FAILURE() << "MORVANE did not start";
        return plan;
    }
    EXPECT_TRUE(run.Finish()) << "no end; last text " << run.App().Status();
    EXPECT_EQ(run.FinalText(), job.success);
    kq417sim::Dump dump;
    run.Close(dump);
    EXPECT_EQ(dump.Counter("failed-calls"), 0u);
    EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
    plan = PlanOf(job, dump);
    EXPECT_EQ(dump.Counter("calls"), plan.before + plan.job + plan.after) << "calls of no kind";
    const kq417sim::DumpTarget* chip = dump.Target(0);
    if (chip == nullptr) {
        ADD_FAILURE() << "no target in the dump";
        return plan;
    }
    if (job.kind == Kind::Download) {
        const bool eeprom = std::string(job.args).find(" WE") != std::string::npos;
        const std::vector<uint8_t>& memory = eeprom ? chip->memories.eeprom : chip->memories.flash;
        EXPECT_TRUE(memory.size() >= job.image.size() &&
                    std::equal(job.image.begin(), job.image.end(), memory.begin()))
            << "the chip does not hold the image";
    } else if (job.kind == Kind::FuseWrite) {
        EXPECT_EQ(chip->memories.lowFuse, 0xFF);
        EXPECT_EQ(chip->memories.extFuse, 0xFF);
    }
    return plan;
}

class FaultSweep : public testing::TestWithParam<WineJob> {};

TEST_P(FaultSweep, AFailedCallEndsTheJobWithAFailureAndTheWindowIdle) {
    const WineJob& job = GetParam();
    morvane::ClearSettings();
    const CallPlan plan = CleanRun(job);
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(plan.job, 0u);

    const std::vector<uint64_t> sample = Spread(1, plan.job, kSamplesPerJob);
    Runs runs;
    for (uint64_t k : sample)
        runs.push_back(std::make_unique<JobRun>(job, std::to_string(k),
                                                "fail-call " + std::to_string(plan.before + k)));
    ASSERT_TRUE(StartAll(runs));
    auto trace = [&](size_t i) {
        return "job call " + std::to_string(sample[i]) + " of " + std::to_string(plan.job) +
               " failing (library call " + std::to_string(plan.before + sample[i]) + ")";
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(trace(i));
        JobRun& run = *runs[i];
        EXPECT_TRUE(run.Finish()) << "no end; last text " << run.App().Status();
        EXPECT_EQ(run.FinalText(), kTransferFailed);
        run.ExpectIdleAndAnswering();
        run.PostClose();
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(trace(i));
        kq417sim::Dump dump;
        runs[i]->Closed(dump);
        EXPECT_EQ(dump.Counter("failed-calls"), 1u);
        EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
        // Nothing is sent to the bridge after the failed call.
        EXPECT_EQ(dump.Counter("calls"), plan.before + sample[i] + plan.after);
    }
    std::printf("fault sweep under Wine: %s: %llu calls before the job, %llu in it, %zu runs\n",
                job.name, static_cast<unsigned long long>(plan.before),
                static_cast<unsigned long long>(plan.job), sample.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(ReferenceJobs, FaultSweep, testing::ValuesIn(kJobs),
                         [](const testing::TestParamInfo<WineJob>& info) {
                             return std::string(info.param.name);
                         });

// The calls before a download job, each failing once: the ones whose result
// MORVANE does not rely on leave the job's success standing.
TEST(FaultSweep, CallsBeforeTheJob) {
    const WineJob& job = kJobs[1]; // the fast serial flash job
    struct Case {
        uint64_t call;
        const char* function;
        const char* finalText;   // nullptr: no job runs
        int hardwareStreamCalls; // -1: some
        const char* why;
    };
    const Case cases[] = {
        {1, "KQ417OpenDevice", nullptr, 0,
         "no bridge opens at any index: the start action is dropped"},
        {2, "KQ417SetExclusive", job.success, -1,
         "the claim's result is not looked at; the bridge serves the job"},
        {3, "KQ417GetVerIC", job.success, 0,
         "a version of 0 is an older chip: no stream mode, the job bit-bangs"},
        {4, "KQ417SetStream", kTransferFailed, 1,
         "the stream mode is missing: the first hardware transfer is refused"},
        {5, "KQ417SetDeviceNotify", job.success, -1,
         "no plug notices (\"设置KQ417设备监视失败\"), the job still runs"},
    };
    morvane::ClearSettings();
    std::vector<std::unique_ptr<JobRun>> runs;
    for (const Case& c : cases) {
        runs.push_back(std::make_unique<JobRun>(job,
                                                std::string("startup") + std::to_string(c.call),
                                                "fail-call " + std::to_string(c.call)));
        ASSERT_TRUE(runs.back()->Start());
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.function) + " failing: " + c.why);
        JobRun& run = *runs[i];
        HWND main = run.App().Main();
        kq417sim::Dump dump;
        if (c.finalText == nullptr) {
            EXPECT_TRUE(drive::WaitItemText(main, IDC_MAIN_STATUS, "正在监视KQ417设备插拔..."))
                << run.App().Status();
            ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(main, IDC_MAIN_PROGRESS)));
            EXPECT_EQ(drive::ItemText(main, IDC_MAIN_DOWNLOAD), "下载") << "a job started";
            EXPECT_TRUE(LostConnection(main));
            EXPECT_TRUE(Answers(main));
            EXPECT_EQ(run.App().Close(), 0u);
            ASSERT_TRUE(run.App().ReadDump(&dump));
            EXPECT_EQ(dump.Counter("KQ417OpenDevice"), 16u);
            EXPECT_EQ(StreamCalls(dump), 0u);
            continue;
        }
        EXPECT_TRUE(run.Finish()) << "no end; last text " << run.App().Status();
        EXPECT_EQ(run.FinalText(), c.finalText);
        run.Close(dump);
        if (c.hardwareStreamCalls < 0)
            EXPECT_GT(dump.Counter("KQ417StreamSPI4"), 0u);
        else
            EXPECT_EQ(dump.Counter("KQ417StreamSPI4"),
                      static_cast<uint64_t>(c.hardwareStreamCalls));
        const size_t violations = c.call == 4 ? 1 : 0;
        EXPECT_EQ(dump.violations.size(), violations);
        if (dump.violations.size() == violations && violations) {
            EXPECT_NE(dump.violations.front().find("KQ417StreamSPI4"), std::string::npos)
                << dump.violations.front();
        }
    }
}

// ---- the unplug sweep ----

// The bridge is pulled out after the n-th call of the fast serial flash job
// (0: before its first), for points spread over the job: the window loses the
// connection, finds the bridge again when it is plugged back in, and a second
// job succeeds on it.
TEST(UnplugSweep, LostAtAnyPointThenReplugAndALaterJobSucceeds) {
    const WineJob& job = kJobs[1];
    morvane::ClearSettings();
    const CallPlan plan = CleanRun(job);
    ASSERT_FALSE(HasFailure());
    const std::vector<uint64_t> sample = Spread(0, plan.job, 8);

    Runs runs;
    std::vector<std::string> controls;
    for (uint64_t k : sample) {
        const std::string tag = "unplug" + std::to_string(k);
        controls.push_back(morvane::MakeTestFolder("sweep-control-" + tag).File("control.txt"));
        ASSERT_TRUE(morvane::WriteFile(controls.back(), ""));
        runs.push_back(
            std::make_unique<JobRun>(job, tag, "control " + controls.back(),
                                     "unplug after-calls " + std::to_string(plan.before + k)));
    }
    ASSERT_TRUE(StartAll(runs));
    auto trace = [&](size_t i) {
        return "pulled out after job call " + std::to_string(sample[i]) + " of " +
               std::to_string(plan.job);
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(trace(i));
        Instance& app = runs[i]->App();
        HWND main = app.Main();
        EXPECT_TRUE(drive::WaitUntil(
            [&] {
                return app.Status() == "与KQ417设备失去连接" && LostConnection(main) &&
                       drive::ItemText(main, IDC_MAIN_DOWNLOAD) == "下载";
            },
            30000))
            << "not lost; last text " << app.Status();
        EXPECT_TRUE(Answers(main));
        ASSERT_TRUE(morvane::WriteFile(controls[i], "plug 0\n"));
        // Back: the buttons say so; a job that the unplug broke keeps its
        // failure on the status line.
        const char* back = sample[i] < plan.job ? "数据传输失败" : "成功打开KQ417设备";
        EXPECT_TRUE(drive::WaitUntil(
            [&] {
                return app.Status() == back && Enabled(main, IDC_MAIN_DOWNLOAD) &&
                       Enabled(main, IDC_MAIN_BROWSE) && Enabled(main, IDC_MAIN_CONFIGURE) &&
                       Enabled(main, IDC_MAIN_RESET);
            },
            10000))
            << "not back; last text " << app.Status();
        // The file chosen before is downloaded again (the status line is
        // cleared first: the failure on it is a job's final text too).
        EXPECT_EQ(app.Download(), job.success);
        runs[i]->ExpectIdleAndAnswering();
        runs[i]->PostClose();
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(trace(i));
        kq417sim::Dump dump;
        runs[i]->Closed(dump);
        EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
        // Opened again and prepared again: the stream mode is sent once more.
        EXPECT_EQ(dump.Counter("KQ417SetStream"), 2u);
        const kq417sim::DumpTarget* chip = dump.Target(0);
        ASSERT_NE(chip, nullptr);
        EXPECT_TRUE(std::equal(job.image.begin(), job.image.end(), chip->memories.flash.begin()))
            << "the chip does not hold the image";
    }
    std::printf("unplug sweep under Wine: %s: %zu points over %llu job calls\n", job.name,
                sample.size(), static_cast<unsigned long long>(plan.job));
}

} // namespace
