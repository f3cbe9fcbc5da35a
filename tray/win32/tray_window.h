// tray_window - the hidden window behind the notification icon: its procedure and icon record.
#ifndef CRVN_TRAY_WINDOW_H
#define CRVN_TRAY_WINDOW_H

#include <windows.h>

// The notification icon's callback message.
constexpr UINT WM_TRAY_NOTIFY = WM_USER + 1;
constexpr UINT TRAY_ICON_ID = 107;

LRESULT CALLBACK tray_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Fills the notification icon record once and adds the icon; the same record removes it on Exit.
void add_tray_icon(HINSTANCE instance, HWND hwnd);

#endif
