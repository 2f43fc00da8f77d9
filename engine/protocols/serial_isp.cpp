#include "serial_isp.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "protocols/serial_chips.h"
#include "protocols/stk500v1.h"
#include "protocols/stk500v2.h"
#include "protocols/updi.h"

namespace {

constexpr uint8_t kErased = 0xFF;
constexpr uint32_t kFuseSyscfg0 = 5;  // UPDI parts: SYSCFG0, fuse 5
constexpr uint8_t kSyscfg0EeSave = 0x01; // 1: the chip erase keeps the EEPROM

EngineResult ResultOf(SerialResult result) {
    switch (result) {
    case SerialResult::Ok: return kResultOk;
    case SerialResult::NoAnswer: return kResultTransferFailed;
    case SerialResult::UnknownChip: return kResultWrongModel;
    case SerialResult::Locked: return kResultTransferFailed;
    case SerialResult::Stopped: return kResultStopped;
    case SerialResult::VerifyFailed: return kResultVerifyFailed;
    case SerialResult::ChipError: return kResultVerifyFailed;
    case SerialResult::OutOfRange: return kResultTooLarge;
    }
    return kResultTransferFailed;
}

bool Blank(const uint8_t* page, uint32_t size) {
    return std::all_of(page, page + size, [](uint8_t b) { return b == kErased; });
}

bool SameName(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// ---- rows ----

McuInfo RowOf(const char* name, const uint8_t signature[3], uint32_t flashBytes,
              uint32_t flashPage, uint32_t eepromBytes) {
    McuInfo row{};
    row.name = name;
    row.family = kFamilyAvr;
    for (int k = 0; k < 3; ++k)
        row.signature[k] = signature[k];
    row.flashBytes = flashBytes;
    row.flashPageBytes = flashPage; // a page above kMaxFlashPageBytes would not be programmed
    row.eepromBytes = eepromBytes;
    row.eepromOffered = eepromBytes != 0;
    return row;
}

struct Rows {
    std::vector<McuInfo> rows;
    std::vector<const McuInfo*> pointers;
};

const Rows& UpdiRows() {
    static const Rows rows = [] {
        Rows r;
        for (int k = 0; k < kUpdiChipCount; ++k) {
            const UpdiChip& chip = kUpdiChips[k];
            r.rows.push_back(RowOf(chip.name, chip.signature, chip.flashBytes, chip.flashPage,
                                   chip.eepromBytes));
        }
        for (const McuInfo& row : r.rows)
            r.pointers.push_back(&row);
        return r;
    }();
    return rows;
}

Rows BootloaderRowsOf(int stkVersion) {
    Rows r;
    for (int k = 0; k < kBootloaderChipCount; ++k) {
        const BootloaderChip& chip = kBootloaderChips[k];
        if (chip.stkVersion != stkVersion) continue;
        // The boot section is the bootloader's own.
        r.rows.push_back(RowOf(chip.name, chip.signature, chip.flashBytes - chip.bootBytes,
                               chip.flashPage, chip.eepromBytes));
    }
    for (const McuInfo& row : r.rows)
        r.pointers.push_back(&row);
    return r;
}

// The chips behind a bootloader of STK500 version 1, and of version 2.
const Rows& BootloaderRows() {
    static const Rows rows = BootloaderRowsOf(1);
    return rows;
}
const Rows& WiringRows() {
    static const Rows rows = BootloaderRowsOf(2);
    return rows;
}

const McuInfo* RowByName(const Rows& rows, const char* name) {
    for (const McuInfo& row : rows.rows)
        if (SameName(row.name, name)) return &row;
    return nullptr;
}

// ---- UPDI ----

UpdiSession& Updi(const EngineJob& job) {
    UpdiSession& session = *static_cast<UpdiSession*>(job.session);
    session.stop = job.stop;
    return session;
}

EngineResult UpdiIdentify(const EngineJob& job, const McuInfo* model, const RowList&,
                          const McuInfo** found) {
    UpdiSession& s = Updi(job);
    const UpdiChip* asked = model != nullptr ? FindUpdiChip(model->name) : nullptr;
    if (model != nullptr && asked == nullptr) return kResultUnsupported;
    s.chip = asked;
    const SerialResult opened = UpdiOpen(s, *s.link);
    // A locked chip hides its signature: the model named for it is taken,
    // and its lock bits say what is left (only the chip erase).
    if (opened == SerialResult::Locked && asked != nullptr) {
        s.chip = asked;
        *found = model;
        return kResultOk;
    }
    if (opened == SerialResult::NoAnswer) return kResultNoAnswer;
    if (opened == SerialResult::UnknownChip || opened == SerialResult::Locked)
        return asked != nullptr ? kResultWrongModel : kResultUnsupported;
    if (opened != SerialResult::Ok) return ResultOf(opened);
    *found = RowByName(UpdiRows(), s.chip->name);
    return *found != nullptr ? kResultOk : kResultUnsupported;
}

EngineResult UpdiReadSignature(const EngineJob& job, uint8_t signature[3]) {
    UpdiSession& s = Updi(job);
    if (s.chip == nullptr) return kResultTransferFailed;
    std::copy(s.chip->signature, s.chip->signature + 3, signature);
    return kResultOk;
}

int UpdiLetRun(const EngineJob& job) {
    UpdiClose(Updi(job));
    return 1;
}

EngineResult UpdiErase(const EngineJob& job, const McuInfo&) {
    return ResultOf(UpdiChipErase(Updi(job)));
}

// The page walker reads every page back: the page is written alone, its
// write left running while the next page goes out.
EngineResult UpdiWriteFlashPage(const EngineJob& job, const McuInfo& model, uint32_t,
                                uint32_t offset, const uint8_t* page, int32_t*) {
    // The erase left it so.
    if (Blank(page, model.flashPageBytes)) return kResultOk;
    return ResultOf(UpdiWriteFlashPages(Updi(job), offset, page, model.flashPageBytes));
}

EngineResult UpdiReadFlashBytes(const EngineJob& job, const McuInfo&, uint32_t offset,
                                uint8_t* out, uint32_t count) {
    UpdiSession& s = Updi(job);
    // A locked chip reads as zeros, as a locked ATmega does: never its image.
    if (!s.programming) {
        std::fill(out, out + count, 0x00);
        return kResultOk;
    }
    return ResultOf(UpdiRead(s, UpdiMemory::Flash, offset, out, count));
}

EngineResult UpdiReadFlashPage(const EngineJob& job, const McuInfo& model, uint32_t offset,
                               uint8_t* page, int32_t*) {
    return UpdiReadFlashBytes(job, model, offset, page, model.flashPageBytes);
}

EngineResult UpdiReadLock(const EngineJob& job, const McuInfo&, MemoryLock* lock) {
    // Not in programming mode after the NVMPROG key: the lock is in force.
    const bool locked = !Updi(job).programming;
    *lock = MemoryLock{locked, locked, static_cast<uint8_t>(locked ? 0x00 : 0xFF), 0};
    return kResultOk;
}

EngineResult UpdiReadEeprom(const EngineJob& job, uint32_t address, uint8_t* out, uint32_t count) {
    return ResultOf(UpdiRead(Updi(job), UpdiMemory::Eeprom, address, out, count));
}

EngineResult UpdiWriteEeprom(const EngineJob& job, uint32_t address, const uint8_t* data,
                             uint32_t count) {
    return ResultOf(UpdiWrite(Updi(job), UpdiMemory::Eeprom, address, data, count));
}

EngineResult UpdiEraseKeepsEeprom(const EngineJob& job, const McuInfo&, bool* keeps) {
    UpdiSession& s = Updi(job);
    *keeps = false;
    // Locked: the fuses are hidden, and the erase is taken to clear it.
    if (!s.programming) return kResultOk;
    uint8_t syscfg0 = 0;
    const EngineResult read = ResultOf(UpdiRead(s, UpdiMemory::Fuses, kFuseSyscfg0, &syscfg0, 1));
    *keeps = read == kResultOk && (syscfg0 & kSyscfg0EeSave) != 0;
    return read;
}

UpdiMemory MemoryOfArea(ConfigArea area) {
    switch (area) {
    case ConfigArea::Fuses: return UpdiMemory::Fuses;
    case ConfigArea::Lock: return UpdiMemory::Lock;
    case ConfigArea::UserRow: return UpdiMemory::UserRow;
    }
    return UpdiMemory::Fuses;
}

EngineResult UpdiReadConfig(const EngineJob& job, ConfigArea area, uint32_t offset, uint8_t* data,
                            uint32_t count) {
    return ResultOf(UpdiRead(Updi(job), MemoryOfArea(area), offset, data, count));
}

EngineResult UpdiWriteConfig(const EngineJob& job, ConfigArea area, uint32_t offset,
                             const uint8_t* data, uint32_t count) {
    return ResultOf(UpdiWrite(Updi(job), MemoryOfArea(area), offset, data, count));
}

// ---- STK500 version 1 ----

// What the two bootloader protocols share: the session on the job, the
// identification by the bootloader's signature among the version's rows, the
// signature, and letting the application run by leaving the bootloader.
template <typename Session, SerialResult (*Open)(Session&, SerialLink&), void (*Close)(Session&),
          const Rows& (*RowsOf)()>
struct Bootloader {
    static Session& Of(const EngineJob& job) {
        Session& session = *static_cast<Session*>(job.session);
        session.stop = job.stop;
        return session;
    }
    static EngineResult Identify(const EngineJob& job, const McuInfo* model, const RowList&,
                                 const McuInfo** found) {
        Session& s = Of(job);
        const SerialResult opened = Open(s, *s.link);
        if (opened == SerialResult::NoAnswer) return kResultNoAnswer;
        if (opened != SerialResult::Ok)
            return model != nullptr ? kResultWrongModel : kResultUnsupported;
        const McuInfo* row = RowByName(RowsOf(), s.chip->name);
        if (row == nullptr) return kResultUnsupported;
        if (model != nullptr && row != model) return kResultWrongModel;
        *found = row;
        return kResultOk;
    }
    static EngineResult ReadSignature(const EngineJob& job, uint8_t signature[3]) {
        Session& s = Of(job);
        if (s.chip == nullptr) return kResultTransferFailed;
        std::copy(s.chip->signature, s.chip->signature + 3, signature);
        return kResultOk;
    }
    static int LetRun(const EngineJob& job) {
        Close(Of(job));
        return 1;
    }
};

using Stk1 = Bootloader<Stk500Session, Stk500Open, Stk500Close, BootloaderRows>;
using Stk2Bootloader = Bootloader<Stk500v2Session, Stk500v2Open, Stk500v2Close, WiringRows>;

Stk500Session& Stk(const EngineJob& job) {
    return Stk1::Of(job);
}

// A bootloader has no chip erase, and its page write erases the page
// first: the application pages that a write of image[0..n) leaves out (past
// its end, or blank in it; every page for no image) are read in runs, and
// those that hold anything written erased and read back. The boot section
// is left alone.
EngineResult StkEraseForImage(const EngineJob& job, const McuInfo& model, const uint8_t* image,
                              uint32_t n) {
    Stk500Session& s = Stk(job);
    const uint32_t size = model.flashPageBytes;
    constexpr uint32_t kRun = 4096;
    const auto leftOut = [&](uint32_t offset) {
        return offset >= n || Blank(image + offset, std::min(size, n - offset));
    };
    std::vector<uint8_t> chip(kRun), blank(size, kErased);
    for (uint32_t offset = 0; offset < model.flashBytes;) {
        if (!leftOut(offset)) {
            offset += size;
            continue;
        }
        uint32_t end = offset + size;
        while (end < model.flashBytes && end - offset < kRun && leftOut(end))
            end += size;
        const SerialResult read = Stk500Read(s, Stk500Memory::Flash, offset, chip.data(), end - offset);
        if (read != SerialResult::Ok) return ResultOf(read);
        for (uint32_t at = offset; at < end; at += size) {
            if (Blank(chip.data() + (at - offset), size)) continue;
            s.stop = nullptr; // an erase once begun ends
            const SerialResult written = Stk500Write(s, Stk500Memory::Flash, at, blank.data(), size);
            if (written != SerialResult::Ok) return ResultOf(written);
        }
        offset = end;
    }
    return kResultOk;
}

EngineResult StkErase(const EngineJob& job, const McuInfo& model) {
    return StkEraseForImage(job, model, nullptr, 0);
}

// The erase made the blank pages so; the page walker reads every page back.
EngineResult StkWriteFlashPage(const EngineJob& job, const McuInfo& model, uint32_t,
                               uint32_t offset, const uint8_t* page, int32_t*) {
    if (Blank(page, model.flashPageBytes)) return kResultOk;
    return ResultOf(
        Stk500WritePages(Stk(job), Stk500Memory::Flash, offset, page, model.flashPageBytes));
}

EngineResult StkReadFlashBytes(const EngineJob& job, const McuInfo&, uint32_t offset,
                               uint8_t* out, uint32_t count) {
    return ResultOf(Stk500Read(Stk(job), Stk500Memory::Flash, offset, out, count));
}

EngineResult StkReadFlashPage(const EngineJob& job, const McuInfo& model, uint32_t offset,
                              uint8_t* page, int32_t*) {
    return StkReadFlashBytes(job, model, offset, page, model.flashPageBytes);
}

EngineResult StkReadLock(const EngineJob&, const McuInfo&, MemoryLock* lock) {
    // The bootloader reads and writes the application whatever its lock bits.
    *lock = MemoryLock{false, false, 0xFF, 0};
    return kResultOk;
}

// The bootloader takes EEPROM addresses at even bytes: an odd start takes
// the byte before it along.
EngineResult StkReadEeprom(const EngineJob& job, uint32_t address, uint8_t* out, uint32_t count) {
    const uint32_t start = address & ~1u;
    std::vector<uint8_t> bytes(count + (address - start));
    const SerialResult read = Stk500Read(Stk(job), Stk500Memory::Eeprom, start, bytes.data(),
                                         static_cast<uint32_t>(bytes.size()));
    if (read == SerialResult::Ok) std::copy(bytes.begin() + (address - start), bytes.end(), out);
    return ResultOf(read);
}

EngineResult StkWriteEeprom(const EngineJob& job, uint32_t address, const uint8_t* data,
                            uint32_t count) {
    const uint32_t start = address & ~1u;
    std::vector<uint8_t> bytes(count + (address - start));
    if (start != address) {
        const EngineResult before = StkReadEeprom(job, start, bytes.data(), 1);
        if (before != kResultOk) return before;
    }
    std::copy(data, data + count, bytes.begin() + (address - start));
    return ResultOf(Stk500Write(Stk(job), Stk500Memory::Eeprom, start, bytes.data(),
                                static_cast<uint32_t>(bytes.size())));
}

EngineResult StkEraseKeepsEeprom(const EngineJob&, const McuInfo&, bool* keeps) {
    *keeps = true; // the pages written erased are the flash's alone
    return kResultOk;
}

// ---- STK500 version 2 (the ATmega2560's bootloader) ----

Stk500v2Session& Stk2(const EngineJob& job) {
    return Stk2Bootloader::Of(job);
}

// As version 1's: the application's pages that hold anything written erased.
EngineResult Stk2Erase(const EngineJob& job, const McuInfo& model) {
    Stk500v2Session& s = Stk2(job);
    const uint32_t size = model.flashPageBytes;
    std::vector<uint8_t> page(size), blank(size, kErased);
    for (uint32_t offset = 0; offset < model.flashBytes; offset += size) {
        const SerialResult read = Stk500v2Read(s, Stk500Memory::Flash, offset, page.data(), size);
        if (read != SerialResult::Ok) return ResultOf(read);
        if (Blank(page.data(), size)) continue;
        s.stop = nullptr; // an erase once begun ends
        const SerialResult written =
            Stk500v2Write(s, Stk500Memory::Flash, offset, blank.data(), size);
        if (written != SerialResult::Ok) return ResultOf(written);
    }
    return kResultOk;
}

EngineResult Stk2WriteFlashPage(const EngineJob& job, const McuInfo& model, uint32_t,
                                uint32_t offset, const uint8_t* page, int32_t*) {
    if (Blank(page, model.flashPageBytes)) return kResultOk;
    return ResultOf(
        Stk500v2Write(Stk2(job), Stk500Memory::Flash, offset, page, model.flashPageBytes));
}

EngineResult Stk2ReadFlashPage(const EngineJob& job, const McuInfo& model, uint32_t offset,
                               uint8_t* page, int32_t*) {
    return ResultOf(
        Stk500v2Read(Stk2(job), Stk500Memory::Flash, offset, page, model.flashPageBytes));
}

// Version 2 takes EEPROM addresses in bytes.
EngineResult Stk2ReadEeprom(const EngineJob& job, uint32_t address, uint8_t* out, uint32_t count) {
    return ResultOf(Stk500v2Read(Stk2(job), Stk500Memory::Eeprom, address, out, count));
}

EngineResult Stk2WriteEeprom(const EngineJob& job, uint32_t address, const uint8_t* data,
                             uint32_t count) {
    return ResultOf(Stk500v2Write(Stk2(job), Stk500Memory::Eeprom, address, data, count));
}

} // namespace

const IspProtocol kUpdiProtocol = {
    "UPDI",
    UpdiIdentify,
    UpdiReadSignature,
    UpdiLetRun,
    UpdiErase,
    UpdiWriteFlashPage,
    UpdiReadFlashPage,
    UpdiReadLock,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    kConfigAreas,
    UpdiReadEeprom,
    UpdiWriteEeprom,
    UpdiEraseKeepsEeprom,
    UpdiReadConfig,
    UpdiWriteConfig,
    nullptr,
    UpdiReadFlashBytes,
};

const IspProtocol kStk500Protocol = {
    "STK500 version 1",
    Stk1::Identify,
    Stk1::ReadSignature,
    Stk1::LetRun,
    StkErase,
    StkWriteFlashPage,
    StkReadFlashPage,
    StkReadLock,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    kConfigNone,
    StkReadEeprom,
    StkWriteEeprom,
    StkEraseKeepsEeprom,
    nullptr,
    nullptr,
    StkEraseForImage,
    StkReadFlashBytes,
};

const IspProtocol kStk500v2Protocol = {
    "STK500 version 2",
    Stk2Bootloader::Identify,
    Stk2Bootloader::ReadSignature,
    Stk2Bootloader::LetRun,
    Stk2Erase,
    Stk2WriteFlashPage,
    Stk2ReadFlashPage,
    StkReadLock,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    kConfigNone,
    Stk2ReadEeprom,
    Stk2WriteEeprom,
    StkEraseKeepsEeprom,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

namespace {

const Rows& RowsOf(const IspProtocol& protocol) {
    if (&protocol == &kUpdiProtocol) return UpdiRows();
    return &protocol == &kStk500v2Protocol ? WiringRows() : BootloaderRows();
}

} // namespace

const McuInfo* const* SerialProtocolRows(const IspProtocol& protocol, int32_t* count) {
    const Rows& rows = RowsOf(protocol);
    *count = static_cast<int32_t>(rows.pointers.size());
    return rows.pointers.data();
}

const McuInfo* FindSerialProtocolRow(const IspProtocol& protocol, const char* name) {
    return RowByName(RowsOf(protocol), name);
}
