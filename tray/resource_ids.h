// crvntray resource and command identifiers, shared by the resource script and the code.
#ifndef CRVN_TRAY_RESOURCE_IDS_H
#define CRVN_TRAY_RESOURCE_IDS_H

// Strings
#define IDS_APP_TITLE 103
#define IDS_TOOLTIP 104
#define IDS_WINDOW_CLASS 109

// Icons, menu, accelerators and dialog
#define IDI_PRODUCT 107
#define IDI_PRODUCT_SMALL 108
#define IDM_CLASS_MENU 109
#define IDA_ACCELERATORS 109
#define IDD_ABOUTBOX 103
#define IDC_ABOUT_ICON 2

// Commands
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDM_CONFIGURATION 32781
#define IDM_SEPARATOR 32783

#endif
