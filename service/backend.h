// backend - what each OS side of the service host provides to the program
// entry: the service manager operations, the two run modes and messages.
#pragma once

// Each management operation returns the process exit status (0 or 1) and
// shows its failure as a message.
int service_install();
int service_start();
int service_stop();
int service_uninstall();

// No argument: register the event source and run under the service manager.
int host_service_mode(int argc, char **argv);
// The server in the foreground with a log window (argv without "-desktop").
int host_desktop_mode(int argc, char **argv);

enum { MESSAGE_INFORMATION = 0, MESSAGE_WARNING = 1 };
// A message box captioned with the service name; its text also goes to
// standard error, so that it can be read where no one sees the box.
void host_show_message(const char *text, int icon);

// Gives the server's own command line (help, password files) a console to
// write to where the program has none.
void host_attach_console();
