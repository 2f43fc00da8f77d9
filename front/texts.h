// MORVANE's fixed texts: the status line's, the message boxes' and the
// captions, and the mapping of engine result codes to them. Only the download
// job, the windows and the console programmer turn codes into texts.
#pragma once

#include <cstddef>
#include <cstdint>

// The program's name (every message box's caption) and the version of its title.
#define MORVANE_NAME "MORVANE"
#define MORVANE_TITLE MORVANE_NAME " V1.3"

inline constexpr char kTextCaption[] = MORVANE_NAME;
inline constexpr char kTextTitleWithoutFile[] = MORVANE_TITLE " - www.velquist.example";
inline constexpr char kTextTitleWithFile[] = MORVANE_TITLE " - [%s]"; // %s: the file's name

// Engine result codes (ResultText).
inline constexpr char kTextTransferFailed[] = "数据传输失败";
inline constexpr char kTextWrongModel[] = "错误的MCU型号";
inline constexpr char kTextStopped[] = "用户终止";
inline constexpr char kTextUnsupported[] = "不支持此MCU";
inline constexpr char kTextTooLarge[] = "下载文件有效长度超出芯片容量";
inline constexpr char kTextVerifyFailed[] = "数据校验错误,请重新下载";
inline constexpr char kTextNoAnswer[] = "无法识别此MCU";
inline constexpr char kTextUnknownError[] = "未知错误";

// The download job.
inline constexpr char kTextIdentifying[] = "正在识别MCU型号...";
inline constexpr char kTextOpenFailed[] = "打开文件失败";
inline constexpr char kTextFileSizeError[] = "文件大小错误";
inline constexpr char kTextFileReadError[] = "读文件错误";
inline constexpr char kTextConverting[] = "正在进行文件转换...";
inline constexpr char kTextBadHex[] = "错误的HEX文件";
inline constexpr char kTextProgrammingEeprom[] = "正在对%s的EEPROM进行编程..."; // %s: MCU name
inline constexpr char kTextProgrammingFlash[] = "正在对%s的FLASH进行编程...";
inline constexpr char kTextDownloaded[] = "下载成功,共下载%d字节"; // %d: byte count
inline constexpr char kTextThreadFailed[] = "创建下载线程失败";
inline constexpr char kTextStopButton[] = "停止";
inline constexpr char kTextDownloadButton[] = "下载";

// The main window.
inline constexpr char kTextIdentified[] = "完成对MCU型号的识别";
inline constexpr char kTextResetting[] = "正在复位芯片...";
inline constexpr char kTextResetDone[] = "复位MCU成功";
inline constexpr char kTextToEeprom[] = "下载数据到EEPROM里";
inline constexpr char kTextToFlash[] = "下载数据到FLASH里";
inline constexpr char kTextCloseDuringJob[] = "正在下载,确定退出吗?";
inline constexpr char kTextWaitingForStop[] = "等待下载停止...";
inline constexpr char kTextFastSerialItem[] = "MEGA使用快速(&S)";
inline constexpr char kTextCommandHelpItem[] = "命令帮助(&H)";
inline constexpr char kTextOpenFileTitle[] = "选择将下载的目标程序文件";
inline constexpr char kTextOpenFileFilter[] =
    "程序文件(*.HEX *.BIN)\0*.HEX;*.BIN\0所有文件(*.*)\0*.*\0";

// The device connection.
inline constexpr char kTextDeviceLost[] = "与KQ417设备失去连接";
inline constexpr char kTextDeviceOpened[] = "成功打开KQ417设备";
inline constexpr char kTextNoticesFailed[] = "设置KQ417设备监视失败";
inline constexpr char kTextWatchingDevice[] = "正在监视KQ417设备插拔...";

// The configuration dialogs; %s: the model's name in the MCU list.
inline constexpr char kTextConfigCaption[] = "%s 加密设置及配置";
inline constexpr char kTextReadDone[] = "%s读配置成功!";
inline constexpr char kTextMegaWriteDone[] = "%s写配置成功!";
inline constexpr char kTextMegaNotTaken[] = "%s写配置校验错误!\n芯片未接受:";
inline constexpr char kTextLockBitsNeedErase[] = "\n加密位只能由擦除芯片恢复";
inline constexpr char kTextFusesLocked[] = "\n芯片已加密(Lock1),熔丝位不能改写";
inline constexpr char kTextHazardHeading[] = "写配置将编程以下熔丝位:\n";
inline constexpr char kTextHazardResetDisabled[] =
    "RSTDISBL: 复位引脚失效,此后只能用高压编程器编程\n";
inline constexpr char kTextHazardDebugWire[] =
    "DWEN: 复位引脚用于debugWIRE,此后只能用高压编程器编程\n";
inline constexpr char kTextHazardExternalClock[] =
    "CKSEL3..0: 外部时钟,此后须从XTAL1输入时钟才能工作和编程\n";
inline constexpr char kTextHazardSlowClock[] =
    "CKSEL3..0: 时钟不高于500kHz(CKDIV8计入),对KQ417的编程时钟太慢,此后不能再编程\n";
inline constexpr char kTextHazardClockPart[] =
    "CKSEL3..0: 外部RC振荡器、32.768kHz晶振或保留值,板上缺此元件时芯片不起振,不能再编程\n";
inline constexpr char kTextHazardSlowCrystal[] =
    "CKSEL3..0: 晶振或谐振器频率范围的下限不高于500kHz(CKDIV8计入),对KQ417的编程时钟可能太慢,此后可能不能再编程\n";
inline constexpr char kTextHazardQuestion[] = "\n确定写配置吗?";
inline constexpr char kTextAt89WriteDone[] = "写%s配置成功!";
inline constexpr char kTextAt89NotTaken[] = "写%s配置校验错误!";
inline constexpr char kTextAt89NotTakenDetail[] = "%s\n芯片未接受: %s\n芯片现为: %s%s";
inline constexpr char kTextChooseLockMode[] = "请先选择加密方式";

// The file's name that the title shows: what follows the path's last
// backslash that is a character of its own (a double-byte character's trail
// byte may be 0x5C too); the whole path when it has none.
const char* TitleFileName(const char* path);

// The text of a failure code; the caller supplies the success text. Any code
// without a text of its own gives "未知错误".
const char* ResultText(uint8_t code);
// The status line text of a failed identification (no answer, wrong model,
// model not supported, transfer failed); nullptr when the command goes on.
const char* IdentificationFailureText(uint8_t code);
