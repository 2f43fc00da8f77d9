// kq417-serialline PART: a simulated target behind a pseudo-terminal, for
// trying a serial programmer by hand. Prints the slave's name, serves until
// its standard input ends, then prints the line's modelled figures.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pty_line.h"
#include "stk500_target.h"
#include "updi_target.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kq417-serialline PART [LATENCY_US]\nparts:");
        for (size_t i = 0; i < serialsim::kUpdiPartCount; i++)
            std::fprintf(stderr, " %s", serialsim::kUpdiParts[i].name);
        for (size_t i = 0; i < serialsim::kBootloaderPartCount; i++)
            std::fprintf(stderr, " %s", serialsim::kBootloaderParts[i].name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    const uint32_t latency = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 0)) : 1000;
    std::unique_ptr<serialsim::SerialTarget> target;
    if (const auto* part = serialsim::FindUpdiPart(argv[1]))
        target = std::make_unique<serialsim::UpdiTarget>(*part);
    else if (const auto* boot = serialsim::FindBootloaderPart(argv[1]))
        target = std::make_unique<serialsim::Stk500Target>(*boot);
    else {
        std::fprintf(stderr, "kq417-serialline: no part %s\n", argv[1]);
        return 2;
    }
    serialsim::PtyLine line(*target, latency);
    if (!line.ok()) {
        std::fprintf(stderr, "kq417-serialline: no pseudo-terminal\n");
        return 1;
    }
    std::printf("%s\n", line.path().c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    const serialsim::LineStats s = line.stats();
    std::printf("host %llu target %llu turnarounds %llu breaks %llu line_us %llu\n",
                (unsigned long long)s.hostBytes, (unsigned long long)s.targetBytes,
                (unsigned long long)s.turnarounds, (unsigned long long)s.breaks,
                (unsigned long long)(s.lineNs / 1000));
    return 0;
}
