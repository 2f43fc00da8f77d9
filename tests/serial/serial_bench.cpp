// The serial protocols' speed, side by side on one simulated chip and one
// line model (every frame its bits at the baud rate, each round trip 1 ms):
// avrdude 7.1, the engine's protocol functions and morvane-cli (its write
// flash: comparison, erase, pages, verification) each erase, write and
// verify the same image on a blank chip.
// The floor is the image sent once and read back once, plus the waits that
// no protocol can overlap (the chip erase; the bootloader's page writes,
// which it finishes before it answers; a UPDI page's self-timed write where
// it takes longer than the next page's bytes on the line). Not a test: tools/bench-report runs it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "child_run.h"
#include "protocols/stk500v1.h"
#include "protocols/stk500v2.h"
#include "protocols/updi.h"
#include "pty_line.h"
#include "stk500_target.h"
#include "updi_target.h"

namespace {

struct Job {
    const char* part;
    const char* avrdudePart;
    uint32_t imageBytes;
};

std::vector<unsigned char> Image(uint32_t count) {
    std::vector<unsigned char> data(count);
    uint32_t seed = 77;
    for (auto& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    return data;
}

std::unique_ptr<serialsim::SerialTarget> MakeTarget(const char* part) {
    if (const auto* updi = serialsim::FindUpdiPart(part))
        return std::make_unique<serialsim::UpdiTarget>(*updi);
    return std::make_unique<serialsim::Stk500Target>(*serialsim::FindBootloaderPart(part));
}

// The modelled time of avrdude's job in ms; < 0 when it failed (quiet is
// set where a failure is expected: avrdude 7.1 leaves the UPDI clock at its
// default, which takes no line faster than about 235 kbaud).
double AvrdudeMs(const Job& job, uint32_t baud, const ScratchFolder& folder, bool quiet) {
    auto target = MakeTarget(job.part);
    serialsim::PtyLine line(*target);
    const bool updi = serialsim::FindUpdiPart(job.part) != nullptr;
    const auto* boot = serialsim::FindBootloaderPart(job.part);
    const char* programmer = updi ? "serialupdi" : boot->stkVersion == 2 ? "wiring" : "arduino";
    std::vector<std::string> args = {"avrdude", "-q", "-q", "-c", programmer,
                                     "-p", job.avrdudePart, "-P", line.path(), "-b",
                                     std::to_string(baud)};
    if (updi)
        args.push_back("-e");
    args.push_back("-U");
    args.push_back("flash:w:" + folder.file("image.bin") + ":r");
    const ChildResult run = RunChild(args, 300000);
    if (run.timedOut || run.status != 0) {
        if (!quiet)
            std::fprintf(stderr, "avrdude failed on %s:\n%s\n", job.part, run.output.c_str());
        return -1;
    }
    return line.stats().lineNs / 1e6;
}

double OursMs(const Job& job, uint32_t baud, const std::vector<unsigned char>& image) {
    auto target = MakeTarget(job.part);
    serialsim::PtyLine line(*target);
    SerialLink link;
    std::string error;
    const bool updi = serialsim::FindUpdiPart(job.part) != nullptr;
    if (!OpenSerialPort(line.path().c_str(), baud, updi ? kFrame8E2 : kFrame8N1, &link, &error))
        return -1;
    SerialResult result;
    if (updi) {
        UpdiSession session;
        result = UpdiOpen(session, link);
        if (result == SerialResult::Ok)
            result = UpdiProgramFlash(session, image.data(), uint32_t(image.size()));
        UpdiClose(session);
    } else if (serialsim::FindBootloaderPart(job.part)->stkVersion == 2) {
        Stk500v2Session session;
        result = Stk500v2Open(session, link);
        if (result == SerialResult::Ok)
            result = Stk500v2Write(session, Stk500Memory::Flash, 0, image.data(), uint32_t(image.size()));
        Stk500v2Close(session);
    } else {
        Stk500Session session;
        result = Stk500Open(session, link);
        if (result == SerialResult::Ok)
            result = Stk500Write(session, Stk500Memory::Flash, 0, image.data(), uint32_t(image.size()));
        Stk500Close(session);
    }
    CloseSerialPort(&link);
    if (result != SerialResult::Ok) {
        std::fprintf(stderr, "the engine failed on %s: %s\n", job.part, SerialResultText(result));
        return -1;
    }
    return line.stats().lineNs / 1e6;
}

// morvane-cli's write of the flash (what it does on a port: the comparison,
// the erase, the pages, the read-back); < 0 when it failed, kNoCli when the
// command line has no protocol for the chip's bootloader.
constexpr double kNoCli = -2;
double CliMs(const Job& job, uint32_t baud, const ScratchFolder& folder) {
    auto target = MakeTarget(job.part);
    serialsim::PtyLine line(*target);
    const bool updi = serialsim::FindUpdiPart(job.part) != nullptr;
    const auto* boot = serialsim::FindBootloaderPart(job.part);
    const char* protocol = updi ? "updi" : boot->stkVersion == 2 ? "wiring" : "arduino";
    const ChildResult run =
        RunChild({KIT_MORVANE_CLI, "--lang", "en", "-q", "-P", line.path(), "-c", protocol, "-b",
                  std::to_string(baud), "write", "flash", folder.file("image.bin")},
                 300000);
    if (!run.timedOut && run.status == 10 && !updi && boot->stkVersion == 2)
        return kNoCli; // a usage error: -c takes no such protocol
    if (run.timedOut || run.status != 0) {
        std::fprintf(stderr, "morvane-cli failed on %s:\n%s\n", job.part, run.output.c_str());
        return -1;
    }
    return line.stats().lineNs / 1e6;
}

double FloorMs(const Job& job, uint32_t baud) {
    if (const auto* updi = serialsim::FindUpdiPart(job.part)) {
        // A page goes out while the last one is written: each page costs the
        // longer of its bytes and its self-timed write.
        const uint32_t pages = (job.imageBytes + updi->flashPage - 1) / updi->flashPage;
        const double pageLineMs = updi->flashPage * 12.0 * 1000 / baud;
        const double pageMs = std::max(pageLineMs, updi->pageWriteUs / 1000.0);
        return pages * pageMs + 1.0 * job.imageBytes * 12 * 1000 / baud + updi->chipEraseUs / 1000.0;
    }
    const auto* boot = serialsim::FindBootloaderPart(job.part);
    const uint32_t pages = (job.imageBytes + boot->flashPage - 1) / boot->flashPage;
    return 2.0 * job.imageBytes * 10 * 1000 / baud + pages * boot->pageWriteUs / 1000.0;
}

} // namespace

int main() {
    const Job jobs[] = {{"attiny1614", "t1614", 12288},
                        {"avr128da48", "avr128da48", 65536},
                        {"atmega328p", "m328p", 30720},
                        {"atmega2560", "m2560", 65536}};
    std::printf("%-11s %7s %11s %10s %10s %10s %8s %8s %8s %8s\n", "part", "baud", "avrdude ms",
                "engine ms", "cli ms", "floor ms", "avr/flr", "eng/flr", "cli/flr", "cli/avr");
    auto number = [](double ms, int width) {
        char text[32];
        std::snprintf(text, sizeof text, "%*.1f", width, ms);
        return std::string(text);
    };
    auto ratio = [](double a, double b) {
        char text[32];
        std::snprintf(text, sizeof text, "%8.2f", a / b);
        return a < 0 || b < 0 ? std::string("       -") : std::string(text);
    };
    int rc = 0;
    bool noWiring = false;
    for (const Job& job : jobs) {
        ScratchFolder folder(std::string("bench-") + job.part);
        const auto image = Image(job.imageBytes);
        WriteWholeFile(folder.file("image.bin"), image);
        const bool updi = serialsim::FindUpdiPart(job.part) != nullptr;
        // UPDI also at the rates that need the UPDI clock raised.
        std::vector<uint32_t> rates = {115200u, 230400u};
        if (updi)
            rates.insert(rates.end(), {460800u, 921600u});
        for (uint32_t baud : rates) {
            const bool fastUpdi = updi && baud > 235710;
            const double theirs = AvrdudeMs(job, baud, folder, fastUpdi);
            const double ours = OursMs(job, baud, image);
            const double cli = CliMs(job, baud, folder);
            const double floor = FloorMs(job, baud);
            if ((theirs < 0 && !fastUpdi) || ours < 0 || (cli < 0 && cli != kNoCli))
                rc = 1;
            noWiring = noWiring || cli == kNoCli;
            std::printf("%-11s %7u %11s %10s %10s %10s %8s %8s %8s %8s\n", job.part, baud,
                        theirs < 0 ? "fails" : number(theirs, 11).c_str(), number(ours, 10).c_str(),
                        cli == kNoCli ? "-" : cli < 0 ? "fails" : number(cli, 10).c_str(),
                        number(floor, 10).c_str(), ratio(theirs, floor).c_str(),
                        ratio(ours, floor).c_str(), ratio(cli, floor).c_str(),
                        ratio(cli, theirs).c_str());
        }
    }
    std::printf("UPDI above 230400 baud: the engine raises the UPDI clock (8 or 16 MHz); "
                "avrdude 7.1 leaves it at 4 MHz, where the chip takes no such line (\"fails\").\n");
    if (noWiring)
        std::printf("cli \"-\": morvane-cli's -c takes no STK500 version 2 bootloader yet.\n");
    return rc;
}
