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
// Boxes 1016..1040 of template 111 and radio buttons 1038..1041 of template 113
// are numbered by the bit layout of the configuration bytes.
#define IDC_LOCK_MODE_0 1038
#define IDC_LOCK_MODE_3 1041
