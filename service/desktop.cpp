// desktop - the server in the foreground under the log window (terminal).
#include "service/desktop.h"

#include "logging/logging.h"
#include "service/host.h"
#include "webserver/options.h"

int run_desktop_server(int argc, char **argv) {
    // Nothing is logged before the server has read its command line, whose
    // usage text must come first.
    int result = webserver_main(argc, argv);
    log_event(nullptr, 2, "%s stopped", SERVICE_NAME);
    return result;
}
