// libFuzzer target for the simulated bridge (built by tools/fuzz-stream with
// clang and the address and undefined-behaviour sanitizers): the stream
// decoder SplitStream, and the bridge and targets behind the library calls.
//
// Input: two set-up bytes, then operations until the input ends.
//   byte 0: the target (b % 13: one of the twelve models, 12 none), bit 6 an
//           old chip (version 0x2F), bit 7 a trace (to /dev/null);
//   byte 1: target faults (bit 0 page writes hang, bit 1 a stuck flash bit,
//           bit 2 instant self-timed operations, bit 3 a wrong enable echo),
//           bits 4..7 a failing library call (1..15, 0 none).
//   Operations: an opcode byte (low four bits the kind, high four a
//   parameter) and its operands; raw streams take a length byte (times 1, or
//   times 16 with the parameter's bit 3) and then that many bytes. Kinds:
//   0/1 raw WriteData/WriteRead, 2 raw StreamSPI4, 3 SetStream, 4 OpenDevice,
//   5 CloseDevice, 6 a host wait, 7 reset sequences, 8..10 the engine's
//   AvrTransfer, At89Send, At89Exchange with input bytes, 11 unplug or plug,
//   12 programming entry, 14 a stream of well-formed packets, others the
//   chip version and exclusive calls.
// Every call must end (libFuzzer's -timeout), return 0 or 1, and on failure
// have recorded a violation or counted a failed call; a success records no
// violation but the targets' own breaches of their protocol (a page buffer high
// byte before its low byte, an EEPROM write before the last one completed),
// which the call goes through with. A write-read returns exactly the stream's
// sample commands, into a buffer of exactly the stream's length. SplitStream's packets, when it
// takes a stream, tile it as the packet format says; the raw calls agree with
// its verdict. The targets' memories keep their sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge.h"
#include "bridge_streams.h"
#include "host_wait.h"
#include "kq417dll.h"
#include "sim.h"
#include "targets.h"

namespace {

using kq417sim::PacketSpan;

void Check(bool condition) {
    if (!condition) std::abort();
}

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Up to n bytes, as many as are left, in a heap block of exactly that size.
    std::vector<uint8_t> Bytes(size_t n) {
        const size_t k = n < size_ - at_ ? n : size_ - at_;
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + k);
        at_ += k;
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// SplitStream on its own: a verdict with a reason, and packets that tile the
// stream (one packet of exactly its length, or one at the start of each slot).
bool CheckedSplit(const std::vector<uint8_t>& bytes, std::vector<PacketSpan>& packets,
                  uint32_t* samples) {
    std::string violation;
    const bool ok = kq417sim::SplitStream(bytes.data(), bytes.size(), packets, violation);
    *samples = 0;
    if (!ok) {
        Check(!violation.empty());
        return false;
    }
    Check(!packets.empty());
    const bool single = packets.size() == 1 && packets[0].length == bytes.size();
    if (!single) Check(bytes.size() == packets.size() * kq417sim::kSlotBytes);
    for (size_t i = 0; i < packets.size(); ++i) {
        const PacketSpan& p = packets[i];
        Check(p.offset == (single ? 0 : i * kq417sim::kSlotBytes));
        Check(p.length >= 2 && p.length <= kq417sim::kMaxPacketBytes);
        Check(p.offset + p.length <= bytes.size());
        Check(single || p.length <= kq417sim::kSlotBytes);
        Check(bytes[p.offset] == 0xAB && bytes[p.offset + p.length - 1] == 0x20);
        uint32_t sampleCount = 0;
        for (uint32_t k = 1; k + 1 < p.length; ++k) {
            const uint8_t c = bytes[p.offset + k];
            Check(c != 0x20 && !(c >= 0x01 && c < 0x20) && !(c > 0x20 && c < 0x40));
            if (c >= 0x40 && c < 0xC0) Check((c & kq417sim::kPinsUnwired) == 0);
            if (c == 0x00) ++sampleCount;
        }
        Check(sampleCount == p.samples);
        *samples += sampleCount;
    }
    return true;
}

struct Tally {
    uint64_t violations, failed;
    uint64_t breaches; // of the violations, the targets' own
};
Tally Now() {
    const kq417sim::Counters c = kq417sim::GetCounters();
    return {c.violations, c.failedCalls, c.targetBreaches};
}
// A call's result against the counters before it.
void CheckOutcome(int32_t result, const Tally& before) {
    Check(result == 0 || result == 1);
    const Tally after = Now();
    if (result)
        Check(after.violations - after.breaches == before.violations - before.breaches);
    else
        Check(after.violations > before.violations || after.failed > before.failed);
}

std::string Scenario(uint8_t setup, uint8_t faults) {
    std::string text = "clock modelled\n";
    if (setup & 0x80) text += "trace /dev/null\n";
    if (faults >> 4) text += "fail-call " + std::to_string(faults >> 4) + "\n";
    text += std::string("bridge 0 version ") + (setup & 0x40 ? "0x2F" : "0x30") + "\n";
    const size_t model = setup % (kq417sim::kModelCount + 1);
    if (model == kq417sim::kModelCount) return text + "target none\n";
    text += std::string("target ") + kq417sim::kModels[model].name + "\n";
    if (faults & 1) text += "page-write-hangs\n";
    if (faults & 2) text += "stuck flash 0x0003 0x10 0x00\n";
    if (faults & 4) text += "timing page-us 0 eeprom-us 0 erase-us 0 fuse-us 0 byte-us 0\n";
    if (faults & 8) text += "enable-echo 0x12\n";
    return text;
}

// One stream through KQ417WriteData (kind 0) or KQ417WriteRead (kind 1).
void SendStream(Input& in, uint8_t parameter, int kind, std::vector<uint8_t> bytes) {
    std::vector<PacketSpan> packets;
    uint32_t samples = 0;
    const bool decodes = CheckedSplit(bytes, packets, &samples);
    const uint32_t device = parameter & 4 ? 1 : 0; // 1: no bridge there
    const Tally before = Now();
    if (kind == 0) {
        uint32_t count = static_cast<uint32_t>(bytes.size());
        const int32_t result =
            KQ417WriteData(device, bytes.empty() ? nullptr : bytes.data(), &count);
        CheckOutcome(result, before);
        if (result) Check(decodes && samples == 0);
        // A well-formed stream fails only as a failed call, never as a violation.
        if (decodes && samples == 0) Check(result || Now().violations == before.violations);
    } else {
        const uint32_t step = in.Byte() % 32, times = in.Byte();
        std::vector<uint8_t> read(bytes.size() + (bytes.empty() ? 1 : 0));
        uint32_t readCount = 0xFFFFFFFF;
        const int32_t result = KQ417WriteRead(device, static_cast<uint32_t>(bytes.size()),
                                              bytes.empty() ? nullptr : bytes.data(), step, times,
                                              &readCount, read.data());
        CheckOutcome(result, before);
        if (result) {
            Check(decodes && readCount == samples);
            Check(readCount <= bytes.size() && readCount <= step * times);
        }
        uint32_t sampling = 0;
        bool steps = true;
        for (const PacketSpan& p : packets) {
            if (p.samples == 0) continue;
            ++sampling;
            steps = steps && p.samples == step;
        }
        if (decodes && steps && sampling <= times && (samples == 0 || step > 0))
            Check(result || Now().violations == before.violations);
    }
}

void RawStream(Input& in, uint8_t parameter, int kind) {
    const size_t length = in.Byte() * (parameter & 8 ? 16u : 1u);
    SendStream(in, parameter, kind, in.Bytes(length));
}

// A stream of 1..16 packets made of known commands only (levels and
// directions on wired pins, delays, samples), so that more of them get past
// the decoder to the bridge and the target: each input byte's top two bits
// choose the command, the rest its value.
void PacketStream(Input& in, uint8_t parameter) {
    const uint32_t count = 1 + in.Byte() % 16;
    std::vector<uint8_t> bytes;
    for (uint32_t k = 0; k < count; ++k) {
        const size_t start = bytes.size();
        bytes.push_back(0xAB);
        for (uint8_t b : in.Bytes(in.Byte() % 28)) {
            switch (b >> 6) {
            case 0:
                bytes.push_back(0x00);
                break;
            case 1:
                bytes.push_back(static_cast<uint8_t>(0x40 | (b & 0x2A)));
                break;
            case 2:
                bytes.push_back(static_cast<uint8_t>(0x80 | (b & 0x2A)));
                break;
            default:
                bytes.push_back(b);
                break;
            }
        }
        bytes.push_back(0x20);
        if (count > 1) bytes.resize(start + kq417sim::kSlotBytes, 0xEE);
    }
    SendStream(in, parameter, parameter & 1, bytes);
}

void HardwareStream(Input& in, uint8_t parameter) {
    std::vector<uint8_t> bytes = in.Bytes(in.Byte() * (parameter & 8 ? 16u : 1u));
    const Tally before = Now();
    const int32_t result = KQ417StreamSPI4(0, parameter & 1, static_cast<uint32_t>(bytes.size()),
                                           bytes.empty() ? nullptr : bytes.data());
    CheckOutcome(result, before);
}

void EngineOperation(uint8_t parameter) {
    int result = 1;
    switch (parameter % 6) {
    case 0:
        result = AvrHoldReset(0) && AvrResetPulse(0);
        break;
    case 1:
        result = ResetAvr(0);
        break;
    case 2:
        result = At89LinesLow(0) && At89HoldReset(0);
        break;
    case 3:
        result = ResetAt89(0);
        break;
    case 4:
        result = AvrHoldReset(0);
        break;
    default:
        result = At89LinesLow(0);
        break;
    }
    Check(result == 0 || result == 1);
}

void Transfers(Input& in, uint8_t op, uint8_t parameter) {
    int result = 1;
    if (op == 8) {
        // ATmega instruction bytes, bit-banged (up to 8) or through the hardware stream.
        std::vector<uint8_t> bytes = in.Bytes(1 + parameter % 8);
        if (bytes.empty()) return;
        result = AvrTransfer(0, static_cast<uint32_t>(bytes.size()), bytes.data(), parameter & 8);
    } else if (op == 9) {
        std::vector<uint8_t> bytes = in.Bytes(in.Byte() + (parameter & 8 ? 256u : 0u));
        if (bytes.empty()) return;
        result = At89Send(0, static_cast<uint32_t>(bytes.size()), bytes.data());
    } else {
        const uint32_t inCount = in.Byte();
        std::vector<uint8_t> out = in.Bytes(parameter % 8);
        std::vector<uint8_t> answer(inCount ? inCount : 1);
        result =
            At89Exchange(0, static_cast<uint32_t>(out.size()), out.data(), inCount, answer.data());
    }
    Check(result == 0 || result == 1);
}

// The programming instructions that open each family's serial interface.
void EnterProgramming(uint8_t parameter) {
    if (parameter & 1) {
        At89LinesLow(0);
        kq417sim::HostWait(1);
        At89HoldReset(0);
        kq417sim::HostWait(100);
        const uint8_t enable[3] = {0xAC, 0x53, 0x00};
        uint8_t answer = 0;
        At89Exchange(0, 3, enable, 1, &answer);
    } else {
        AvrHoldReset(0);
        AvrResetPulse(0);
        kq417sim::HostWait(200);
        uint8_t enable[4] = {0xAC, 0x53, 0xFF, 0x00};
        AvrTransfer(0, 4, enable, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t setup = in.Byte(), faults = in.Byte();
    std::string error;
    Check(kq417sim::Configure(Scenario(setup, faults), &error));
    SetSleepHandler(&kq417sim::HostWait);
    kq417sim::TargetMemories start;
    const bool attached = kq417sim::ReadTarget(0, start);
    Check(KQ417OpenDevice(0) != kKq417OpenFailed || (faults >> 4) == 1);
    KQ417SetStream(0, 0x81);

    for (int steps = 0; !in.Empty() && steps < 64; ++steps) {
        const uint8_t opcode = in.Byte();
        const uint8_t op = opcode & 0x0F, parameter = opcode >> 4;
        switch (op) {
        case 0:
        case 1:
            RawStream(in, parameter, op);
            break;
        case 2:
            HardwareStream(in, parameter);
            break;
        case 3: {
            const Tally before = Now();
            CheckOutcome(KQ417SetStream(parameter & 1, in.Byte()), before);
            break;
        }
        case 4:
            KQ417OpenDevice(parameter);
            break;
        case 5:
            KQ417CloseDevice(parameter & 1);
            break;
        case 6:
            kq417sim::HostWait(in.Byte() * (parameter + 1u));
            break;
        case 7:
            EngineOperation(parameter);
            break;
        case 8:
        case 9:
        case 10:
            Transfers(in, op, parameter);
            break;
        case 11:
            if (parameter & 1)
                kq417sim::Plug(0);
            else
                kq417sim::Unplug(0);
            break;
        case 12:
            EnterProgramming(parameter);
            break;
        case 14:
            PacketStream(in, parameter);
            break;
        default: {
            const Tally before = Now();
            Check(KQ417GetVerIC(parameter) <= 0xFF);
            CheckOutcome(KQ417SetExclusive(parameter, 1), before);
            break;
        }
        }
    }

    kq417sim::TargetMemories end;
    Check(kq417sim::ReadTarget(0, end) == attached);
    if (attached)
        Check(end.flash.size() == start.flash.size() && end.eeprom.size() == start.eeprom.size());
    Check(kq417sim::Violations().size() == kq417sim::GetCounters().violations);
    SetSleepHandler(nullptr);
    return 0;
}
