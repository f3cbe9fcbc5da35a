// messages - message boxes captioned with the service name, and a console
// for the server's own command line.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/strings.h"
#include "service/backend.h"
#include "service/host.h"

// The text goes to standard error first: a box is seen only on a desktop,
// and under the test runner the text is read there.
void host_show_message(const char *text, int icon) {
    size_t n = strlen(text);
    // Messages may span lines; any other control byte is shown escaped.
    write_escaped(stderr, text, n, "\n\t");
    if (n == 0 || text[n - 1] != '\n') fputc('\n', stderr);
    fflush(stderr);
    MessageBoxA(nullptr, text, SERVICE_NAME,
                MB_OK | (icon == MESSAGE_WARNING ? MB_ICONWARNING : MB_ICONINFORMATION));
}

// A GUI program starts without a console: borrow the one it was started
// from, and send the standard streams there unless they lead somewhere.
void host_attach_console() {
    bool had_output = GetStdHandle(STD_ERROR_HANDLE) != nullptr &&
                      GetStdHandle(STD_ERROR_HANDLE) != INVALID_HANDLE_VALUE;
    if (!AttachConsole(ATTACH_PARENT_PROCESS) || had_output) return;
    if (freopen("CONOUT$", "w", stdout) == nullptr) return;
    if (freopen("CONOUT$", "w", stderr) == nullptr) return;
}
