#include "console.h"

#include <cstring>

#include "cli_language.h"
#include "outcome.h"
#include "programming.h"

namespace {

constexpr int32_t kBarSpan = kProgressSpan;
constexpr int kBarWidth = 30;

} // namespace

Console::Console(const CliConsole& streams, bool quiet) : streams_(streams), quiet_(quiet) {
    sink_.context = this;
    sink_.getRange = [](void*, ProgressRange* range) {
        range->low = 0;
        range->high = kBarSpan;
    };
    sink_.setPosition = [](void* console, int32_t position) {
        static_cast<Console*>(console)->SetPosition(position);
    };
    sink_.advance = [](void* console, int32_t step) {
        static_cast<Console*>(console)->Advance(step);
    };
    sink_.setStatus = [](void* console, const char* text) {
        static_cast<Console*>(console)->Status(text);
    };
    StartPhase();
}

void Console::EndBar() {
    if (barShown_) std::fputc('\n', streams_.err);
    barShown_ = false;
}

void Console::FlushPending() {
    if (pending_.empty()) return;
    EndBar();
    if (!quiet_) std::fprintf(streams_.err, "%s\n", pending_.c_str());
    pending_.clear();
}

void Console::Draw() {
    if (quiet_ || total_ == 0) return;
    const Clock::time_point now = Clock::now();
    const uint32_t bytes =
        static_cast<uint32_t>(static_cast<uint64_t>(position_) * total_ / kBarSpan);
    const double seconds = std::chrono::duration<double>(now - phaseStart_).count();
    const double perSecond = seconds > 0 ? bytes / seconds : 0;
    char rate[32];
    if (perSecond < 1024)
        std::snprintf(rate, sizeof(rate), "%.0f B/s", perSecond);
    else
        std::snprintf(rate, sizeof(rate), "%.1f KiB/s", perSecond / 1024);
    FILE* err = streams_.err;
    if (!streams_.terminal) {
        const int tenths = position_ * 10 / kBarSpan;
        if (tenths <= plainTenths_) return;
        plainTenths_ = tenths;
        FlushPending();
        std::fprintf(err, L("  %3d%%  %u/%u bytes  %s\n"), tenths * 10, bytes, total_, rate);
        return;
    }
    if (barShown_ && (position_ == drawnPosition_ ||
                      (position_ < kBarSpan && now - lastDraw_ < std::chrono::milliseconds(100))))
        return;
    drawnPosition_ = position_;
    lastDraw_ = now;
    FlushPending();
    char bar[kBarWidth + 1];
    const int filled = position_ * kBarWidth / kBarSpan;
    for (int k = 0; k < kBarWidth; ++k)
        bar[k] = k < filled ? '#' : '-';
    bar[kBarWidth] = '\0';
    std::fprintf(err, L("\r[%s] %3d%%  %u/%u bytes  %s  "), bar, position_ * 100 / kBarSpan, bytes,
                 total_, rate);
    std::fflush(err);
    barShown_ = true;
}

void Console::StartPhase() {
    position_ = 0;
    plainTenths_ = 0;
    drawnPosition_ = -1;
    phaseStart_ = Clock::now();
}

void Console::SetPosition(int32_t position) {
    if (position <= 0) {
        EndBar();
        StartPhase();
        return;
    }
    position_ = position < kBarSpan ? position : kBarSpan;
    Draw();
}

void Console::Advance(int32_t step) {
    position_ = position_ + step < kBarSpan ? position_ + step : kBarSpan;
    Draw();
}

void Console::Status(const char* text) {
    FlushPending();
    if (std::strcmp(text, kVerificationStatusText) == 0) Phase("verification");
    pending_ = Localized(text);
}

void Console::Phase(const char* name) {
    EndPhase();
    phase_ = name;
    phaseStartCalls_ = BridgeCallsSoFar();
}

void Console::EndPhase() {
    if (!verbose_ || phase_.empty()) return;
    const BridgeCallCounts now = BridgeCallsSoFar();
    uint32_t made[kBridgeCallCount];
    std::string calls;
    for (int k = 0; k < kBridgeCallCount; ++k) {
        made[k] = now.of[k] - phaseStartCalls_.of[k];
        if (made[k] == 0) continue;
        calls += (calls.empty() ? "" : ", ") + std::string(kBridgeCallNames[k]) + " " +
                 std::to_string(made[k]);
    }
    phaseStartCalls_ = now;
    if (calls.empty()) return;
    FlushPending();
    const bool stream = made[kCallStreamSpi4] != 0;
    const bool bitBanged = made[kCallWriteData] != 0 || made[kCallWriteRead] != 0;
    const char* path = stream && bitBanged ? "hardware stream and bit-banged"
                       : stream            ? "hardware stream"
                       : bitBanged         ? "bit-banged"
                                           : "no transfers";
    EndBar();
    std::fprintf(streams_.err, L("  [%s] %s: %s\n"), L(phase_.c_str()), L(path), calls.c_str());
}

int Console::Outcome(const char* outcome, int status) {
    const std::string text = Localized(outcome); // it may be the pending text itself
    if (pending_ != text) FlushPending();
    pending_.clear();
    EndBar();
    EndPhase();
    phase_.clear();
    std::fprintf(status == kExitOk && !outputForData_ ? streams_.out : streams_.err, "%s\n",
                 text.c_str());
    return status;
}

void Console::Detail(const std::string& line) {
    std::fprintf(streams_.err, "%s\n", Localized(line).c_str());
}

void Console::Warn(const std::string& line) {
    FlushPending();
    EndBar();
    std::fprintf(streams_.err, "%s\n", Localized(line).c_str());
}
