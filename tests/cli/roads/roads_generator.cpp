// The generator: a chip, its contents and a chain of commands from a seed and
// a run number, the scenario that sets the simulator up, and the files.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "roads.h"

namespace roads {

const char* OpName(Op op) {
    switch (op) {
    case Op::WriteFlash: return "write flash";
    case Op::WriteEeprom: return "write eeprom";
    case Op::VerifyFlash: return "verify flash";
    case Op::VerifyEeprom: return "verify eeprom";
    case Op::ReadFlash: return "read flash";
    case Op::ReadEeprom: return "read eeprom";
    case Op::Erase: return "erase";
    case Op::FuseEesave: return "fuses (EESAVE)";
    case Op::FuseLock: return "fuses lock";
    case Op::Program: return "program";
    }
    return "?";
}

const char* FaultName(Fault fault) {
    switch (fault) {
    case Fault::None: return "none";
    case Fault::InterruptEnable: return "interrupt enable";
    case Fault::InterruptFlashRead: return "interrupt flash-read 0";
    case Fault::InterruptErase: return "interrupt erase";
    case Fault::InterruptPageWrite: return "interrupt page-write";
    case Fault::InterruptEepromWrite: return "interrupt eeprom-write";
    case Fault::FailCall: return "fail-call";
    case Fault::FailFrom: return "fail-from";
    case Fault::Unplug: return "unplug after-calls";
    case Fault::StreamError: return "stream-error";
    case Fault::InterruptFuseRead: return "interrupt fuse-read";
    }
    return "?";
}

namespace {

class Draw {
  public:
    Draw(uint64_t seed, int index) : random_(seed * 1000003u + static_cast<uint64_t>(index)) {}
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(random_() % n); }
    uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
    bool Percent(uint32_t p) { return Below(100) < p; }
    template <typename T> T Pick(std::initializer_list<std::pair<T, int>> weighted) {
        int total = 0;
        for (const auto& w : weighted) total += w.second;
        int r = static_cast<int>(Below(static_cast<uint32_t>(total)));
        for (const auto& w : weighted) {
            if (r < w.second) return w.first;
            r -= w.second;
        }
        return weighted.begin()->first;
    }
    Bytes Program(uint32_t n) {
        Bytes bytes(n);
        for (uint8_t& b : bytes) b = Percent(8) ? 0xFF : static_cast<uint8_t>(Below(256));
        return bytes;
    }

  private:
    std::mt19937_64 random_;
};

// The length of a flash file: a few pages mostly, a byte count that ends
// inside a page now and then.
uint32_t FlashLength(Draw& d, const Part& p) {
    const uint32_t pages = d.Pick<uint32_t>({{1, 3}, {2, 3}, {d.Between(3, 8), 4}, {d.Between(9, 40), 1}});
    uint32_t n = std::min(pages * p.page, p.flash);
    if (d.Percent(40)) n -= std::min<uint32_t>(n - 2, 2 * d.Between(1, p.page / 2 - 1));
    return n;
}

} // namespace

Run Generate(uint64_t seed, int index, bool quick) {
    Draw d(seed, index);
    Run r;
    r.seed = seed;
    r.index = index;
    // MORVANE's rows as often as the further ones together.
    r.part = d.Percent(50) ? static_cast<int>(d.Below(12)) : static_cast<int>(12 + d.Below(Parts().size() - 12));
    const Part& part = Parts()[r.part];

    if (!part.at89 && d.Percent(55)) r.clockHz = d.Between(1, 16) * 1000000u;
    r.before.flash.assign(part.flash, 0xFF);
    r.before.eeprom.assign(part.eeprom, 0xFF);
    r.before.high = part.high;
    r.before.low = part.low;
    const bool eesave = !part.at89 && d.Percent(35);
    if (eesave) (part.eesaveFuse == 1 ? r.before.low : r.before.high) &= static_cast<uint8_t>(~(1u << part.eesaveBit));
    if (part.at89) r.before.lock = d.Pick<uint8_t>({{0x00, 8}, {0x04, 1}, {0x0C, 1}});
    else r.before.lock = d.Pick<uint8_t>({{0xFF, 8}, {0xFE, 1}, {0xFC, 1}});

    // The flash file and what the chip holds against it.
    File flashFile;
    const uint32_t n = FlashLength(d, part);
    flashFile.image = d.Program(n);
    if (flashFile.image.size() >= 2) flashFile.image.back() = 0x5A; // the file ends where it says
    // Beyond 128 KiB the two halves of the flash are the road of their own.
    const int relation = d.Pick<int>({{0, 2}, {1, 3}, {2, 2}, {3, 2}, {4, 2}, {5, 1}, {6, part.flash > 131072 ? 12 : 1}});
    switch (relation) {
    case 0: break; // an erased chip
    case 1: // the chip holds the file
        std::copy(flashFile.image.begin(), flashFile.image.end(), r.before.flash.begin());
        break;
    case 2: { // the file is a prefix of what the chip holds
        const uint32_t more = std::min<uint32_t>(part.flash - n, d.Between(1, 3 * part.page));
        std::copy(flashFile.image.begin(), flashFile.image.end(), r.before.flash.begin());
        const Bytes extra = d.Program(more);
        std::copy(extra.begin(), extra.end(), r.before.flash.begin() + n);
        if (more > 0) r.before.flash[n + more - 1] = 0x00;
        break;
    }
    case 3: { // the chip holds a prefix of the file
        const uint32_t m = d.Between(1, std::max<uint32_t>(1, n - 1));
        std::copy(flashFile.image.begin(), flashFile.image.begin() + m, r.before.flash.begin());
        break;
    }
    case 4: { // one byte differs
        std::copy(flashFile.image.begin(), flashFile.image.end(), r.before.flash.begin());
        r.before.flash[d.Below(n)] ^= static_cast<uint8_t>(1u << d.Below(8));
        break;
    }
    case 5: { // another program
        const Bytes other = d.Program(FlashLength(d, part));
        std::copy(other.begin(), other.end(), r.before.flash.begin());
        break;
    }
    case 6: // beyond 64 Ki words: the same bytes in both halves of the file,
            // something else in the chip's upper half
        if (part.flash > 131072) {
            Bytes image(131072 + n, 0xFF);
            std::copy(flashFile.image.begin(), flashFile.image.end(), image.begin());
            std::copy(flashFile.image.begin(), flashFile.image.end(), image.begin() + 131072);
            std::copy(flashFile.image.begin(), flashFile.image.end(), r.before.flash.begin());
            const Bytes x = d.Program(n);
            std::copy(x.begin(), x.end(), r.before.flash.begin() + 131072);
            if (d.Percent(25)) std::copy(image.begin() + 131072, image.end(), r.before.flash.begin() + 131072);
            flashFile.image = image;
        } else {
            std::copy(flashFile.image.begin(), flashFile.image.end(), r.before.flash.begin());
        }
        break;
    }
    if (d.Percent(3)) flashFile.image.resize(part.flash + part.page, 0x11); // too large

    // EEPROM contents: erased, some calibration bytes, or full.
    File eepromFile;
    if (!part.at89) {
        // A whole EEPROM only where it is small: its write-back after an erase
        // goes a byte at a time.
        const int fill = d.Pick<int>({{0, 3}, {1, 5}, {2, part.eeprom <= 128 ? 1 : 0}});
        if (fill == 1)
            for (int i = 0, count = static_cast<int>(d.Between(1, 12)); i < count; ++i)
                r.before.eeprom[d.Below(part.eeprom)] = static_cast<uint8_t>(d.Below(255));
        if (fill == 2) r.before.eeprom = d.Program(part.eeprom);
        const uint32_t len = d.Pick<uint32_t>({{d.Between(1, 16), 5}, {d.Between(17, 64), 2},
                                               {part.eeprom, 1}});
        eepromFile.image.assign(r.before.eeprom.begin(), r.before.eeprom.begin() + std::min(len, part.eeprom));
        for (int i = 0, changes = static_cast<int>(d.Between(0, 6)); i < changes; ++i)
            eepromFile.image[d.Below(static_cast<uint32_t>(eepromFile.image.size()))] = static_cast<uint8_t>(d.Below(256));
        if (d.Percent(3)) eepromFile.image.resize(part.eeprom + 1, 0x22);
    }

    // Stuck bits, inside the files' bytes.
    if (d.Percent(8)) {
        Stuck s;
        s.eeprom = !part.at89 && d.Percent(40);
        const uint32_t span = static_cast<uint32_t>(std::min<size_t>(
            s.eeprom ? std::min<size_t>(eepromFile.image.size(), part.eeprom) : std::min<size_t>(n, part.flash), 1u << 20));
        s.address = d.Below(std::max<uint32_t>(1, span));
        s.mask = static_cast<uint8_t>(1u << d.Below(8));
        s.value = d.Percent(50) ? s.mask : 0;
        r.stuck.push_back(s);
    }

    // The files.
    flashFile.format = d.Pick<Format>({{Format::Hex, 6}, {Format::Raw, 3}, {Format::Elf, part.at89 ? 0 : 1}});
    flashFile.name = flashFile.format == Format::Hex ? "flash.hex" : flashFile.format == Format::Raw ? "flash.bin" : "flash.elf";
    eepromFile.format = d.Percent(50) ? Format::Hex : Format::Raw;
    eepromFile.name = eepromFile.format == Format::Hex ? "eeprom.hex" : "eeprom.bin";
    File elf; // program's ELF file: flash, perhaps EEPROM and lock
    elf.format = Format::Elf;
    elf.name = "all.elf";
    elf.image = flashFile.image;
    if (!part.at89 && d.Percent(60)) {
        elf.hasEeprom = true;
        elf.eeprom = eepromFile.image;
    }
    if (!part.at89 && d.Percent(15)) elf.lock = 0xFC;
    File backFlash, backEeprom; // read's outputs
    backFlash.name = "back-flash.bin";
    backEeprom.name = "back-eeprom.bin";
    r.files = {flashFile, eepromFile, elf, backFlash, backEeprom};

    // The chain.
    const int length = static_cast<int>(d.Pick<uint32_t>({{1, 5}, {2, 3}, {3, 2}}));
    for (int i = 0; i < length; ++i) {
        Command c;
        if (part.at89) {
            c.op = d.Pick<Op>({{Op::WriteFlash, 5}, {Op::Program, 3}, {Op::VerifyFlash, 2},
                               {Op::ReadFlash, 2}, {Op::Erase, 1}});
        } else {
            c.op = d.Pick<Op>({{Op::WriteFlash, 6}, {Op::Program, 5}, {Op::WriteEeprom, 3},
                               {Op::VerifyFlash, 1}, {Op::VerifyEeprom, 1}, {Op::ReadFlash, 1},
                               {Op::ReadEeprom, 1}, {Op::Erase, 1}, {Op::FuseEesave, 1},
                               {Op::FuseLock, 1}});
        }
        if (c.op == Op::FuseLock && i != length - 1) c.op = Op::VerifyFlash; // the lock byte last
        switch (c.op) {
        case Op::WriteFlash: case Op::VerifyFlash: c.file = 0; break;
        case Op::WriteEeprom: case Op::VerifyEeprom: c.file = 1; break;
        case Op::Program: c.file = (part.at89 || d.Percent(50)) ? 0 : 2; break;
        case Op::ReadFlash: c.file = 3; break;
        case Op::ReadEeprom: c.file = 4; break;
        case Op::FuseEesave: {
            // Toggled against the chip's value before the chain, whatever came between.
            const uint8_t v = part.eesaveFuse == 1 ? r.before.low : r.before.high;
            c.value = static_cast<uint8_t>(v ^ (1u << part.eesaveBit));
            break;
        }
        default: break;
        }
        r.chain.push_back(c);
    }
    const bool hasProgram = std::any_of(r.chain.begin(), r.chain.end(), [](const Command& c) { return c.op == Op::Program; });
    r.keepEeprom = !part.at89 && d.Percent(40);
    // MORVANE's rows write the EEPROM back at 20 ms a byte.
    if (quick && r.part < 12 && part.eeprom > 256) r.keepEeprom = false;
    r.rewrite = !hasProgram && d.Percent(10);
    r.noFast = d.Percent(15);
    r.force = d.Percent(10);
    // An AT89S5x is named (identification looks for the ATmega family unless told).
    if (part.at89 || d.Percent(20)) {
        r.mcu = part.word;
        for (char& ch : r.mcu) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }

    // At most one fault.
    r.fault = d.Pick<Fault>({{Fault::None, 40}, {Fault::InterruptEnable, 4}, {Fault::InterruptFlashRead, 6},
                             {Fault::InterruptErase, 8}, {Fault::InterruptPageWrite, 6},
                             {Fault::InterruptEepromWrite, 4}, {Fault::FailCall, 8}, {Fault::FailFrom, 6},
                             {Fault::Unplug, 6}, {Fault::StreamError, 8}});
    if (part.at89 && (r.fault == Fault::InterruptFlashRead || r.fault == Fault::InterruptEepromWrite ||
                      r.fault == Fault::StreamError))
        r.fault = Fault::None;
    switch (r.fault) {
    case Fault::InterruptPageWrite: r.faultArg = d.Below(std::max<uint32_t>(1, n / part.page)); break;
    case Fault::InterruptEepromWrite: r.faultArg = d.Below(static_cast<uint32_t>(std::max<size_t>(1, eepromFile.image.size()))); break;
    case Fault::FailCall: r.faultArg = d.Between(1, 400); break;
    case Fault::FailFrom:
        r.faultFunction = d.Pick<std::string>({{"KQ417WriteRead", 3}, {"KQ417WriteData", 2}, {"KQ417StreamSPI4", 2}});
        r.faultArg = d.Between(1, 60);
        break;
    case Fault::Unplug: r.faultArg = d.Between(1, 400); break;
    case Fault::StreamError: {
        // An answer byte that the proof compares: the second, third or fourth of an instruction.
        // The first and the last probe as often as all the others.
        const uint32_t instruction = d.Pick<uint32_t>({{0, 1}, {17, 1}, {d.Below(18), 1}});
        r.faultArg = instruction * 4 + d.Between(2, 4);
        break;
    }
    default: break;
    }
    return r;
}

std::string Describe(const Run& r) {
    std::ostringstream s;
    const Part& p = Parts()[r.part];
    s << "seed " << r.seed << " run " << r.index << ": " << p.word;
    if (r.clockHz) s << " at " << r.clockHz / 1000000 << " MHz";
    char fuses[64];
    std::snprintf(fuses, sizeof(fuses), " high %02X low %02X lock %02X", r.before.high, r.before.low, r.before.lock);
    s << fuses;
    for (const Stuck& st : r.stuck) s << " stuck " << (st.eeprom ? "eeprom " : "flash ") << st.address;
    s << ", fault " << FaultName(r.fault);
    if (!r.faultFunction.empty()) s << " " << r.faultFunction;
    if (r.fault != Fault::None && r.fault != Fault::InterruptEnable && r.fault != Fault::InterruptErase &&
        r.fault != Fault::InterruptFlashRead)
        s << " " << r.faultArg;
    s << ":";
    for (const std::string& w : Words(r, "")) s << " " << w;
    return s.str();
}

namespace {

void PutFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Record(uint8_t type, uint16_t address, const uint8_t* data, size_t n) {
    char text[80];
    unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFF) + type;
    std::string line;
    std::snprintf(text, sizeof(text), ":%02X%04X%02X", static_cast<unsigned>(n), address, type);
    line = text;
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(text, sizeof(text), "%02X", data[i]);
        line += text;
        sum += data[i];
    }
    std::snprintf(text, sizeof(text), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

// Intel HEX of image: 16-byte records; with `sparse`, wholly erased ones are
// left out (the last record always written, so that the length stays).
std::string Hex(const Bytes& image, bool sparse) {
    std::string text;
    uint32_t block = 0;
    for (size_t a = 0; a < image.size(); a += 16) {
        const size_t n = std::min<size_t>(16, image.size() - a);
        const bool erased = std::all_of(image.begin() + a, image.begin() + a + n, [](uint8_t b) { return b == 0xFF; });
        if (sparse && erased && a + n < image.size()) continue;
        if ((a >> 16) != block) {
            block = static_cast<uint32_t>(a >> 16);
            const uint8_t base[2] = {static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
            text += Record(0x04, 0, base, 2);
        }
        text += Record(0x00, static_cast<uint16_t>(a), image.data() + a, n);
    }
    return text + ":00000001FF\r\n";
}

void Put16(Bytes& b, size_t at, uint16_t v) { b[at] = static_cast<uint8_t>(v); b[at + 1] = static_cast<uint8_t>(v >> 8); }
void Put32(Bytes& b, size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i)); }

// An executable ELF file for the AVR as avr-gcc links one: a loadable segment
// and a section per memory, at avr-gcc's addresses (flash 0, EEPROM 0x810000,
// lock 0x830000).
Bytes Elf(const File& f) {
    struct Piece { const char* name; uint32_t address; Bytes bytes; uint32_t flags; };
    std::vector<Piece> pieces = {{".text", 0, f.image, 6}};
    if (f.hasEeprom) pieces.push_back({".eeprom", 0x810000, f.eeprom, 3});
    if (f.lock >= 0) pieces.push_back({".lock", 0x830000, Bytes{static_cast<uint8_t>(f.lock)}, 3});
    std::string names("\0", 1);
    std::vector<uint32_t> nameAt;
    for (const Piece& p : pieces) { nameAt.push_back(static_cast<uint32_t>(names.size())); names += p.name; names += '\0'; }
    const uint32_t shstrtabName = static_cast<uint32_t>(names.size());
    names += ".shstrtab";
    names += '\0';
    const uint32_t phoff = 52, phnum = static_cast<uint32_t>(pieces.size());
    uint32_t offset = phoff + 32 * phnum;
    Bytes out(offset, 0);
    std::vector<uint32_t> at;
    for (const Piece& p : pieces) { at.push_back(static_cast<uint32_t>(out.size())); out.insert(out.end(), p.bytes.begin(), p.bytes.end()); }
    const uint32_t namesAt = static_cast<uint32_t>(out.size());
    out.insert(out.end(), names.begin(), names.end());
    while (out.size() % 4) out.push_back(0);
    const uint32_t shoff = static_cast<uint32_t>(out.size());
    const uint32_t shnum = phnum + 2;
    out.resize(out.size() + 40 * shnum, 0);
    const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    std::copy(ident, ident + 16, out.begin());
    Put16(out, 16, 2);  // ET_EXEC
    Put16(out, 18, 83); // EM_AVR
    Put32(out, 20, 1);
    Put32(out, 24, 0);
    Put32(out, 28, phoff);
    Put32(out, 32, shoff);
    Put32(out, 36, 0x85); // avr5, relaxation prepared
    Put16(out, 40, 52);
    Put16(out, 42, 32);
    Put16(out, 44, static_cast<uint16_t>(phnum));
    Put16(out, 46, 40);
    Put16(out, 48, static_cast<uint16_t>(shnum));
    Put16(out, 50, static_cast<uint16_t>(shnum - 1));
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t h = phoff + 32 * i;
        Put32(out, h, 1); // PT_LOAD
        Put32(out, h + 4, at[i]);
        Put32(out, h + 8, pieces[i].address);
        Put32(out, h + 12, pieces[i].address);
        Put32(out, h + 16, static_cast<uint32_t>(pieces[i].bytes.size()));
        Put32(out, h + 20, static_cast<uint32_t>(pieces[i].bytes.size()));
        Put32(out, h + 24, i == 0 ? 5 : 6);
        Put32(out, h + 28, 1);
    }
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t s = shoff + 40 * (i + 1);
        Put32(out, s, nameAt[i]);
        Put32(out, s + 4, 1); // PROGBITS
        Put32(out, s + 8, pieces[i].flags);
        Put32(out, s + 12, pieces[i].address);
        Put32(out, s + 16, at[i]);
        Put32(out, s + 20, static_cast<uint32_t>(pieces[i].bytes.size()));
        Put32(out, s + 32, 1);
    }
    const size_t s = shoff + 40 * (shnum - 1);
    Put32(out, s, shstrtabName);
    Put32(out, s + 4, 3); // STRTAB
    Put32(out, s + 16, namesAt);
    Put32(out, s + 20, static_cast<uint32_t>(names.size()));
    Put32(out, s + 32, 1);
    return out;
}

} // namespace

void WriteFiles(const Run& r, const std::string& dir) {
    const Part& part = Parts()[r.part];
    PutFile(dir + "/chip-flash.bin", r.before.flash);
    if (!part.at89) PutFile(dir + "/chip-eeprom.bin", r.before.eeprom);
    for (size_t i = 0; i < 3; ++i) {
        const File& f = r.files[i];
        if (f.name.empty()) continue;
        const std::string path = dir + "/" + f.name;
        if (f.format == Format::Raw) PutFile(path, f.image);
        else if (f.format == Format::Elf) PutFile(path, Elf(f));
        else {
            const std::string text = Hex(f.image, i == 0);
            PutFile(path, Bytes(text.begin(), text.end()));
        }
    }
}

std::string ScenarioText(const Run& r, const std::string& dir, bool withFault) {
    const Part& part = Parts()[r.part];
    std::ostringstream s;
    char line[128];
    s << "dump " << dir << "/dump.txt\n";
    if (withFault) {
        if (r.fault == Fault::FailCall) s << "fail-call " << r.faultArg << "\n";
        if (r.fault == Fault::FailFrom) s << "fail-from " << r.faultFunction << " " << r.faultArg << "\n";
        if (r.fault == Fault::StreamError) s << "stream-error " << r.faultArg << " 0x04\n";
    }
    s << "bridge 0 version 0x30\n";
    s << "target " << part.word << "\n";
    if (part.at89) std::snprintf(line, sizeof(line), "fuses lock 0x%02X\n", r.before.lock);
    else if (part.eesaveFuse == 1)
        std::snprintf(line, sizeof(line), "fuses low 0x%02X high 0x%02X lock 0x%02X\n", r.before.low, r.before.high, r.before.lock);
    else std::snprintf(line, sizeof(line), "fuses high 0x%02X lock 0x%02X\n", r.before.high, r.before.lock);
    s << line;
    s << "flash-file " << dir << "/chip-flash.bin\n";
    if (!part.at89) s << "eeprom-file " << dir << "/chip-eeprom.bin\n";
    if (r.clockHz) s << "clock-hz " << r.clockHz << "\n";
    for (const Stuck& st : r.stuck) {
        std::snprintf(line, sizeof(line), "stuck %s %u 0x%02X 0x%02X\n", st.eeprom ? "eeprom" : "flash", st.address, st.mask, st.value);
        s << line;
    }
    if (withFault) {
        switch (r.fault) {
        case Fault::InterruptEnable: s << "interrupt enable\n"; break;
        case Fault::InterruptFlashRead: s << "interrupt flash-read 0\n"; break;
        case Fault::InterruptFuseRead: s << "interrupt fuse-read\n"; break;
        case Fault::InterruptErase: s << "interrupt erase\n"; break;
        case Fault::InterruptPageWrite: s << "interrupt page-write " << r.faultArg << "\n"; break;
        case Fault::InterruptEepromWrite: s << "interrupt eeprom-write " << r.faultArg << "\n"; break;
        case Fault::Unplug: s << "unplug after-calls " << r.faultArg << "\n"; break;
        default: break;
        }
    }
    return s.str();
}

std::vector<std::string> Words(const Run& r, const std::string& dir) {
    std::vector<std::string> w;
    const std::string at = dir.empty() ? "" : dir + "/";
    if (!r.mcu.empty()) w.insert(w.end(), {"-m", r.mcu});
    if (r.keepEeprom) w.push_back("--keep-eeprom");
    if (r.rewrite) w.push_back("--rewrite");
    if (r.noFast) w.push_back("-s");
    if (r.force) w.push_back("-f");
    for (size_t i = 0; i < r.chain.size(); ++i) {
        const Command& c = r.chain[i];
        if (i > 0) w.push_back("then");
        char value[32];
        switch (c.op) {
        case Op::WriteFlash: w.insert(w.end(), {"write", "flash"}); break;
        case Op::WriteEeprom: w.insert(w.end(), {"write", "eeprom"}); break;
        case Op::VerifyFlash: w.insert(w.end(), {"verify", "flash"}); break;
        case Op::VerifyEeprom: w.insert(w.end(), {"verify", "eeprom"}); break;
        case Op::ReadFlash: w.insert(w.end(), {"read", "flash"}); break;
        case Op::ReadEeprom: w.insert(w.end(), {"read", "eeprom"}); break;
        case Op::Erase: w.push_back("erase"); break;
        case Op::Program: w.push_back("program"); break;
        case Op::FuseEesave:
            std::snprintf(value, sizeof(value), "%s=0x%02X", Parts()[r.part].eesaveFuse == 1 ? "low" : "high", c.value);
            w.insert(w.end(), {"fuses", value});
            break;
        case Op::FuseLock: w.insert(w.end(), {"fuses", "lock=0xFC"}); break;
        }
        if (c.file >= 0) w.push_back(at + r.files[c.file].name);
    }
    return w;
}

} // namespace roads
