// command - running external commands with a hidden window.
#include "support/command.h"

#include "platform/system.h"
#include "support/memory.h"
#include "support/text_util.h"

#include <cstdio>
#include <cstdlib>

namespace {

// GVHOME is read on the first run_in_home call only, so a later change to the environment is not
// seen, and a variable missing at that first call stays missing for the rest of the process.
bool home_read;
char *home;

// Chooses the message from the run_hidden result. Any result other than the two start and wait
// failures is logged with the caller's format, which must take the command text and then the error
// number.
void log_run_failure(int result, const char *command, int error, const char *exit_code_text) {
    if (result == RUN_START_FAILED)
        support_log_error("Failed to run %s: %d", command, error);
    else if (result == RUN_WAIT_FAILED)
        support_log_error("Failed to wait for command: %s: %d", command, error);
    else
        support_log_error(exit_code_text, command, error);
}

} // namespace

int run_in_home(const char *command, int *exit_code) {
    if (!home_read) {
        const char *value = getenv("GVHOME");
        home = value != nullptr ? text_dup_plain(value) : nullptr;
        home_read = true;
    }
    if (home == nullptr) {
        support_log_error("%s", "Missing home environment variable.");
        return 0;
    }
    int code = 0;
    int error = 0;
    // Unlike execute_and_wait and execute_detached, no flags are passed, so the command gets no
    // console of its own and the call waits for it to finish.
    int result = run_hidden(command, home, 0, &code, &error);
    if (result != RUN_OK) {
        log_run_failure(result, command, error, "Failed to get exist code from command: %s: %d");
        return 0;
    }
    *exit_code = code;
    return 1;
}

int build_command_line(const char *program, const char *arguments, char *out) {
    out[0] = '\0';
    // Backslashes in the program path are doubled before it is quoted, so C:\tools\x.exe goes out
    // as "C:\\tools\\x.exe".
    char *doubled = replace_all(program, "\\", "\\\\");
    char *path = strdup_or_exit(doubled);
    free(doubled);
    if (path == nullptr) {
        support_log_error("%s", "EXECUTE: No Path specified");
        return -1;
    }
    int length;
    // An empty arguments text counts as none, so the line is just the quoted path with no trailing
    // space.
    if (arguments != nullptr && arguments[0] != '\0')
        length = snprintf(out, COMMAND_LINE_SIZE, "\"%s\" %s", path, arguments);
    else
        length = snprintf(out, COMMAND_LINE_SIZE, "\"%s\"", path);
    free(path);
    // A cut command line would run something else than asked.
    if (length < 0 || (unsigned)length >= COMMAND_LINE_SIZE) {
        support_log_error("EXECUTE: Command line too long (%d bytes)", length);
        // snprintf returns the length it needed, so a result of 10240 or more means the line was
        // cut. Emptying out keeps a cut line from reaching a caller that ignores the -1.
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int execute_and_wait(const char *program, const char *arguments) {
    // The buffer is static, so every call of this function shares it and the 10240 bytes stay off
    // the stack.
    static char line[COMMAND_LINE_SIZE];
    if (build_command_line(program, arguments, line) != 0) return 0;
    int code = 0;
    int error = 0;
    int result = run_hidden(line, nullptr, RUN_NEW_CONSOLE | RUN_BELOW_NORMAL, &code, &error);
    if (result != RUN_OK) {
        log_run_failure(result, line, error, "Failed to get exit code from command: %s: %d");
        return 0;
    }
    // A nonzero exit code is a failure even though the command did run.
    if (code != 0) {
        support_log_error("error (%d) occured while running command:( %s )", code, line);
        return 0;
    }
    return 1;
}

int execute_detached(const char *program, const char *arguments) {
    static char line[COMMAND_LINE_SIZE];
    if (build_command_line(program, arguments, line) != 0) return 0;
    int code = 0;
    int error = 0;
    // With RUN_NO_WAIT the exit code is never examined, and every non-OK result is logged as a
    // start failure.
    if (run_hidden(line, nullptr, RUN_NEW_CONSOLE | RUN_BELOW_NORMAL | RUN_NO_WAIT, &code,
                   &error) != RUN_OK) {
        support_log_error("Failed to run %s: %d", line, error);
        return 0;
    }
    return 1;
}
