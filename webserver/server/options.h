// options - what each option changes in the running server (its setter),
// the configuration file and command line, and the server's main routine.
#pragma once

#include "webserver/websvr.h"

struct config;

// Brings the live state that an option stands for (listeners, log files,
// TLS context, registered page) in line with a checked record, before it is
// published: 0, or -1 when it cannot (logged), the old state kept.
typedef int (*option_setter)(websvr_context *ctx, const config *next);
// The setter of the option stored in slot, or null when its text alone is
// the option.
option_setter option_setter_of(int slot);

// Applies a whole record built from a full configuration (a reload), all or
// nothing: opens aside what every option whose text differs needs (a TLS
// context, the listeners, the log files; an option left unset keeps the live
// state a required value made), and only when all of it opened puts it in
// place (a page whose address changes or goes moves) and publishes next.
// 0, or -1 when something could not be opened (logged, and
// ctx->listen_error set for the ports): then nothing has changed and next is
// dropped. Takes next's reference either way.
int config_apply(websvr_context *ctx, config *next);

// Reads the configuration file and the command line and applies them, the
// log options first. Every fault (a line not understood, a refused value) is
// written to standard error and the error log; then the result is -1.
int process_command_line(websvr_context *ctx, char **argv);
// The server's own command line: help, the password-file mode, or the server
// run until a stop is requested (engine.h). The process exit status.
int webserver_main(int argc, char **argv);
// Set by a host that shows where the server listens: webserver_main calls it
// with each address ("http://127.0.0.1:8888/") once the listeners are open.
extern void (*websvr_listening_hook)(const char *url);
