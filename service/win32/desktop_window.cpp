// desktop_window - desktop mode: the server on the main thread under a small
// log window (dialog 101). The window lives on a thread of its own with a
// message loop, so that it answers (the Shutdown button above all) while the
// server's thread sleeps; log lines reach its list from any thread.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "logging/logging.h"
#include "platform/strings.h"
#include "service/backend.h"
#include "service/console.h"
#include "service/desktop.h"
#include "service/host.h"
#include "webserver/server/engine.h"

namespace {

// Resource ids of the dialog template and of its list-view control.
constexpr int IDD_DESKTOP = 101;
constexpr int IDC_LOG_LIST = 1000;
// Row cap for the log list; once it is reached, show_line drops the oldest row first.
constexpr int MAX_ROWS = 101;
constexpr int LEVEL_COLUMN_WIDTH = 90;
// Total width used for the Message column when the list's client rectangle cannot be read.
constexpr int ASSUMED_LIST_WIDTH = 500;
// Private message that the main thread posts so that the window thread, which created the dialog,
// destroys it. Only the creating thread can destroy a window.
constexpr UINT WM_CLOSE_DESKTOP = WM_APP + 1;
const char CONFIRM_TEXT[] = "Confirm Shutdown this service";

// State shared by the main thread and the window thread. ready is a manual-reset event. window
// stays null if the dialog could not be created.
struct desktop {
    HWND window = nullptr;
    HWND list = nullptr;
    HANDLE ready = nullptr;
};

desktop ui;

// Handles only IDCANCEL commands. It echoes the prompt to standard error, asks with No as the
// default, and on Yes asks the engine to stop. The dialog itself stays open until WM_CLOSE_DESKTOP
// arrives.
INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) != IDCANCEL) return FALSE;
        fprintf(stderr, "%s\n", CONFIRM_TEXT);
        fflush(stderr);
        if (MessageBoxA(dialog, CONFIRM_TEXT, SERVICE_NAME,
                        MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) == IDYES) {
            log_event(nullptr, 2, "Shutdown requested");
            engine_request_stop();
        }
        return TRUE;
    case WM_CLOSE_DESKTOP:
        DestroyWindow(dialog);
        // Ends the message loop in window_thread so that the thread returns and can be joined.
        PostQuitMessage(0);
        return TRUE;
    default:
        return FALSE;
    }
}

void add_columns(HWND list) {
    LVCOLUMNA column;
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = LEVEL_COLUMN_WIDTH;
    column.pszText = const_cast<char *>("Level");
    column.iSubItem = 0;
    // If the first column cannot be inserted, the second one is not added either.
    if (SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)) < 0) return;
    RECT client;
    // The Message column fills the remaining width. A list 600 pixels wide gives 510; an
    // unreadable rectangle gives 500 - 90 = 410.
    int width = GetClientRect(list, &client) ? client.right - client.left : ASSUMED_LIST_WIDTH;
    column.cx = width - LEVEL_COLUMN_WIDTH;
    column.pszText = const_cast<char *>("Message");
    column.iSubItem = 1;
    SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
}

// Creates the modeless dialog on this thread and publishes its handles. It then signals ready
// whether or not creation worked, so host_desktop_mode never waits forever.
DWORD WINAPI window_thread(void *) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DESKTOP),
                                     nullptr, dialog_proc, 0);
    if (dialog != nullptr) {
        ui.list = GetDlgItem(dialog, IDC_LOG_LIST);
        SetWindowTextA(dialog, SERVICE_NAME);
        add_columns(ui.list);
        ShowWindow(dialog, SW_SHOWNORMAL);
        // window is set last, once the list and its columns exist, because the main thread uses it
        // to decide whether show_line is installed.
        ui.window = dialog;
    }
    SetEvent(ui.ready);
    if (dialog == nullptr) return 0;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // IsDialogMessageA gives the modeless dialog its keyboard handling, such as Escape
        // arriving as IDCANCEL.
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return 0;
}

// Appends a row (dropping the oldest beyond 101) and echoes what the list
// now holds to standard error, for a console or a log reader.
void show_line(void *, int, const char *level_name, const char *text) {
    // Sending a message to a window owned by the window thread waits until that thread handles it.
    // Lines logged from any thread are therefore applied to the list on that thread.
    HWND list = ui.list;
    int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    // At the cap the top row goes first: with 101 rows, row 0 is deleted and the new row is
    // inserted at index 100.
    if (count >= MAX_ROWS) {
        SendMessageA(list, LVM_DELETEITEM, 0, 0);
        count--;
    }
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = count;
    item.pszText = const_cast<char *>(level_name);
    int row =
        static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    // A failed insert drops the line, and nothing is echoed for it.
    if (row < 0) return;
    item.iSubItem = 1;
    item.pszText = const_cast<char *>(text);
    SendMessageA(list, LVM_SETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    SendMessageA(list, LVM_ENSUREVISIBLE, row, FALSE);

    // Both columns are read back from the list, so the echo shows what the control stored, up to
    // 1023 characters per column.
    char shown[2][1024];
    for (int column = 0; column < 2; column++) {
        LVITEMA get = {};
        get.iSubItem = column;
        get.pszText = shown[column];
        get.cchTextMax = sizeof shown[column];
        shown[column][0] = '\0';
        SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&get));
    }
    fprintf(stderr, "%s: ", shown[0]);
    write_escaped(stderr, shown[1], strlen(shown[1]));
    fputc('\n', stderr);
    fflush(stderr);
}

// Message boxes requested by the log go through host_show_message as information; the caption
// argument is ignored.
void message_box(void *, const char *, const char *text) {
    host_show_message(text, MESSAGE_INFORMATION);
}

} // namespace

int host_desktop_mode(int argc, char **argv) {
    // Ctrl-C stops the server from the console it was started in; without
    // one, a hidden console of its own still takes the console's stop events.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && AllocConsole()) {
        HWND console = GetConsoleWindow();
        if (console != nullptr) ShowWindow(console, SW_HIDE);
    }
    install_console_stop_handler();

    ui.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, window_thread, nullptr, 0, nullptr);
    // The main thread waits only if the window thread started; ready is set on both success and
    // failure.
    if (thread != nullptr) WaitForSingleObject(ui.ready, INFINITE);
    // show_line is installed only when the dialog exists; without the dialog, log lines have no
    // list to reach.
    log_host host = {0,          SERVICE_NAME, 0,
                     nullptr,    nullptr,      ui.window != nullptr ? show_line : nullptr,
                     message_box};
    log_set_host(&host);

    int result = run_desktop_server(argc, argv);

    // host lives in this stack frame and the window is about to close, so the log host is unset
    // first.
    log_set_host(nullptr);
    if (ui.window != nullptr) PostMessageA(ui.window, WM_CLOSE_DESKTOP, 0, 0);
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    // Cleared because show_line's installation is keyed on ui.window.
    ui.window = nullptr;
    CloseHandle(ui.ready);
    return result;
}
