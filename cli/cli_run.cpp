#include "cli_run.h"

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "bridge_open.h"
#include "cli_args.h"
#include "cli_language.h"
#include "cli_texts.h"
#include "commands.h"
#include "console.h"
#include "kit_version.h"
#include "line_run.h"
#include "man_page.h"
#include "mcu_catalogue.h"
#include "mcu_catalogue_more.h"
#include "outcome.h"
#include "serial_isp.h"
#include "protocols/stk500v1.h"
#include "protocols/stk500v2.h"
#include "protocols/updi.h"

namespace {

// The running job's stop request, set by Ctrl+C.
std::atomic<int32_t> stopRequest{0};

void OnInterrupt(int) {
    stopRequest = 1;
}

// Opens the given bridge, or the first of 0..15 that opens, as MORVANE's
// scan does. The first that opens is the one: when another program holds it,
// the scan does not go on to a bridge that may be wired to another target.
BridgeOpening OpenFirstBridge(int32_t wanted, uint32_t* device, uint32_t* version,
                              bool* streamSet) {
    const int32_t first = wanted < 0 ? 0 : wanted;
    const int32_t last = wanted < 0 ? kBridgeIndexes - 1 : wanted;
    for (int32_t index = first; index <= last; ++index) {
        *device = static_cast<uint32_t>(index);
        const BridgeOpening opening = OpenBridgeExclusive(*device, version, streamSet);
        if (opening != kBridgeAbsent) return opening;
    }
    return kBridgeAbsent;
}

// The operations on a chip at a serial port (-P), through the protocol of -c:
// the same commands and the same runner, with the port's session as the job's.
int RunSerialCommand(const CliArgs& args, Console& console) {
    const IspProtocol& protocol = *args.protocol;
    const bool updi = &protocol == &kUpdiProtocol;
    console.Phase("bridge");
    SerialLink link;
    std::string error;
    const uint32_t baud = args.baud != 0 ? args.baud : kDefaultSerialBaud;
    if (!OpenSerialPort(args.port.c_str(), baud, updi ? kFrame8E2 : kFrame8N1, &link, &error)) {
        char text[512];
        std::snprintf(text, sizeof(text), kCliTextPortFailed, args.port.c_str());
        const int status = console.Outcome(text, kExitNoBridge);
        console.Detail(error);
        return status;
    }
    UpdiSession updiSession;
    Stk500Session stkSession;
    Stk500v2Session stk2Session;
    updiSession.link = &link;
    stkSession.link = &link;
    stk2Session.link = &link;
    int32_t rowCount = 0;
    const McuInfo* const* rows = SerialProtocolRows(protocol, &rowCount);
    CommandContext context = {console,
                              {0, args.model, nullptr, &stopRequest, console.Sink(), false},
                              0,
                              rows,
                              rowCount,
                              false,
                              {}};
    context.job.protocol = &protocol;
    context.job.session = updi ? static_cast<void*>(&updiSession)
                          : &protocol == &kStk500v2Protocol ? static_cast<void*>(&stk2Session)
                                                            : &stkSession;
    context.port = args.port.c_str();
    const int status = RunOperations(context, args);
    // The chip runs again, its programming left.
    if (context.identified) protocol.letRun(context.job);
    CloseSerialPort(&link);
    return status;
}

int RunCommand(const CliArgs& args, Console& console, const CliConsole& streams) {
    if (!args.port.empty()) return RunSerialCommand(args, console);
    uint32_t device = 0, version = 0;
    bool streamSet = false;
    console.Phase("bridge");
    const BridgeOpening opening = OpenFirstBridge(args.deviceIndex, &device, &version, &streamSet);
    if (opening == kBridgeAbsent) return console.Outcome(kCliTextNoBridge, kExitNoBridge);
    if (opening == kBridgeHeld) return console.Outcome(kCliTextBridgeHeld, kExitBridgeHeld);
    // A bridge that refused the stream mode is driven bit by bit.
    const std::atomic<int32_t> fast{args.fast && version >= kBridgeVersionFast && streamSet ? 1
                                                                                          : 0};
    // Bit-banged instructions go in batches: MORVANE's traffic is not this program's.
    CommandContext context = {console,
                              {device, args.model, &fast, &stopRequest, console.Sink(), true},
                              version,
                              kCliAvrModels,
                              kCliAvrModelCount,
                              false,
                              {}};
    const int status = args.line ? RunProductionLine(context, args, streams, &stopRequest)
                                 : RunOperations(context, args);
    CloseBridge(device);
    return status;
}

} // namespace

int RunCli(int argc, const char* const* argv, const CliConsole& streams) {
    // The run's language: the locale's, or --lang's (which the parser does not see).
    SetCliLanguage(SystemCliLanguage());
    CliLanguage language = CurrentCliLanguage();
    std::vector<const char*> words(argv, argv + argc);
    CliArgs args;
    std::string error;
    const bool languageTaken = TakeLanguageOption(&words, &language, &error);
    if (languageTaken) SetCliLanguage(language);
    if (!languageTaken ||
        !ParseCliArgs(static_cast<int>(words.size()), words.data(), &args, &error)) {
        std::fprintf(streams.err, L("morvane-cli: %s (morvane-cli --help shows the usage)\n"),
                     Localized(error).c_str());
        return kExitUsage;
    }
    if (args.help) {
        std::fputs(CliHelpText(language).c_str(), streams.out);
        return kExitOk;
    }
    if (args.generated != CliArgs::Generated::None) {
        // Each page in its own language, whatever the run's.
        const bool chinese = args.generated == CliArgs::Generated::ManChinese;
        SetCliLanguage(chinese ? CliLanguage::Chinese : CliLanguage::English);
        const std::string help = CliHelpText(CurrentCliLanguage());
        const std::string text =
            args.generated == CliArgs::Generated::BashCompletion
                ? CliBashCompletion(help)
                : CliManPage(help, chinese ? ManLanguage::Chinese : ManLanguage::English);
        std::fputs(text.c_str(), streams.out);
        return kExitOk;
    }
    if (args.version) {
        std::fprintf(streams.out, "morvane-cli %s\n", KIT_VERSION_TEXT);
        return kExitOk;
    }
    if (args.allBridges || !args.bridges.empty())
        return RunOnBridges(args, argc, argv, streams, &stopRequest);
    // On a line the operations' texts go to standard error, standard output
    // keeps one line per chip.
    const CliConsole operationStreams = {args.line ? streams.err : streams.out, streams.err,
                                         streams.terminal};
    Console console(operationStreams, args.quiet);
    console.SetVerbose(args.verbose);
    stopRequest = 0;
    void (*previous)(int) = std::signal(SIGINT, OnInterrupt);

    const int status = RunCommand(args, console, streams);

    std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
    std::fflush(streams.out);
    std::fflush(streams.err);
    return status;
}
