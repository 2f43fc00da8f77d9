// Resource and control identifiers of PortScout. The numbers are fixed.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDI_PORTSCOUT 108
#define IDD_FINDER 129

// Finder dialog (template 129)
#define IDC_FINDER_BY_HANDLE 1000
#define IDC_FINDER_LIST 1001
#define IDC_FINDER_BY_NAME 1002
#define IDC_FINDER_START 1003
#define IDC_FINDER_STOP 1004
#define IDC_FINDER_CLEAR 1005
#define IDC_FINDER_VERSION_LABEL 1007
#define IDC_FINDER_VERSION 1008
