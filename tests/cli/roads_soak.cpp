// The long run of the road generator: seed after seed until the time is up,
// each failure printed with the seed and run number that give it back.
//
//   roads_soak --minutes 30 [--seed FIRST] [--jobs N] [--root DIR] [--cli PATH]
//   roads_soak --seed S --run I [--keep]   one run, told in full
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>

#include "roads/roads.h"

int main(int argc, char** argv) {
    double minutes = 0;
    uint64_t seed = 417;
    int one = -1, jobs = 10, perSeed = 200;
    bool keep = false, quick = false;
    std::string cli = CLI_BINARY;
    std::string root = ROADS_ROOT "/soak";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--minutes") minutes = std::atof(next());
        else if (a == "--seed") seed = std::strtoull(next(), nullptr, 0);
        else if (a == "--run") one = std::atoi(next());
        else if (a == "--jobs") jobs = std::atoi(next());
        else if (a == "--runs") perSeed = std::atoi(next());
        else if (a == "--root") root = next();
        else if (a == "--keep") keep = true;
        else if (a == "--quick") quick = true;
        else if (a == "--cli") cli = next();
        else {
            std::fprintf(stderr, "usage: %s --minutes M [--seed S] [--jobs N] [--runs PER_SEED] [--root DIR] [--quick] [--cli PATH]\n"
                                 "       %s --seed S --run I [--keep]\n", argv[0], argv[0]);
            return 10;
        }
    }
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    if (one >= 0) {
        const roads::Run run = roads::Generate(seed, one, quick);
        const std::string dir = root + "/seed-" + std::to_string(seed) + "-run-" + std::to_string(one);
        std::filesystem::remove_all(dir, ignored);
        const roads::Result r = roads::Execute(run, cli, dir);
        std::printf("%s\nstatus %d, the model:", roads::Describe(run).c_str(), r.outcome.status);
        for (int s : r.expected.statuses) std::printf(" %d", s);
        std::printf(" (nominal %d)\n--- out\n%s--- err\n%s", r.expected.nominal, r.outcome.out.c_str(),
                    r.outcome.err.c_str());
        std::printf("%s\n", r.failure.empty() ? "agrees with the model" : ("FAILS: " + r.failure).c_str());
        if (keep) std::printf("files kept in %s\n", dir.c_str());
        else std::filesystem::remove_all(dir, ignored);
        return r.failure.empty() ? 0 : 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double, std::ratio<60>>(minutes);
    long total = 0, failures = 0;
    for (uint64_t s = seed;; ++s) {
        const roads::Batch batch = roads::RunBatch(s, 0, perSeed, jobs, cli, root, quick);
        total += batch.runs;
        failures += static_cast<long>(batch.failures.size());
        for (const std::string& f : batch.failures) std::printf("FAIL %s\n", f.c_str());
        for (const auto& slow : batch.slowest) std::printf("  slowest: %.1f s %s\n", slow.first, slow.second.c_str());
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("seed %llu: %d runs, %zu failures; %ld runs in %.0f s\n", static_cast<unsigned long long>(s),
                    batch.runs, batch.failures.size(), total, elapsed);
        std::fflush(stdout);
        if (std::chrono::steady_clock::now() >= end) break;
    }
    std::filesystem::remove_all(root, ignored);
    std::printf("soak: %ld runs, %ld failures\n", total, failures);
    return failures == 0 ? 0 : 1;
}
