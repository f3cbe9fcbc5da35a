// console - stopping the foreground server from the console.
#pragma once

// Ctrl-C / Ctrl-Break (SIGINT / SIGTERM on POSIX) clear websvr_run_flag.
void install_console_stop_handler();
