// morvane-cli's outcome and step texts. The texts it shares with MORVANE are
// MORVANE's own constants (app/texts.h), named here under the console's use;
// the others are the console's alone. The engine's result codes take their
// texts from ResultText() (app/texts.h) like MORVANE's.
#pragma once

#include "texts.h"

// No bridge opened.
inline constexpr const char* kCliTextNoBridge = kTextDeviceLost;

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

// fuses; %s: the model's name (kCliTextRefusedRisky: the fuse bit's name).
inline constexpr const char* kCliTextConfigRead = kTextReadDone;
inline constexpr const char* kCliTextMegaWriteDone = kTextMegaWriteDone;
inline constexpr char kCliTextMegaNotTaken[] = "%s写配置校验错误!";
inline constexpr const char* kCliTextAt89WriteDone = kTextAt89WriteDone;
inline constexpr const char* kCliTextAt89NotTaken = kTextAt89NotTaken;
inline constexpr char kCliTextRefusedByte[] = "拒绝写配置: %s没有此字节";
inline constexpr char kCliTextRefusedRisky[] = "拒绝写配置: %s";
