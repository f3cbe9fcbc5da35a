// console - Ctrl-C and Ctrl-Break stop the foreground server.
#include "service/console.h"

#include <windows.h>

#include "webserver/server/engine.h"

static BOOL WINAPI console_control(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        engine_request_stop();
        return TRUE;
    }
    return FALSE;
}

void install_console_stop_handler() {
    SetConsoleCtrlHandler(console_control, TRUE);
}
