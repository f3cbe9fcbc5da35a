// console - stopping the foreground server from the console.
#pragma once

// Ctrl-C / Ctrl-Break (SIGINT / SIGTERM on POSIX) ask the server to stop.
void install_console_stop_handler();
