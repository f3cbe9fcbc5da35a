// trayprobe - looks at crvntray's windows from outside for the end-to-end tests (Windows only).
//   trayprobe window  the hidden window of class "Corvane": title and visibility
//   trayprobe menu    the open popup menu window and its screen rectangle
//   trayprobe about   the open dialog owned by the hidden window: caption, controls, rectangles
//   trayprobe windows every visible top-level window with its visible controls, their check
//                     state and which one has the keyboard focus (an installer's pages)
// Exit status 0 when the window looked for exists, 1 when it does not.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

void print_utf8(const wchar_t *text) {
    char out[1024];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof(out), nullptr, nullptr);
    fputs(n > 0 ? out : "?", stdout);
}

HWND tray_window() {
    return FindWindowW(L"Corvane", nullptr);
}

int probe_window() {
    HWND hwnd = tray_window();
    if (hwnd == nullptr) return 1;
    wchar_t title[256] = {};
    GetWindowTextW(hwnd, title, 256);
    printf("title=");
    print_utf8(title);
    printf("\nvisible=%d\n", IsWindowVisible(hwnd) ? 1 : 0);
    return 0;
}

void print_rect(HWND hwnd) {
    RECT r = {};
    GetWindowRect(hwnd, &r);
    printf(" rect=%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
}

// Another process's menu contents cannot be read under wine: only the menu window is looked at.
int probe_menu() {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (popup == nullptr || !IsWindowVisible(popup)) return 1;
    printf("menu");
    print_rect(popup);
    printf("\n");
    return 0;
}

BOOL CALLBACK print_control(HWND control, LPARAM) {
    wchar_t cls[64] = {};
    wchar_t text[256] = {};
    GetClassNameW(control, cls, 64);
    GetWindowTextW(control, text, 256);
    printf("control id=%d", GetDlgCtrlID(control));
    print_rect(control);
    printf(" class=");
    print_utf8(cls);
    printf(" text=");
    // A static icon's text is the icon's resource ordinal.
    if (text[0] == 0xFFFF)
        printf("#%u", static_cast<unsigned>(text[1]));
    else
        print_utf8(text);
    printf("\n");
    return TRUE;
}

int probe_about() {
    HWND owner = tray_window();
    if (owner == nullptr) return 1;
    for (HWND dialog = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); dialog != nullptr;
         dialog = FindWindowExW(nullptr, dialog, L"#32770", nullptr)) {
        if (GetWindow(dialog, GW_OWNER) != owner || !IsWindowVisible(dialog)) continue;
        wchar_t caption[256] = {};
        GetWindowTextW(dialog, caption, 256);
        printf("caption=");
        print_utf8(caption);
        print_rect(dialog);
        printf("\n");
        EnumChildWindows(dialog, print_control, 0);
        return 0;
    }
    return 1;
}

HWND focused_control = nullptr;

BOOL CALLBACK print_visible_control(HWND control, LPARAM) {
    if (!IsWindowVisible(control)) return TRUE;
    print_control(control, 0);
    LRESULT check = SendMessageW(control, BM_GETCHECK, 0, 0);
    wchar_t cls[64] = {};
    GetClassNameW(control, cls, 64);
    if (wcscmp(cls, L"Button") == 0) printf("  checked=%d\n", check == BST_CHECKED ? 1 : 0);
    if (control == focused_control) printf("  focus=1\n");
    return TRUE;
}

BOOL CALLBACK print_top_window(HWND window, LPARAM) {
    if (!IsWindowVisible(window)) return TRUE;
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    focused_control = GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)
                          ? info.hwndFocus
                          : nullptr;
    printf("window caption=");
    print_utf8(caption);
    print_rect(window);
    printf("\n");
    EnumChildWindows(window, print_visible_control, 0);
    return TRUE;
}

int probe_windows() {
    EnumWindows(print_top_window, 0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "window") == 0) return probe_window();
    if (argc == 2 && strcmp(argv[1], "menu") == 0) return probe_menu();
    if (argc == 2 && strcmp(argv[1], "about") == 0) return probe_about();
    if (argc == 2 && strcmp(argv[1], "windows") == 0) return probe_windows();
    fprintf(stderr, "usage: trayprobe window|menu|about|windows\n");
    return 2;
}
