// HexToImage as this build ships it, on the text of a whole random 1 MiB
// image: the best rate of a number of conversions, in 10^9 bytes of text per
// second. Run by tools/bench-hex under Wine; not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "hex_image.h"
#include "hex_text.h"

int main() {
    const std::vector<uint8_t> image = RandomWholeImage();
    const std::string text = WholeImageText(image.data());
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    std::vector<uint8_t> out(kImageBytes);
    double best = 0;
    for (int run = 0; run < 200; ++run) {
        uint32_t end = 0;
        const auto start = std::chrono::steady_clock::now();
        const int ok =
            HexToImage(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data(), &end);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (ok != 1 || end != kImageBytes || out != image) {
            std::printf("HexToImage: conversion failed\n");
            return 1;
        }
        best = run == 0 ? s : std::min(best, s);
    }
#if defined(__SSE2__)
    const char* path = "SSE2 path";
#else
    const char* path = "portable path";
#endif
    std::printf("HexToImage (%s): %.2f GB/s of text, best of 200 conversions of %zu bytes\n", path,
                static_cast<double>(bytes.size()) / best / 1e9, bytes.size());
    return 0;
}
