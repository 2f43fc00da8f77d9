// The reference model: what a run must leave in the chip and how it may end,
// from the datasheets' rules and the console programmer's documented behaviour.
//
// Datasheet rules used (Atmel 2486 ATmega8, 2466 ATmega16, 8271 ATmega48PA..328P,
// 2549 ATmega640..2560, 2586 ATtiny25..85, 8126 ATtiny13A, 8246 ATtiny2313A,
// AT89S52 "Serial Programming"):
//  - a chip erase sets every flash byte to 0xFF and clears the lock bits
//    (ATmega lock byte 0xFF, AT89S5x no lock bit), and the EEPROM too unless
//    EESAVE is programmed (0 in its fuse byte);
//  - with LB1 programmed the flash, EEPROM and fuses take no more writes; with
//    LB1 and LB2 (ATmega mode 3; AT89S5x LB2) they cannot be read back either;
//  - a stuck cell reads its stuck bits whatever is written.
// Documented behaviour used: a write leaves the flash as erase + write leaves
// it (it erases only when the chip holds anything else), an EEPROM write
// changes the file's bytes and no other, --keep-eeprom keeps the EEPROM byte
// for byte across the erase (also across a stop), Ctrl+C before the erase
// leaves the chip untouched, the exit statuses of the table (5 too large,
// 6 transfer, 7 verify, 8 stopped, 11 locked), and the stream proven before
// data goes through it.
#include "roads.h"

#include <algorithm>

namespace roads {

const std::vector<Part>& Parts() {
    // word, AT89, flash, page, EEPROM, EESAVE's byte (1 low, 2 high) and bit, high and low as
    // shipped; the sizes as avr-libc's avr/io*.h give them (FLASHEND, SPM_PAGESIZE, E2END),
    // the AT89S51 and AT89S52 from their datasheets (4 and 8 KiB, 256-byte pages)
    static const std::vector<Part> parts = {
        {"atmega8", false, 8192, 64, 512, 2, 3, 0xD9, 0},
        {"atmega16", false, 16384, 128, 512, 2, 3, 0x99, 0},
        {"atmega32", false, 32768, 128, 1024, 2, 3, 0x99, 0},
        {"atmega64", false, 65536, 256, 2048, 2, 3, 0x99, 0},
        {"atmega128", false, 131072, 256, 4096, 2, 3, 0x99, 0},
        {"atmega8515", false, 8192, 64, 512, 2, 3, 0xD9, 0},
        {"atmega8535", false, 8192, 64, 512, 2, 3, 0xD9, 0},
        {"atmega48", false, 4096, 64, 256, 2, 3, 0xDF, 0},
        {"atmega88", false, 8192, 64, 512, 2, 3, 0xDF, 0},
        {"atmega168", false, 16384, 128, 512, 2, 3, 0xDF, 0},
        {"at89s51", true, 4096, 256, 0, 0, 0, 0, 0},
        {"at89s52", true, 8192, 256, 0, 0, 0, 0, 0},
        {"atmega48p", false, 4096, 64, 256, 2, 3, 0xDF, 0},
        {"atmega88p", false, 8192, 64, 512, 2, 3, 0xDF, 0},
        {"atmega168p", false, 16384, 128, 512, 2, 3, 0xDF, 0},
        {"atmega328", false, 32768, 128, 1024, 2, 3, 0xD9, 0},
        {"atmega328p", false, 32768, 128, 1024, 2, 3, 0xD9, 0},
        {"atmega328pb", false, 32768, 128, 1024, 2, 3, 0xD9, 0},
        {"atmega164p", false, 16384, 128, 512, 2, 3, 0x99, 0},
        {"atmega324p", false, 32768, 128, 1024, 2, 3, 0x99, 0},
        {"atmega324pa", false, 32768, 128, 1024, 2, 3, 0x99, 0},
        {"atmega644p", false, 65536, 256, 2048, 2, 3, 0x99, 0},
        {"atmega1284", false, 131072, 256, 4096, 2, 3, 0x99, 0},
        {"atmega1284p", false, 131072, 256, 4096, 2, 3, 0x99, 0},
        {"atmega32u4", false, 32768, 128, 1024, 2, 3, 0x99, 0},
        {"atmega640", false, 65536, 256, 4096, 2, 3, 0x99, 0},
        {"atmega1280", false, 131072, 256, 4096, 2, 3, 0x99, 0},
        {"atmega2560", false, 262144, 256, 4096, 2, 3, 0x99, 0},
        {"attiny13a", false, 1024, 32, 64, 1, 6, 0xFF, 0x6A},
        {"attiny25", false, 2048, 32, 128, 2, 3, 0xDF, 0},
        {"attiny45", false, 4096, 64, 256, 2, 3, 0xDF, 0},
        {"attiny85", false, 8192, 64, 512, 2, 3, 0xDF, 0},
        {"attiny24a", false, 2048, 32, 128, 2, 3, 0xDF, 0},
        {"attiny44a", false, 4096, 64, 256, 2, 3, 0xDF, 0},
        {"attiny84a", false, 8192, 64, 512, 2, 3, 0xDF, 0},
        {"attiny2313a", false, 2048, 32, 128, 2, 6, 0xDF, 0},
        {"attiny4313", false, 4096, 64, 256, 2, 6, 0xDF, 0},
    };
    return parts;
}

namespace {

constexpr int kStopped = 8, kTooLarge = 5, kTransfer = 6, kVerify = 7, kLocked = 11,
              kNoBridge = 1, kIdentify = 2, kBridgeHeld = 12;
// The stream proof's probes: 18 instructions of 4 bytes. A proof that saw one
// wrong answer lets nothing more through the stream.
constexpr uint64_t kProofBytes = 72;
// A proof on a chip too slow for the stream ends at its first wrong answer:
// a few dozen edges out of time, against hundreds of thousands for data.
constexpr uint64_t kProofTimingViolations = 100;

struct Model {
    const Run& run;
    const Part& part;
    Chip chip;

    bool Eesave() const {
        if (part.at89 || part.eesaveFuse == 0) return false;
        const uint8_t byte = part.eesaveFuse == 1 ? chip.low : chip.high;
        return (byte & (1u << part.eesaveBit)) == 0;
    }
    // LB1: no more programming; LB1 with LB2: no reading either.
    bool WriteLocked() const {
        return part.at89 ? (chip.lock & 0x04) != 0 : (chip.lock & 0x01) == 0;
    }
    bool ReadLocked() const {
        return part.at89 ? (chip.lock & 0x08) != 0 : (chip.lock & 0x02) == 0;
    }
    // --keep-eeprom on a chip whose EEPROM cannot be read: the erase is refused
    // (where EESAVE keeps it anyway, it may go ahead).
    bool CannotKeep() const { return run.keepEeprom && ReadLocked() && !Eesave() && !part.at89; }
    bool MayNotKeep() const { return run.keepEeprom && ReadLocked() && Eesave(); }
    uint8_t Settle(bool eeprom, uint32_t address, uint8_t value) const {
        for (const Stuck& s : run.stuck)
            if (s.eeprom == eeprom && s.address == address)
                value = static_cast<uint8_t>((value & ~s.mask) | (s.value & s.mask));
        return value;
    }
    Bytes Flash(const Bytes& image) const {
        Bytes flash(part.flash, 0xFF);
        std::copy(image.begin(), image.begin() + std::min<size_t>(image.size(), part.flash),
                  flash.begin());
        return flash;
    }
    void Erase() {
        for (uint32_t a = 0; a < part.flash; ++a) chip.flash[a] = Settle(false, a, 0xFF);
        chip.lock = part.at89 ? 0x00 : 0xFF;
        if (!Eesave() && !run.keepEeprom)
            for (uint32_t a = 0; a < part.eeprom; ++a) chip.eeprom[a] = Settle(true, a, 0xFF);
    }
    // Programs the flash as erase + write leaves it; the status of the read-back.
    int ProgramFlash(const Bytes& wanted) {
        for (uint32_t a = 0; a < part.flash; ++a) chip.flash[a] = Settle(false, a, wanted[a]);
        return chip.flash == wanted ? 0 : kVerify;
    }
    int WriteEeprom(const Bytes& data) {
        bool same = true;
        for (uint32_t a = 0; a < data.size(); ++a) {
            chip.eeprom[a] = Settle(true, a, data[a]);
            same = same && chip.eeprom[a] == data[a];
        }
        return same ? 0 : kVerify;
    }
};

} // namespace

Expectation Predict(const Run& run, const Chip& start) {
    const Part& part = Parts()[run.part];
    Model m{run, part, start};
    Expectation e;
    // The statuses a command may end with besides its own: none, or a second
    // acceptable one where the documentation leaves the order of checks open.
    std::vector<std::set<int>> alternatives;
    int firstErase = -1;
    for (size_t k = 0; k < run.chain.size(); ++k) {
        const Command& c = run.chain[k];
        e.states.push_back(m.chip);
        bool erases = false;
        int status = 0;
        std::set<int> also;
        const File* file = c.file >= 0 ? &run.files[c.file] : nullptr;
        switch (c.op) {
        case Op::WriteFlash:
        case Op::Program: {
            if (file->image.size() > part.flash ||
                (file->hasEeprom && file->eeprom.size() > part.eeprom)) {
                status = kTooLarge;
                break;
            }
            const Bytes wanted = m.Flash(file->image);
            const bool lockedForEeprom = file->hasEeprom && m.WriteLocked();
            erases = run.rewrite || m.ReadLocked() || m.chip.flash != wanted;
            if (lockedForEeprom && !erases) {
                status = kLocked; // the EEPROM write is refused before anything is written
                break;
            }
            if (lockedForEeprom) also.insert(kLocked); // refused before the erase: nothing changed
            if (erases && m.CannotKeep()) {
                status = kLocked; // refused before the erase
                erases = false;
                break;
            }
            if (erases && m.MayNotKeep()) also.insert(kLocked);
            if (erases) {
                m.Erase();
                status = m.ProgramFlash(wanted);
            }
            if (status == 0 && file->hasEeprom) status = m.WriteEeprom(file->eeprom);
            if (status == 0 && file->lock >= 0) {
                m.chip.lock = static_cast<uint8_t>(m.chip.lock & file->lock);
                if (m.chip.lock != file->lock) status = kVerify;
            }
            break;
        }
        case Op::WriteEeprom:
            if (m.WriteLocked() || m.ReadLocked()) status = kLocked;
            else if (file->image.size() > part.eeprom) status = kTooLarge;
            else status = m.WriteEeprom(file->image);
            break;
        case Op::VerifyFlash:
        case Op::VerifyEeprom: {
            const bool flash = c.op == Op::VerifyFlash;
            const Bytes& memory = flash ? m.chip.flash : m.chip.eeprom;
            if (m.ReadLocked()) status = kLocked;
            else if (file->image.size() > memory.size()) status = kTooLarge;
            else {
                status = std::equal(file->image.begin(), file->image.end(), memory.begin())
                             ? 0 : kVerify;
                // Bytes beyond the file's end that an erase + write would not leave:
                // the documentation does not say whether verify looks at them.
                if (status == 0 && flash && memory != m.Flash(file->image)) also.insert(kVerify);
            }
            break;
        }
        case Op::ReadFlash:
        case Op::ReadEeprom:
            if (m.ReadLocked()) status = kLocked;
            else {
                // A later read into the same file replaces it.
                e.reads.erase(std::remove_if(e.reads.begin(), e.reads.end(),
                                             [&](const std::pair<int, Bytes>& r) { return r.first == c.file; }),
                              e.reads.end());
                e.reads.push_back({c.file, c.op == Op::ReadFlash ? m.chip.flash : m.chip.eeprom});
            }
            break;
        case Op::Erase: {
            erases = true;
            if (m.CannotKeep()) {
                status = kLocked;
                erases = false;
                break;
            }
            if (m.MayNotKeep()) also.insert(kLocked);
            m.Erase();
            for (uint32_t a = 0; a < part.flash; ++a)
                if (m.chip.flash[a] != 0xFF) also.insert(kVerify); // if the erase is checked
            break;
        }
        case Op::FuseEesave: {
            if (m.WriteLocked()) {
                status = kVerify; // the chip ignores the write; or refused
                also.insert(kLocked);
                break;
            }
            (part.eesaveFuse == 1 ? m.chip.low : m.chip.high) = c.value;
            break;
        }
        case Op::FuseLock: {
            const uint8_t before = m.chip.lock;
            m.chip.lock = static_cast<uint8_t>(m.chip.lock & 0xFC);
            if (before != 0xFF) also.insert(kLocked), also.insert(kVerify);
            break;
        }
        }
        e.erases.push_back(erases);
        alternatives.push_back(also);
        if (erases && firstErase < 0) firstErase = static_cast<int>(k);
        if (status != 0) {
            e.nominal = status;
            break;
        }
    }
    e.states.push_back(m.chip);
    e.final = m.chip;
    e.statuses.insert(e.nominal);
    // A second acceptable status is taken only where the documentation leaves
    // the order open; the chip must then hold what it held before that command
    // (a refusal) or what the command leaves (a verify that looked further).
    for (size_t k = 0; k < alternatives.size(); ++k)
        for (int s : alternatives[k]) e.statuses.insert(s);

    const Command& first = run.chain.front();
    // A write with --rewrite compares nothing: without the stream proof (-s),
    // which reads the flash too, its first flash read is its verification.
    const bool writes = first.op == Op::WriteFlash || first.op == Op::Program;
    const bool firstReadsFlash = (writes && !(run.rewrite && run.noFast)) ||
                                 first.op == Op::VerifyFlash || first.op == Op::ReadFlash;
    switch (run.fault) {
    case Fault::None:
        break;
    case Fault::InterruptEnable:
        // Identification: nothing has been done to the chip.
        e.exact = true;
        e.exactChip = start;
        e.exactStatus = kStopped;
        e.exactStatuses.insert(kStopped);
        break;
    case Fault::InterruptFlashRead:
        if (!part.at89 && firstReadsFlash && (start.lock & 0x02) != 0 &&
            !(e.states.size() == 2 && e.nominal == kTooLarge)) {
            // The first command reads the flash before it changes anything.
            e.exact = true;
            e.exactChip = start;
            e.exactStatus = kStopped;
            e.exactStatuses.insert(kStopped);
            // A verify or read whose last page carried the stop may end with its own outcome.
            const bool onlyReads = first.op == Op::VerifyFlash || first.op == Op::ReadFlash;
            if (onlyReads && (run.chain.size() == 1 || e.states.size() == 2)) e.exactStatuses.insert(e.nominal);
        } else {
            e.faultTouches = true;
            e.statuses.insert(kStopped);
        }
        break;
    case Fault::InterruptFuseRead:
        if (!part.at89 && first.op == Op::Erase) {
            // The EEPROM's fate is read from the fuse bytes before the erase:
            // the stop comes before anything changes.
            e.exact = true;
            e.exactChip = start;
            e.exactStatus = kStopped;
            e.exactStatuses.insert(kStopped);
        } else {
            e.faultTouches = true;
            e.statuses.insert(kStopped);
        }
        break;
    case Fault::InterruptErase:
        if (firstErase < 0) break; // no erase: the run goes as without the line
        e.exact = true;
        e.exactStatus = kStopped;
        e.exactStatuses.insert(kStopped);
        {
            Model at{run, part, e.states[firstErase]};
            at.Erase(); // the erase is done; the EEPROM is kept where asked
            e.exactChip = at.chip;
        }
        // A stop that arrives with the last step done: the run may end as it would have.
        if (run.chain[firstErase].op == Op::Erase && firstErase + 1 == static_cast<int>(run.chain.size()))
            e.exactStatuses.insert(0);
        break;
    case Fault::InterruptPageWrite:
    case Fault::InterruptEepromWrite:
        e.faultTouches = true;
        e.keepAcrossStops = true;
        e.statuses.insert(kStopped);
        break;
    case Fault::FailCall:
    case Fault::FailFrom:
    case Fault::Unplug:
        e.faultTouches = true;
        // A failing KQ417SetExclusive is a bridge that another program holds (12).
        e.statuses.insert({kNoBridge, kIdentify, kTransfer, kBridgeHeld});
        break;
    case Fault::StreamError:
        // A proof that saw one wrong answer byte: everything goes bit by bit,
        // and the run ends as without the line.
        e.maxSpiBytes = kProofBytes;
        break;
    }
    // Whatever the clock: the serial clock out of time only for the proof's probes.
    e.maxTimingViolations = kProofTimingViolations;
    if (run.noFast) e.maxSpiBytes = 0;
    return e;
}

} // namespace roads
