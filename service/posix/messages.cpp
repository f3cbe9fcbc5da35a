// messages - messages, the desktop mode's log lines and the console on a
// terminal: what are boxes and a window on Windows are lines on stderr here.
#include <cstdio>
#include <cstring>

#include "logging/logging.h"
#include "platform/strings.h"
#include "service/backend.h"
#include "service/console.h"
#include "service/desktop.h"
#include "service/host.h"

void host_show_message(const char *text, int) {
    size_t n = strlen(text);
    // Messages may span lines; any other control byte is shown escaped.
    write_escaped(stderr, text, n, "\n\t");
    if (n == 0 || text[n - 1] != '\n') fputc('\n', stderr);
}

void host_attach_console() {}

static void show_line(void *, int, const char *level_name, const char *text) {
    fprintf(stderr, "%s: ", level_name);
    write_escaped(stderr, text, strlen(text));
    fputc('\n', stderr);
}

static void message_box(void *, const char *, const char *text) {
    host_show_message(text, MESSAGE_INFORMATION);
}

int host_desktop_mode(int argc, char **argv) {
    log_host host = {0, SERVICE_NAME, 0, nullptr, nullptr, show_line, message_box};
    log_set_host(&host);
    install_console_stop_handler();
    int result = run_desktop_server(argc, argv);
    log_set_host(nullptr);
    return result;
}
