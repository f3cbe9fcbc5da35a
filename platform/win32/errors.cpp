// errors - GetLastError, WSAGetLastError and the system's message text.
#include "platform/errors.h"

#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

int last_system_error() {
    return static_cast<int>(GetLastError());
}

int last_socket_error() {
    return WSAGetLastError();
}

const char *system_error_text(int code) {
    static thread_local char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             text, sizeof text, nullptr);
    if (n == 0) {
        snprintf(text, sizeof text, "error %d", code);
        return text;
    }
    // The system's texts end with a line break; log lines add their own.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) {
        text[--n] = '\0';
    }
    return text;
}

bool is_descriptor_exhaustion(int code) {
    return code == WSAEMFILE || code == WSAENOBUFS;
}
