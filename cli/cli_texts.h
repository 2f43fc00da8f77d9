// morvane-cli's outcome and step texts. The texts it shares with MORVANE are
// MORVANE's own constants (front/texts.h), named here under the console's use;
// the others are the console's alone. The engine's result codes take their
// texts from ResultText() (front/texts.h) like MORVANE's.
#pragma once

#include "texts.h"

// No bridge opened at any index tried ("no KQ417 device found"); the first
// that opened is held by another program, its exclusive use refused ("the
// KQ417 device is in use by another program").
inline constexpr char kCliTextNoBridge[] = "未找到KQ417设备";
inline constexpr char kCliTextBridgeHeld[] = "KQ417设备正被其他程序使用";
// A serial port (-P) that did not open; a serial chip's lock; the fuses,
// which the serial protocols do not write.
inline constexpr char kCliTextPortFailed[] = "无法打开串口%s";
inline constexpr char kCliTextSerialLocked[] = "LOCK已设置";
inline constexpr char kCliTextSerialNoFuses[] =
    "%s: 引导程序读写不到熔丝位和加密位（需用 ISP 编程器）";

// identify, reset, erase.
inline constexpr const char* kCliTextIdentified = kTextIdentified;
inline constexpr const char* kCliTextResetting = kTextResetting;
inline constexpr const char* kCliTextResetDone = kTextResetDone;
inline constexpr char kCliTextErasing[] = "正在擦除芯片...";
inline constexpr char kCliTextErased[] = "擦除芯片成功";

// verify and read; %s: the model's name, %d: the byte count.
inline constexpr char kCliTextVerifyingEeprom[] = "正在校验%s的EEPROM...";
inline constexpr char kCliTextVerifyingFlash[] = "正在校验%s的FLASH...";
inline constexpr char kCliTextVerified[] = "校验成功,共校验%d字节";
inline constexpr char kCliTextReadingEeprom[] = "正在读取%s的EEPROM...";
inline constexpr char kCliTextReadingFlash[] = "正在读取%s的FLASH...";
inline constexpr char kCliTextRead[] = "读取成功,共读取%d字节";
inline constexpr char kCliTextCreateFailed[] = "创建文件失败";
inline constexpr char kCliTextWriteFailed[] = "写文件错误";

// A program file refused for its content (a HEX file: MORVANE's kTextBadHex).
inline constexpr const char* kCliTextBadHex = kTextBadHex;
inline constexpr char kCliTextBadSrec[] = "错误的S-record文件";
inline constexpr char kCliTextBadElf[] = "错误的ELF文件";

// write: a flash that holds the file already (%d: the bytes compared), and
// the EEPROM bytes that differed (%u of %u).
inline constexpr char kCliTextFlashUnchanged[] =
    "FLASH与文件相同,未写入(省去一次擦除),共校验%d字节";
inline constexpr char kCliTextEepromDiffering[] = "EEPROM: %u/%u字节不同,已写入";
// A production line's serial number: options that cannot number a chip, a
// later step that would write other bytes over it, and a chip that does not
// hold it at the end of its run.
inline constexpr char kCliTextSerialUnusable[] = "序列号设置无效";
inline constexpr char kCliTextSerialOverwrite[] = "拒绝写入: 会覆盖序列号";
inline constexpr char kCliTextSerialCheckFailed[] = "序列号校验错误";
inline constexpr char kCliTextSerialHeld[] = "拒绝写入: 芯片已有序列号";

// fuses; %s: the model's name (kCliTextRefusedRisky: the fuse bit's name).
inline constexpr const char* kCliTextConfigRead = kTextReadDone;
inline constexpr const char* kCliTextMegaWriteDone = kTextMegaWriteDone;
inline constexpr char kCliTextMegaNotTaken[] = "%s写配置校验错误!";
inline constexpr const char* kCliTextAt89WriteDone = kTextAt89WriteDone;
inline constexpr const char* kCliTextAt89NotTaken = kTextAt89NotTaken;
inline constexpr char kCliTextRefusedByte[] = "拒绝写配置: %s没有此字节";
inline constexpr char kCliTextRefusedRisky[] = "拒绝写配置: %s";

// A chip whose clock is too slow for the bridge's hardware stream; %s: the model's name.
inline constexpr char kCliTextStreamTooFast[] =
    "%s的时钟对KQ417的硬件串行流太慢, 此命令改为逐位传送";

// A chip whose lock bits disable what the command does: the command's word,
// the model's name, the lock mode, what is disabled, the memories.
inline constexpr char kCliTextLocked[] =
    "拒绝%s: %s已加密(%s), 禁止%s%s; 只有擦除芯片(morvane-cli erase)能清除加密位";
inline constexpr char kCliTextLockedRead[] = "读取";
inline constexpr char kCliTextLockedVerify[] = "校验";
inline constexpr char kCliTextLockedWrite[] = "写入";
inline constexpr char kCliTextAvrLockMode3[] = "Lock2,Lock1已编程: 保护模式3";
inline constexpr char kCliTextAvrLockMode2[] = "Lock1已编程: 保护模式2";
inline constexpr char kCliTextAvrLock2Alone[] = "Lock2已编程";
inline constexpr char kCliTextAt89LockMode[] = "加密模式%d: %s"; // the mode, its caption
// Lock bits in force that no mode programs alone (LB2 alone ...); %s: "LB2".
inline constexpr char kCliTextAt89LockBits[] = "%s已编程";
inline constexpr char kCliTextNoReading[] = "读出和校验";
inline constexpr char kCliTextNoProgrammingNorVerifying[] = "编程和校验";
inline constexpr char kCliTextNoProgramming[] = "编程";
inline constexpr char kCliTextNoVerifying[] = "校验";
inline constexpr char kCliTextAvrMemories[] = "FLASH与EEPROM";
inline constexpr char kCliTextAt89Memories[] = "FLASH";

// A chip erase ahead that clears the EEPROM ("note: the chip erase clears the
// EEPROM too (EESAVE unprogrammed); --keep-eeprom keeps it"); --keep-eeprom's
// write-back after it (%s: the model's name) and its end ("the EEPROM is
// restored", "the EEPROM could not be restored").
inline constexpr char kCliTextEraseClearsEeprom[] =
    "注意: 芯片擦除也将擦除EEPROM(EESAVE未编程); --keep-eeprom可保留EEPROM";
inline constexpr char kCliTextRestoringEeprom[] = "正在恢复%s的EEPROM...";
inline constexpr char kCliTextEepromRestored[] = "EEPROM已恢复";
inline constexpr char kCliTextEepromNotRestored[] = "EEPROM未能恢复";

// After a wrong model or one not in the list: the signature read (three %02X)
// and the model it belongs to (%s): "the chip's signature is 1E 95 02, a
// MEGA32", or "..., not in the list of models".
inline constexpr char kCliTextSignatureOf[] = "芯片签名为%02X %02X %02X, 是%s";
inline constexpr char kCliTextSignatureUnknown[] = "芯片签名为%02X %02X %02X, 不在型号列表中";
