// tray_window - notification icon, its popup menu, the About box and the configuration address.
#include "tray/win32/tray_window.h"

#include <shellapi.h>

#include "tray/resource_ids.h"

namespace {

// crvnwebserver answers on port 8888 of this machine in the shipped configuration.
const wchar_t CONFIG_ADDRESS[] = L"http://localhost:8888/";
constexpr int TOOLTIP_CHARS = 100;

NOTIFYICONDATAW tray_icon;

void open_configuration() {
    ShellExecuteW(nullptr, nullptr, CONFIG_ADDRESS, nullptr, nullptr, SW_SHOWNORMAL);
}

INT_PTR CALLBACK about_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wparam));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

void show_popup_menu(HWND hwnd) {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    AppendMenuW(menu, MF_STRING, IDM_ABOUT, L"About");
    AppendMenuW(menu, MF_STRING | MF_ENABLED, IDM_CONFIGURATION, L"Corvane Configuration");
    AppendMenuW(menu, MF_SEPARATOR, IDM_SEPARATOR, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_EXIT, L"Exit");
    POINT at;
    GetCursorPos(&at);
    // Without the foreground the menu would stay open when the user clicks elsewhere.
    SetForegroundWindow(hwnd);
    TrackPopupMenu(menu, TPM_BOTTOMALIGN, at.x, at.y, 0, hwnd, nullptr);
    // Lets the next click reach the menu's owner normally after the menu closed.
    PostMessageW(hwnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

LRESULT on_tray_notify(HWND hwnd, LPARAM lparam) {
    switch (LOWORD(lparam)) {
    case WM_LBUTTONDOWN:
        open_configuration();
        return 1;
    case WM_RBUTTONDOWN:
        show_popup_menu(hwnd);
        return 1;
    default:
        return 0;
    }
}

} // namespace

void add_tray_icon(HINSTANCE instance, HWND hwnd) {
    tray_icon.cbSize = sizeof(tray_icon);
    tray_icon.hWnd = hwnd;
    tray_icon.uID = TRAY_ICON_ID;
    tray_icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    tray_icon.uCallbackMessage = WM_TRAY_NOTIFY;
    // The notification area draws small icons: take the small image of the group, not a scaled one.
    tray_icon.hIcon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDI_PRODUCT), IMAGE_ICON,
                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    LoadStringW(instance, IDS_TOOLTIP, tray_icon.szTip, TOOLTIP_CHARS);
    Shell_NotifyIconW(NIM_ADD, &tray_icon);
}

LRESULT CALLBACK tray_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_TRAY_NOTIFY:
        return on_tray_notify(hwnd, lparam);
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDM_ABOUT:
            DialogBoxW(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)),
                       MAKEINTRESOURCEW(IDD_ABOUTBOX), hwnd, about_proc);
            return 0;
        case IDM_EXIT:
            Shell_NotifyIconW(NIM_DELETE, &tray_icon);
            DestroyWindow(hwnd);
            return 0;
        case IDM_CONFIGURATION:
            open_configuration();
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
        }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}
