// desktop - the server in the foreground, shared by both backends.
#pragma once

// Runs webserver_main with argv and logs the end of the desktop session;
// the log host must be set already.
int run_desktop_server(int argc, char **argv);
