// crvntray - start-up and message loop of the notification-area configurator.
#include <windows.h>

#include "tray/resource_ids.h"
#include "tray/win32/tray_window.h"

namespace {

// Longest title or class name read from the string table, in wide characters, not counting the
// terminating null.
constexpr int NAME_CHARS = 100;

ATOM register_window_class(HINSTANCE instance, const wchar_t *class_name) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = tray_window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PRODUCT));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    // A class brush named by a system colour takes that colour's index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCEW(IDM_CLASS_MENU);
    wc.lpszClassName = class_name;
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_PRODUCT_SMALL),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    return RegisterClassExW(&wc);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The extra zeroed element keeps each buffer null-terminated, since LoadStringW is given only
    // NAME_CHARS; a missing string leaves the buffer empty.
    wchar_t title[NAME_CHARS + 1] = {};
    wchar_t class_name[NAME_CHARS + 1] = {};
    LoadStringW(instance, IDS_APP_TITLE, title, NAME_CHARS);
    LoadStringW(instance, IDS_WINDOW_CLASS, class_name, NAME_CHARS);
    register_window_class(instance, class_name);

    // Never shown: it only receives the icon's messages and the menu's commands.
    HWND hwnd = CreateWindowW(class_name, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                              CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) return 0;
    // The icon is added only after the window exists, because its record names hwnd as the
    // receiver of WM_TRAY_NOTIFY.
    add_tray_icon(instance, hwnd);

    HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDA_ACCELERATORS));
    MSG msg = {};
    // GetMessageW returns -1 on failure: end the loop then rather than spin on it.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A key that the accelerator table maps is sent as WM_COMMAND here, so it must not be
        // dispatched again.
        if (!TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // After WM_QUIT, wParam holds the code given to PostQuitMessage, which is 0 when the window
    // was destroyed.
    return static_cast<int>(msg.wParam);
}
