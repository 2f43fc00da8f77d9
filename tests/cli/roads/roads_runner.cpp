// A run of the real morvane-cli on its scenario, its dump read back and
// compared with the model.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "dump.h"
#include "roads.h"

extern char** environ;

namespace roads {

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Put(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Runs cli with words under the scenario; the process is always reaped (killed
// after two minutes).
Outcome Spawn(const std::string& cli, const std::vector<std::string>& words,
              const std::string& scenario, const std::string& dir) {
    Outcome o;
    const std::string env1 = "KQ417SIM=" + scenario;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("KQ417SIM=", 0) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(env1.c_str()));
    env.push_back(nullptr);
    std::vector<std::string> args = {cli};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string outPath = dir + "/out.txt", errPath = dir + "/err.txt";
    std::remove((dir + "/dump.txt").c_str());
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, cli.c_str(), &files, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        o.err = "cannot start " + cli;
        return o;
    }
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            o.err = "killed after two minutes\n";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    o.exited = WIFEXITED(wstatus);
    o.status = o.exited ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
    o.out = Slurp(outPath);
    o.err += Slurp(errPath);
    kq417sim::Dump dump;
    std::string error;
    o.dumped = kq417sim::ParseDump(Slurp(dir + "/dump.txt"), dump, error);
    if (o.dumped && dump.Target(0)) {
        const kq417sim::TargetMemories& m = dump.Target(0)->memories;
        o.chip.flash = m.flash;
        o.chip.eeprom = m.eeprom;
        o.chip.lock = m.lock;
        o.chip.low = m.lowFuse;
        o.chip.high = m.highFuse;
        o.chip.ext = m.extFuse;
        o.spiBytes = dump.Counter("spi-bytes");
        o.timingViolations = dump.Counter("timing-violations");
        o.violations = dump.violations;
    } else {
        o.dumped = false;
    }
    return o;
}

std::string Hex2(uint8_t v) {
    char t[4];
    std::snprintf(t, sizeof(t), "%02X", v);
    return t;
}

// Where two chips differ, in a few words.
std::string Difference(const Chip& got, const Chip& want) {
    std::ostringstream s;
    auto memory = [&](const char* name, const Bytes& g, const Bytes& w) {
        if (g == w) return;
        if (g.size() != w.size()) {
            s << " " << name << " size " << g.size() << " not " << w.size() << ";";
            return;
        }
        size_t first = 0, count = 0;
        for (size_t i = 0; i < g.size(); ++i)
            if (g[i] != w[i]) {
                if (count++ == 0) first = i;
            }
        s << " " << name << ": " << count << " bytes differ, the first at 0x" << std::hex << first
          << std::dec << " (" << Hex2(g[first]) << " not " << Hex2(w[first]) << ");";
    };
    memory("flash", got.flash, want.flash);
    memory("eeprom", got.eeprom, want.eeprom);
    if (got.lock != want.lock) s << " lock " << Hex2(got.lock) << " not " << Hex2(want.lock) << ";";
    if (got.low != want.low) s << " low " << Hex2(got.low) << " not " << Hex2(want.low) << ";";
    if (got.high != want.high) s << " high " << Hex2(got.high) << " not " << Hex2(want.high) << ";";
    if (got.ext != want.ext) s << " ext " << Hex2(got.ext) << " not " << Hex2(want.ext) << ";";
    return s.str();
}

// Every byte of got is what the chip held before command k, after it, or (where
// the command erases and the erase reaches that memory) erased.
bool Between(const Chip& got, const Chip& before, const Chip& after, const Chip& erasedChip,
             bool erases, bool eepromMayBeErased, bool at89) {
    auto memory = [](const Bytes& g, const Bytes& b, const Bytes& a, const Bytes& e, bool erased) {
        if (g.size() != b.size() || g.size() != a.size()) return false;
        for (size_t i = 0; i < g.size(); ++i)
            if (g[i] != b[i] && g[i] != a[i] && !(erased && g[i] == e[i])) return false;
        return true;
    };
    auto byte = [](uint8_t g, uint8_t b, uint8_t a, bool erased, uint8_t erasedValue) {
        return g == b || g == a || (erased && g == erasedValue);
    };
    return memory(got.flash, before.flash, after.flash, erasedChip.flash, erases) &&
           memory(got.eeprom, before.eeprom, after.eeprom, erasedChip.eeprom, erases && eepromMayBeErased) &&
           byte(got.lock, before.lock, after.lock, erases, at89 ? 0x00 : 0xFF) &&
           byte(got.low, before.low, after.low, false, 0) &&
           byte(got.high, before.high, after.high, false, 0) &&
           byte(got.ext, before.ext, after.ext, false, 0);
}

std::string Judge(const Run& run, const Result& r, const std::string& dir) {
    const Expectation& e = r.expected;
    const Outcome& o = r.outcome;
    const Part& part = Parts()[run.part];
    std::ostringstream why;
    if (!o.exited) return "ended by signal " + std::to_string(-o.status);
    if (!o.dumped) return "no dump";
    for (const std::string& v : o.violations) why << "protocol violation: " << v << "; ";
    if (o.timingViolations > e.maxTimingViolations)
        why << o.timingViolations << " timing violations: data went through the stream unproven; ";
    if (o.spiBytes > e.maxSpiBytes)
        why << o.spiBytes << " bytes through the stream, at most " << e.maxSpiBytes << " allowed; ";
    if (e.exact) {
        if (!e.exactStatuses.count(o.status))
            why << "status " << o.status << ", expected " << e.exactStatus << "; ";
        if (!(o.chip == e.exactChip)) why << "the chip:" << Difference(o.chip, e.exactChip) << " ";
        return why.str();
    }
    if (!e.statuses.count(o.status)) {
        why << "status " << o.status << ", expected one of";
        for (int s : e.statuses) why << " " << s;
        why << " (without the fault " << e.nominal << "); ";
    }
    if (o.status == 0 || (o.status == e.nominal && !e.faultTouches)) {
        if (e.nominal != o.status) why << "status " << o.status << " where the model ends in " << e.nominal << "; ";
        if (!(o.chip == e.final)) why << "the chip:" << Difference(o.chip, e.final) << " ";
        if (o.status == 0)
            for (const auto& read : e.reads) {
                const std::string got = Slurp(dir + "/" + run.files[read.first].name);
                if (got != std::string(read.second.begin(), read.second.end()))
                    why << run.files[read.first].name << " holds other bytes than the chip; ";
            }
        return why.str();
    }
    // A status other than the model's own: the chip holds a state between two of
    // the model's states (a refusal or a fault along the way).
    // Erased memories as the stuck cells read.
    Chip erasedChip;
    erasedChip.flash.assign(part.flash, 0xFF);
    erasedChip.eeprom.assign(part.eeprom, 0xFF);
    for (const Stuck& st : run.stuck) {
        Bytes& m = st.eeprom ? erasedChip.eeprom : erasedChip.flash;
        if (st.address < m.size()) m[st.address] = static_cast<uint8_t>((0xFF & ~st.mask) | (st.value & st.mask));
    }
    bool found = false;
    for (size_t k = 0; k + 1 < e.states.size() && !found; ++k) {
        const bool erases = k < e.erases.size() && e.erases[k];
        const bool eepromErased = !run.keepEeprom || !e.keepAcrossStops;
        const bool eesave = part.eesaveFuse != 0 &&
                            ((part.eesaveFuse == 1 ? e.states[k].low : e.states[k].high) & (1u << part.eesaveBit)) == 0;
        found = Between(o.chip, e.states[k], e.states[k + 1], erasedChip, erases, eepromErased && !eesave, part.at89);
    }
    if (!found && !e.faultTouches) {
        // A refusal: the chip holds one of the states between commands.
        for (const Chip& c : e.states) found = found || c == o.chip;
    }
    if (!found)
        why << "the chip holds what no step of the chain leaves:" << Difference(o.chip, e.states.back()) << " ";
    return why.str();
}

} // namespace

Result Execute(const Run& run, const std::string& cli, const std::string& dir) {
    Result r;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    WriteFiles(run, dir);
    // The chip as the simulator holds it before anything is sent: a run that
    // opens a bridge that is not there.
    Put(dir + "/chip.kqs", ScenarioText(run, dir, false));
    const Outcome start = Spawn(cli, {"-d", "15", "identify"}, dir + "/chip.kqs", dir);
    if (!start.dumped) {
        r.failure = "the chip alone gave no dump: " + start.err;
        return r;
    }
    r.start = start.chip;
    r.expected = Predict(run, r.start);
    Put(dir + "/run.kqs", ScenarioText(run, dir, true));
    r.outcome = Spawn(cli, Words(run, dir), dir + "/run.kqs", dir);
    r.failure = Judge(run, r, dir);
    return r;
}

namespace {
void RemoveTree(const std::string& dir) {
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}
} // namespace

Batch RunBatch(uint64_t seed, int first, int count, int jobs, const std::string& cli,
               const std::string& root, bool quick) {
    Batch batch;
    std::mutex lock;
    std::atomic<int> next{first};
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&, j] {
            const std::string dir = root + "/job-" + std::to_string(j);
            for (int i = next++; i < first + count; i = next++) {
                const Run run = Generate(seed, i, quick);
                RemoveTree(dir);
                const auto began = std::chrono::steady_clock::now();
                const Result r = Execute(run, cli, dir);
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                std::lock_guard<std::mutex> hold(lock);
                ++batch.runs;
                batch.slowest.push_back({seconds, Describe(run)});
                std::sort(batch.slowest.rbegin(), batch.slowest.rend());
                if (batch.slowest.size() > 5) batch.slowest.pop_back();
                if (!r.failure.empty())
                    batch.failures.push_back(Describe(run) + "\n    again: roads_soak" + (quick ? " --quick" : "") +
                                             " --seed " + std::to_string(seed) + " --run " + std::to_string(i) +
                                             "\n    status " + std::to_string(r.outcome.status) +
                                             ": " + r.failure + "\n    err: " + r.outcome.err.substr(0, 600));
            }
            RemoveTree(dir);
        });
    for (std::thread& w : workers) w.join();
    return batch;
}

} // namespace roads
