// A protocol: the serial programming instructions of one chip family, behind
// one table. The operations at engine/'s top (identification, the page
// walker, the EEPROM update, the configuration bytes) call a job's protocol
// and hold no instruction byte and no branch on the family; each protocol
// sends through the job's link (links/isp_link.h).
#pragma once

#include <cstdint>

#include "engine_job.h"
#include "mcu_catalogue.h"

// The rows that identification detects among: an array of rows or of row pointers.
struct RowList {
    const McuInfo* rows;
    const McuInfo* const* pointers;
    int32_t count;
    const McuInfo& At(int32_t k) const { return rows != nullptr ? rows[k] : *pointers[k]; }
};

// What a chip's lock bits leave of its flash and EEPROM. ATmega (the lock bit
// protection modes): Lock1 programmed (mode 2) disables programming them,
// Lock2 programmed as well (mode 3) also verifying them; Lock2 alone, which
// the mode table does not list, is taken as disabling verification too.
// AT89S5x: LB1 (lock mode 1) disables programming, LB2 (modes 2 and 3) also
// verifying. Only a chip erase clears lock bits.
struct MemoryLock {
    bool readDisabled;  // reads return something other than the content
    bool writeDisabled; // writes are ignored
    uint8_t lockByte;   // ATmega: the lock byte as read (0 bits programmed);
                        // AT89S5x: the lock bits in force (kAt89Lb1 ...)
    int32_t at89Mode;   // AT89S5x: the lock mode 0..3
};

// The EEPROM's instructions, four bytes each, for a family that has one.
struct IspEeprom {
    // Read the byte at `address`; `fill` goes in the answer's place.
    void (*putRead)(uint8_t* at, uint32_t address, uint8_t fill);
    // Write `value` at `address` (byte mode).
    void (*putWrite)(uint8_t* at, uint32_t address, uint8_t value);
    // Load `value` at `offset` of the page buffer (page mode).
    void (*putLoad)(uint8_t* at, uint32_t offset, uint8_t value);
    // Write the page buffer to the page at `address`.
    void (*putPageWrite)(uint8_t* at, uint32_t address);
};

// How a protocol reaches a chip's configuration.
enum IspConfig : uint8_t {
    kConfigFuseBytes, // lock, extended, high and low fuse byte (readConfigByte, writeConfigByte)
    kConfigLockMode,  // a lock mode of its own (the AT89S5x's)
    kConfigNone,      // not through this protocol
    kConfigAreas,     // fuse bytes, a lock and a user row of their own (readConfigArea,
                      // writeConfigArea)
};

// A chip's configuration as a protocol of kConfigAreas reaches it (UPDI):
// its fuse bytes by offset, its lock (LOCKBIT, or the AVR Dx's 4-byte key),
// its user row.
enum class ConfigArea : uint8_t { Fuses, Lock, UserRow };

struct IspProtocol {
    const char* name;
    // Programming entry and the signature: `model` checked, or with `model`
    // null detected among `rows`; *found is the row. The target is left in
    // programming mode. kResultOk, kResultTransferFailed, kResultWrongModel,
    // kResultUnsupported (no row has the signature), kResultNoAnswer.
    EngineResult (*identify)(const EngineJob& job, const McuInfo* model, const RowList& rows,
                             const McuInfo** found);
    // The three signature bytes of a chip in programming mode.
    EngineResult (*readSignature)(const EngineJob& job, uint8_t signature[3]);
    // Reset pulses, then the target runs. 1 or 0.
    int (*letRun)(const EngineJob& job);
    // The chip erase and its wait; always on the link's plain path.
    EngineResult (*eraseChip)(const EngineJob& job, const McuInfo& model);
    // The flash page `number` at byte `offset` of an erased chip: loaded,
    // written, waited for (a page of 0xFF only where the family writes it).
    // *segment: the flash segment the chip has selected (kNoSegment at first).
    EngineResult (*writeFlashPage)(const EngineJob& job, const McuInfo& model, uint32_t number,
                                   uint32_t offset, const uint8_t* page, int32_t* segment);
    // The flash page at byte `offset` read into page.
    EngineResult (*readFlashPage)(const EngineJob& job, const McuInfo& model, uint32_t offset,
                                  uint8_t* page, int32_t* segment);
    // The lock bits and what they leave of the memories.
    EngineResult (*readLock)(const EngineJob& job, const McuInfo& model, MemoryLock* lock);
    // The configuration byte `byte` (a MegaByte) read or written; null for a
    // family whose configuration is its lock mode alone.
    EngineResult (*readConfigByte)(const EngineJob& job, int byte, uint8_t* value);
    EngineResult (*writeConfigByte)(const EngineJob& job, int byte, uint8_t value);
    // The instructions whose answers prove the link's fast path on this chip
    // (at most kMaxStreamProbes); null: the family never takes that path.
    uint32_t (*streamProbes)(const McuInfo& model, uint8_t (*probes)[4]);
    const IspEeprom* eeprom; // null: no EEPROM instructions
    IspConfig config;
    // The EEPROM in blocks, for a protocol that reaches it so (the serial
    // protocols); null: through `eeprom`'s instructions. A write reads back
    // what it wrote.
    EngineResult (*readEepromBytes)(const EngineJob& job, uint32_t address, uint8_t* out,
                                    uint32_t count);
    EngineResult (*writeEepromBytes)(const EngineJob& job, uint32_t address, const uint8_t* data,
                                     uint32_t count);
    // Whether the chip erase keeps the EEPROM; null: the lock and fuse bytes
    // tell (EESAVE, the front ends' rule).
    EngineResult (*eraseKeepsEeprom)(const EngineJob& job, const McuInfo& model, bool* keeps);
    // kConfigAreas: count bytes of an area from offset read, or written and
    // read back (kResultVerifyFailed when they differ); null otherwise. A
    // lock that locks is in force from the chip's next reset.
    EngineResult (*readConfigArea)(const EngineJob& job, ConfigArea area, uint32_t offset,
                                   uint8_t* data, uint32_t count);
    EngineResult (*writeConfigArea)(const EngineJob& job, ConfigArea area, uint32_t offset,
                                    const uint8_t* data, uint32_t count);
    // The erase ahead of a write of image[0..n) into the flash, for a protocol
    // without a chip erase (a bootloader, which erases each page it writes):
    // the pages that the write leaves out (past the image, or blank in it)
    // made erased where they hold anything, read back. Null: eraseChip.
    EngineResult (*eraseForImage)(const EngineJob& job, const McuInfo& model, const uint8_t* image,
                                  uint32_t n);
    // Flash bytes [offset, offset + count), whole pages and at most
    // kMaxFlashPageBytes, in the protocol's own blocks (a serial protocol reads
    // several pages in one round trip). Null: page by page through readFlashPage.
    EngineResult (*readFlashBytes)(const EngineJob& job, const McuInfo& model, uint32_t offset,
                                   uint8_t* out, uint32_t count);
};

constexpr uint32_t kMaxStreamProbes = 17;

// ATmega serial programming (avr_isp.cpp) and the AT89S5x's (at89_isp.cpp).
extern const IspProtocol kAvrIspProtocol;
extern const IspProtocol kAt89IspProtocol;

// The protocol of a row's family; the ATmega's for none (detection).
const IspProtocol& ProtocolOfRow(const McuInfo* model);
// The job's protocol, or its row's.
inline const IspProtocol& JobProtocol(const EngineJob& job) {
    return job.protocol != nullptr ? *job.protocol : ProtocolOfRow(job.model);
}
