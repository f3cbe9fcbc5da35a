// desktop - the server in the foreground, shared by both backends.
#pragma once

// Runs webserver_main with argv and logs the desktop session's own lines
// around it; the log host must be set already.
int run_desktop_server(int argc, char **argv);
