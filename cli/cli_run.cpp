#include "cli_run.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "app_state.h"
#include "bridge_streams.h"
#include "cli_args.h"
#include "config_bytes.h"
#include "download_steps.h"
#include "engine_state.h"
#include "fuse_rules.h"
#include "hex_writer.h"
#include "identify.h"
#include "kq417dll.h"
#include "mcu_catalogue.h"
#include "memory_read.h"
#include "outcome.h"
#include "program_file.h"
#include "programming.h"
#include "progress.h"
#include "texts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kBarSpan = 1024;
constexpr int kBarWidth = 30;
constexpr int kTextChars = 256;

// The chip's memory as read back; the largest flash is 128 KiB.
uint8_t g_chipBuffer[kFileBufferBytes];

// ---- the console: step texts, progress, the outcome line ----

const CliConsole* g_console = nullptr;
bool g_quiet = false;
std::string g_pending;   // the last status text, not printed yet
uint32_t g_total = 0;    // bytes of the running operation
int32_t g_position = 0;  // the bar, 0..kBarSpan
int g_plainTenths = 0;   // plain lines printed for this phase, by tenths
bool g_barShown = false; // a terminal bar line is open
int32_t g_drawnPosition = -1;
Clock::time_point g_phaseStart, g_lastDraw;

void EndBar() {
    if (g_barShown) std::fputc('\n', g_console->err);
    g_barShown = false;
}

void FlushPending() {
    if (g_pending.empty()) return;
    EndBar();
    if (!g_quiet) std::fprintf(g_console->err, "%s\n", g_pending.c_str());
    g_pending.clear();
}

void Draw() {
    if (g_quiet || g_total == 0) return;
    const Clock::time_point now = Clock::now();
    const uint32_t bytes =
        static_cast<uint32_t>(static_cast<uint64_t>(g_position) * g_total / kBarSpan);
    const double seconds = std::chrono::duration<double>(now - g_phaseStart).count();
    const double perSecond = seconds > 0 ? bytes / seconds : 0;
    char rate[32];
    if (perSecond < 1024)
        std::snprintf(rate, sizeof(rate), "%.0f B/s", perSecond);
    else
        std::snprintf(rate, sizeof(rate), "%.1f KiB/s", perSecond / 1024);
    FILE* err = g_console->err;
    if (!g_console->terminal) {
        const int tenths = g_position * 10 / kBarSpan;
        if (tenths <= g_plainTenths) return;
        g_plainTenths = tenths;
        FlushPending();
        std::fprintf(err, "  %3d%%  %u/%u bytes  %s\n", tenths * 10, bytes, g_total, rate);
        return;
    }
    if (g_barShown &&
        (g_position == g_drawnPosition ||
         (g_position < kBarSpan && now - g_lastDraw < std::chrono::milliseconds(100))))
        return;
    g_drawnPosition = g_position;
    g_lastDraw = now;
    FlushPending();
    char bar[kBarWidth + 1];
    const int filled = g_position * kBarWidth / kBarSpan;
    for (int k = 0; k < kBarWidth; ++k)
        bar[k] = k < filled ? '#' : '-';
    bar[kBarWidth] = '\0';
    std::fprintf(err, "\r[%s] %3d%%  %u/%u bytes  %s  ", bar, g_position * 100 / kBarSpan, bytes,
                 g_total, rate);
    std::fflush(err);
    g_barShown = true;
}

void StartPhase() {
    g_position = 0;
    g_plainTenths = 0;
    g_drawnPosition = -1;
    g_phaseStart = Clock::now();
}

void PortGetRange(ProgressRange* range) {
    range->low = 0;
    range->high = kBarSpan;
}
void PortSetPosition(int32_t position) {
    if (position <= 0) {
        EndBar();
        StartPhase();
        return;
    }
    g_position = position < kBarSpan ? position : kBarSpan;
    Draw();
}
void PortAdvance(int32_t step) {
    g_position = g_position + step < kBarSpan ? g_position + step : kBarSpan;
    Draw();
}
void PortStatus(const char* text) {
    FlushPending();
    g_pending = text;
}
const ProgressPort kConsolePort = {PortGetRange, PortSetPosition, PortAdvance, PortStatus};

// The outcome line, once, after the texts that led to it.
int Outcome(const char* outcome, int status) {
    const std::string text = outcome; // it may be the pending text itself
    if (g_pending != text) FlushPending();
    g_pending.clear();
    EndBar();
    std::fprintf(status == kExitOk ? g_console->out : g_console->err, "%s\n", text.c_str());
    return status;
}
// A detail line for a failure, after its outcome line.
void Detail(const std::string& line) {
    std::fprintf(g_console->err, "%s\n", line.c_str());
}

void OnInterrupt(int) {
    g_stopFlag = 1;
}

// ---- the bridge ----

// Opens the bridge as MORVANE's scan does: the given index, or the first of
// 0..15 that opens. The hardware stream is prepared where the chip has it.
bool OpenBridge(int32_t wanted, uint32_t* version) {
    const int32_t first = wanted < 0 ? 0 : wanted;
    const int32_t last = wanted < 0 ? kKq417DeviceIndexes - 1 : wanted;
    for (int32_t index = first; index <= last; ++index) {
        const uint32_t device = static_cast<uint32_t>(index);
        if (KQ417OpenDevice(device) == kKq417OpenFailed) continue;
        KQ417SetExclusive(device, 1);
        *version = KQ417GetVerIC(device);
        if (*version >= kKq417ChipVersionFast) KQ417SetStream(device, kKq417StreamModeSpi);
        g_deviceIndex = index;
        return true;
    }
    return false;
}

uint32_t Device() {
    return static_cast<uint32_t>(g_deviceIndex.load());
}
const char* ModelName() {
    return kMcuList[g_mcuIndex.load()].name;
}
const char* MemoryWord(bool eeprom) {
    return eeprom ? "EEPROM" : "FLASH";
}
// A text of the system with one %s.
std::string Format(const char* format, const char* text) {
    char buffer[kTextChars];
    std::snprintf(buffer, sizeof(buffer), format, text);
    return buffer;
}
// A text of the system with one %d.
std::string FormatCount(const char* format, uint32_t count) {
    char buffer[kTextChars];
    std::snprintf(buffer, sizeof(buffer), format, static_cast<int>(count));
    return buffer;
}
std::string Hex2(uint8_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof(buffer), "0x%02X", value);
    return buffer;
}

int IdentifyOutcome(uint8_t code) {
    return Outcome(ResultText(code), code == kResultTransferFailed ? kExitTransfer : kExitIdentify);
}

// ---- commands ----

int FileOutcome(int loaded, const CliArgs& args, uint32_t fileBytes) {
    if (loaded != kFileHexRefused) return Outcome(g_pending.c_str(), kExitFile);
    const int status = Outcome(g_pending.c_str(), kExitBadHex);
    if (HasLfOnlyLineEnds(g_rawFileBuffer, fileBytes))
        Detail(
            "原因: 此HEX文件的行尾只有LF(例如Linux上的SDCC所写), 需要CR LF; 请先转换: unix2dos \"" +
            args.file + "\" 或 sed -i 's/$/\\r/' \"" + args.file + "\"");
    return status;
}

int Write(const CliArgs& args) {
    const uint8_t identified = IdentifyJobMcu();
    if (IdentificationFailed(identified)) return IdentifyOutcome(identified);
    const uint8_t* data = nullptr;
    uint32_t count = 0, fileBytes = 0;
    const int loaded = LoadProgramData(args.file.c_str(), &data, &count, &fileBytes);
    if (loaded != kFileReadOk) return FileOutcome(loaded, args, fileBytes);
    g_total = count;
    const uint8_t programmed = ProgramJobData(args.eeprom ? 1 : 0, data, count);
    return Outcome(g_pending.c_str(), ExitOfResult(programmed));
}

uint8_t ReadChip(bool eeprom, uint32_t n, const char* format) {
    PortStatus(Format(format, ModelName()).c_str());
    g_total = n;
    StartPhase();
    return eeprom ? ReadEeprom(g_chipBuffer, n) : ReadFlash(g_chipBuffer, n);
}

int Verify(const CliArgs& args) {
    const uint8_t identified = IdentifyJobMcu();
    if (IdentificationFailed(identified)) return IdentifyOutcome(identified);
    const uint8_t* data = nullptr;
    uint32_t count = 0, fileBytes = 0;
    const int loaded = LoadProgramData(args.file.c_str(), &data, &count, &fileBytes);
    if (loaded != kFileReadOk) return FileOutcome(loaded, args, fileBytes);
    const uint8_t read = ReadChip(args.eeprom, count,
                                  args.eeprom ? "正在校验%s的EEPROM..." : "正在校验%s的FLASH...");
    if (read != kResultOk) return Outcome(ResultText(read), ExitOfResult(read));
    uint32_t first = count, differing = 0;
    for (uint32_t a = 0; a < count; ++a) {
        if (g_chipBuffer[a] == data[a]) continue;
        if (first == count) first = a;
        ++differing;
    }
    if (differing != 0) {
        const int status = Outcome(ResultText(kResultVerifyFailed), kExitVerify);
        char line[kTextChars];
        std::snprintf(line, sizeof(line), "%s 0x%05X: chip 0x%02X, file 0x%02X (%u bytes differ)",
                      MemoryWord(args.eeprom), first, g_chipBuffer[first], data[first], differing);
        Detail(line);
        return status;
    }
    return Outcome(FormatCount("校验成功,共校验%d字节", count).c_str(), kExitOk);
}

bool SaveFile(const std::string& path, const uint8_t* bytes, size_t size, std::string* failure) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *failure = "创建文件失败";
        return false;
    }
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return true;
    *failure = "写文件错误";
    return false;
}

int Read(const CliArgs& args) {
    const uint8_t identified = IdentifyJobMcu();
    if (IdentificationFailed(identified)) return IdentifyOutcome(identified);
    const McuInfo& model = kMcuList[g_mcuIndex.load()];
    const uint32_t n = args.eeprom ? model.eepromBytes : model.flashBytes;
    const uint8_t read =
        ReadChip(args.eeprom, n, args.eeprom ? "正在读取%s的EEPROM..." : "正在读取%s的FLASH...");
    if (read != kResultOk) return Outcome(ResultText(read), ExitOfResult(read));
    std::string failure;
    bool saved;
    if (IsHexPath(args.file.c_str())) {
        const std::string text = ImageToHex(g_chipBuffer, n);
        saved = SaveFile(args.file, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                         &failure);
    } else {
        saved = SaveFile(args.file, g_chipBuffer, n, &failure);
    }
    if (!saved) return Outcome(failure.c_str(), kExitFile);
    return Outcome(FormatCount("读取成功,共读取%d字节", n).c_str(), kExitOk);
}

int Erase() {
    const uint8_t identified = IdentifyJobMcu();
    if (IdentificationFailed(identified)) return IdentifyOutcome(identified);
    PortStatus("正在擦除芯片...");
    // Programming an empty image is the chip erase alone.
    const uint8_t erased = ProgramFlash(g_chipBuffer, 0);
    if (erased != kResultOk) return Outcome(ResultText(erased), ExitOfResult(erased));
    return Outcome("擦除芯片成功", kExitOk);
}

int Reset() {
    PortStatus("正在复位芯片...");
    const uint8_t identified = IdentifyMcu();
    if (IdentificationFailed(identified)) return IdentifyOutcome(identified);
    const int reset = IsAvrModel(g_mcuIndex) ? ResetAvr(Device()) : ResetAt89(Device());
    if (reset != 1) return Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    return Outcome("复位MCU成功", kExitOk);
}

int Identify(uint32_t version) {
    const uint8_t identified = IdentifyJobMcu();
    if (IdentificationFailed(identified)) return IdentifyOutcome(identified);
    FlushPending();
    const McuInfo& model = kMcuList[g_mcuIndex.load()];
    std::fprintf(g_console->out,
                 "%s  signature %02X %02X %02X  bridge %d  chip version 0x%02X (%s)\n", model.name,
                 model.signature[0], model.signature[1], model.signature[2],
                 static_cast<int>(g_deviceIndex.load()), version,
                 version >= kKq417ChipVersionFast ? "hardware serial stream" : "bit-banged only");
    return Outcome("完成对MCU型号的识别", kExitOk);
}

void PrintMegaConfig(const MegaConfig& config) {
    const int32_t mcu = g_mcuIndex.load();
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        if (!config.read[byte]) continue;
        std::string line = std::string(kMegaByteWords[byte]) + "    ";
        line.resize(6, ' ');
        line += Hex2(config.value[byte]);
        for (int bit = 7; bit >= 0; --bit)
            for (const ConfigBox& box : kConfigBoxes)
                if (box.byte == byte && box.bit == bit) {
                    // A bit the model does not name shows its number.
                    line += std::string(ConfigBoxEnabled(box, mcu) ? "  " : "  bit") +
                            ConfigBoxCaption(box, mcu) + "=" +
                            static_cast<char>('0' + ((config.value[byte] >> bit) & 1));
                }
        std::fprintf(g_console->out, "%s\n", line.c_str());
    }
    std::fprintf(g_console->out, "(a bit 0 is programmed)\n");
}

int MegaFuses(const CliArgs& args) {
    const int32_t mcu = g_mcuIndex.load();
    MegaConfig config;
    if (ReadMegaConfig(Device(), mcu, &config) != kResultOk)
        return Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    bool setting = false;
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        if (!args.set[byte]) continue;
        setting = true;
        if (!config.read[byte])
            return Outcome(Format("拒绝写配置: %s没有此字节", ModelName()).c_str(), kExitRefused);
        const char* risky = RiskyFuseSetting(mcu, static_cast<MegaByte>(byte), args.value[byte]);
        if (risky != nullptr && !args.force) {
            const int status = Outcome(Format("拒绝写配置: %s", risky).c_str(), kExitRefused);
            Detail(std::string(kMegaByteWords[byte]) + "=" + Hex2(args.value[byte]) + " sets " +
                   risky +
                   ": serial programming could no longer reach the chip; --force writes it");
            return status;
        }
        config.value[byte] = args.value[byte];
    }
    if (!setting) {
        FlushPending();
        PrintMegaConfig(config);
        return Outcome(Format("%s读配置成功!", ModelName()).c_str(), kExitOk);
    }
    MegaByte failed = kMegaLock;
    if (WriteMegaConfig(Device(), mcu, config, &failed) != kResultOk)
        return Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    MegaConfig back;
    uint8_t differing[kMegaByteCount] = {};
    const EngineResult proof = VerifyMegaConfig(Device(), mcu, config, &back, differing);
    if (proof == kResultTransferFailed)
        return Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    FlushPending();
    PrintMegaConfig(back);
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        if (differing[byte] == 0) continue;
        const int status = Outcome(Format("%s写配置校验错误!", ModelName()).c_str(), kExitVerify);
        Detail(std::string(kMegaByteWords[byte]) + ": wrote " + Hex2(config.value[byte]) +
               ", reads " + Hex2(back.value[byte]));
        return status;
    }
    return Outcome(Format("%s写配置成功!", ModelName()).c_str(), kExitOk);
}

int At89Fuses(const CliArgs& args) {
    int32_t mode = 0;
    if (ReadAt89Lock(Device(), &mode) != kResultOk)
        return Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    if (args.set[kMegaLock]) {
        if (WriteAt89Lock(Device(), args.value[kMegaLock]) != kResultOk ||
            VerifyAt89Lock(Device(), args.value[kMegaLock], &mode) == kResultTransferFailed)
            return Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    }
    FlushPending();
    std::fprintf(g_console->out, "lock mode %d  %s\n", static_cast<int>(mode),
                 kAt89LockButtons[mode].caption);
    if (!args.set[kMegaLock]) return Outcome(Format("%s读配置成功!", ModelName()).c_str(), kExitOk);
    if (mode != args.value[kMegaLock]) {
        const int status = Outcome(Format("写%s配置校验错误!", ModelName()).c_str(), kExitVerify);
        Detail("lock mode: wrote " + std::to_string(args.value[kMegaLock]) + ", reads " +
               std::to_string(mode) + " (lock bits are cleared only by a chip erase)");
        return status;
    }
    return Outcome(Format("写%s配置成功!", ModelName()).c_str(), kExitOk);
}

int Fuses(const CliArgs& args) {
    const uint8_t identified = IdentifyJobMcu();
    if (IdentificationFailed(identified)) return IdentifyOutcome(identified);
    return IsAvrModel(g_mcuIndex) ? MegaFuses(args) : At89Fuses(args);
}

int RunCommand(const CliArgs& args) {
    uint32_t version = 0;
    if (!OpenBridge(args.deviceIndex, &version)) return Outcome(kNoBridgeText, kExitNoBridge);
    g_mcuIndex = args.mcuIndex;
    g_fastSerialMode = args.fast && version >= kKq417ChipVersionFast ? 1 : 0;
    int status = kExitUsage;
    switch (args.command) {
    case kCommandWrite:
        status = Write(args);
        break;
    case kCommandVerify:
        status = Verify(args);
        break;
    case kCommandRead:
        status = Read(args);
        break;
    case kCommandErase:
        status = Erase();
        break;
    case kCommandReset:
        status = Reset();
        break;
    case kCommandIdentify:
        status = Identify(version);
        break;
    case kCommandFuses:
        status = Fuses(args);
        break;
    case kCommandNone:
        break;
    }
    KQ417CloseDevice(Device());
    return status;
}

} // namespace

int RunCli(int argc, const char* const* argv, const CliConsole& console) {
    CliArgs args;
    std::string error;
    if (!ParseCliArgs(argc, argv, &args, &error)) {
        std::fprintf(console.err, "morvane-cli: %s (morvane-cli --help shows the usage)\n",
                     error.c_str());
        return kExitUsage;
    }
    if (args.help) {
        std::fputs(kCliHelpText, console.out);
        return kExitOk;
    }
    g_console = &console;
    g_quiet = args.quiet;
    g_pending.clear();
    g_total = 0;
    g_barShown = false;
    StartPhase();
    g_stopFlag = 0;
    SetProgressPort(&kConsolePort);
    void (*previous)(int) = std::signal(SIGINT, OnInterrupt);

    const int status = RunCommand(args);

    std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
    SetProgressPort(nullptr);
    std::fflush(console.out);
    std::fflush(console.err);
    g_console = nullptr;
    return status;
}
