// Resource and control identifiers of MORVANE. The numbers are fixed.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDD_MAIN 101
#define IDI_MAIN 106
#define IDD_MEGA_CONFIG 111
#define IDD_AT89_LOCK 113

// Main window (template 101)
#define IDC_MAIN_PROGRESS 1001
#define IDC_MAIN_BROWSE 1002
#define IDC_MAIN_STATUS 1003
#define IDC_MAIN_MCU_LIST 1004
#define IDC_MAIN_CONFIGURE 1005
#define IDC_MAIN_DOWNLOAD 1006
#define IDC_MAIN_EXIT 1007
#define IDC_MAIN_EEPROM 1031
#define IDC_MAIN_RESET 1035

// System-menu items of the main window
#define IDM_FAST_SERIAL 1042
#define IDM_COMMAND_HELP 1043

// ATmega configuration dialog (template 111) and AT89S5x lock-bit dialog (113)
#define IDC_CONFIG_READ 1010
#define IDC_CONFIG_WRITE 1011
#define IDC_CONFIG_CHECK_ALL 1012
#define IDC_CONFIG_CLEAR_ALL 1013
#define IDC_CONFIG_CANCEL 1014
// Check boxes of template 111, by configuration byte and bit (config_controls.h
// ties them to the engine's bit layout).
#define IDC_MEGA_LOCK_BIT5 1016
#define IDC_MEGA_LOCK_BIT4 1017
#define IDC_MEGA_LOCK_BIT3 1018
#define IDC_MEGA_LOCK_BIT2 1019
#define IDC_MEGA_LOCK_BIT1 1020
#define IDC_MEGA_LOCK_BIT0 1021
#define IDC_MEGA_HIGH_BIT7 1022
#define IDC_MEGA_HIGH_BIT6 1023
#define IDC_MEGA_HIGH_BIT5 1024
#define IDC_MEGA_HIGH_BIT4 1025
#define IDC_MEGA_HIGH_BIT3 1026
#define IDC_MEGA_HIGH_BIT2 1027
#define IDC_MEGA_HIGH_BIT1 1028
#define IDC_MEGA_HIGH_BIT0 1029
#define IDC_MEGA_EXT_BIT2 1030
#define IDC_MEGA_LOW_BIT7 1031
#define IDC_MEGA_LOW_BIT6 1032
#define IDC_MEGA_LOW_BIT5 1033
#define IDC_MEGA_LOW_BIT4 1034
#define IDC_MEGA_LOW_BIT3 1035
#define IDC_MEGA_LOW_BIT2 1036
#define IDC_MEGA_LOW_BIT1 1037
#define IDC_MEGA_LOW_BIT0 1038
#define IDC_MEGA_EXT_BIT1 1039
#define IDC_MEGA_EXT_BIT0 1040
// Radio buttons of template 113, by lock mode.
#define IDC_LOCK_MODE_0 1038
#define IDC_LOCK_MODE_1 1039
#define IDC_LOCK_MODE_2 1040
#define IDC_LOCK_MODE_3 1041
