// standin_log - shared by the stand-ins: the call log and state files in the
// folder named by CRVN_STANDIN_DIR.
#pragma once

#include <string>

// The path of a file in the stand-ins' folder.
std::string standin_file(const char *name);

// Appends one line: the tool's name and every word of its command line
// (argv[0] included) in brackets.
void standin_log_call(const char *tool, int argc, char **argv);
