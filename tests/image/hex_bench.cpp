// Throughput of HexToImage on the text of a whole random image.
//   hex_bench [--text-out=FILE] [benchmark options]
// With --text-out the text is also written to FILE, for whole-process timings.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hex_image.h"
#include "hex_text.h"

namespace {

const std::string& WholeText() {
    static const std::string text = WholeImageText(RandomWholeImage().data());
    return text;
}

uint8_t g_image[kImageBytes];

void BM_HexToImageWholeImage(benchmark::State& state) {
    const std::string& text = WholeText();
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    uint32_t end = 0;
    for (auto _ : state) {
        const int ok = HexToImage(bytes.data(), uint32_t(bytes.size()), g_image, &end);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        if (ok != 1 || end != kImageBytes) state.SkipWithError("conversion failed");
    }
    // Decimal units: G/s is 10^9 bytes of HEX text per second.
    state.counters["text"] = benchmark::Counter(double(bytes.size()), benchmark::Counter::kDefaults,
                                                benchmark::Counter::OneK::kIs1000);
    state.counters["text_rate"] =
        benchmark::Counter(double(bytes.size()), benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_HexToImageWholeImage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    const char* kTextOut = "--text-out=";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], kTextOut, std::strlen(kTextOut)) == 0) {
            std::ofstream(argv[i] + std::strlen(kTextOut), std::ios::binary) << WholeText();
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
