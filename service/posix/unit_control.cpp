// unit_control - installing and controlling the systemd service: a
// Type=notify unit in the unit directory, driven through systemctl.
// CRVN_SYSTEMD_UNIT_DIR overrides the directory; systemctl is found on PATH.
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/system.h"
#include "service/backend.h"
#include "service/host.h"

extern char **environ;

namespace {

const char UNIT_NAME[] = "crvnwebserver.service";
const char DEFAULT_UNIT_DIR[] = "/etc/systemd/system";
constexpr int PATH_SIZE = 4096;

std::string unit_path() {
    const char *dir = getenv("CRVN_SYSTEMD_UNIT_DIR");
    if (dir == nullptr || dir[0] == '\0') dir = DEFAULT_UNIT_DIR;
    return std::string(dir) + "/" + UNIT_NAME;
}

bool unit_exists() {
    struct stat st;
    return stat(unit_path().c_str(), &st) == 0;
}

// ExecStart takes a quoted word; '%' starts a specifier there.
std::string exec_word(const char *path) {
    std::string word = "\"";
    for (const char *p = path; *p != '\0'; p++) {
        if (*p == '"' || *p == '\\') word += '\\';
        if (*p == '%') word += '%';
        word += *p;
    }
    return word + "\"";
}

std::string unit_text(const char *program) {
    return std::string("[Unit]\n"
                       "Description=") +
           SERVICE_NAME + " - " + SERVICE_DESCRIPTION_TEXT +
           "\n"
           "After=network.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStartPre=" +
           exec_word(program) +
           " -check\n"
           "ExecStart=" +
           exec_word(program) +
           "\n"
           "ExecReload=/bin/kill -HUP $MAINPID\n"
           "Restart=on-failure\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// Runs systemctl with the arguments; its exit status, or -1 when it could not
// be run (errno set).
int systemctl(const char *verb, bool with_unit = true) {
    char *argv[] = {const_cast<char *>("systemctl"), const_cast<char *>(verb),
                    with_unit ? const_cast<char *>(UNIT_NAME) : nullptr, nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv, environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The text of a failed systemctl run, in the place of a system error text.
const char *systemctl_failure(int rc) {
    static char text[128];
    if (rc < 0)
        snprintf(text, sizeof text, "cannot run systemctl: %s", strerror(errno));
    else
        snprintf(text, sizeof text, "systemctl exited with status %d", rc);
    return text;
}

int fail_with(const char *format, const char *detail) {
    char text[512];
    snprintf(text, sizeof text, format, detail);
    host_show_message(text, MESSAGE_WARNING);
    return 1;
}

int fail_not_connected() {
    return fail_with("failed to connect to service: %s",
                     service_error_text(ERR_SERVICE_DOES_NOT_EXIST));
}

} // namespace

int service_install() {
    if (unit_exists()) return fail_with("%s", "This service appears installed already");
    char program[PATH_SIZE];
    if (program_file_path(program, sizeof program) != 0)
        return fail_with("Failed to register service - %s", strerror(errno));
    std::string path = unit_path();
    FILE *f = fopen(path.c_str(), "wx");
    if (f == nullptr) {
        if (errno == EEXIST) return fail_with("%s", "This service appears installed already");
        return fail_with("Failed to register service - %s", strerror(errno));
    }
    std::string text = unit_text(program);
    bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) != 0 || !written) {
        int saved = errno;
        unlink(path.c_str());
        return fail_with("Failed to register service - %s", strerror(saved));
    }
    int rc = systemctl("daemon-reload", false);
    if (rc == 0) rc = systemctl("enable");
    if (rc != 0) {
        // Leave nothing half installed behind.
        unlink(path.c_str());
        return fail_with("Failed to register service - %s", systemctl_failure(rc));
    }
    return 0;
}

// systemctl start waits for READY=1 of a Type=notify service, and answers 0
// for a service that runs already.
int service_start() {
    if (!unit_exists()) return fail_not_connected();
    int rc = systemctl("start");
    if (rc != 0) return fail_with("Request to start the service failed: %s", systemctl_failure(rc));
    return 0;
}

// Stopping a stopped service is success, as systemctl answers.
int service_stop() {
    if (!unit_exists()) return fail_not_connected();
    int rc = systemctl("stop");
    if (rc != 0) return fail_with("Request to stop the service failed: %s", systemctl_failure(rc));
    return 0;
}

int service_uninstall() {
    if (!unit_exists())
        return fail_with("%s", "Service appears not to be installed on this machine!");
    int rc = systemctl("disable");
    if (rc != 0) return fail_with("fatal error while deleting service: %s", systemctl_failure(rc));
    if (unlink(unit_path().c_str()) != 0)
        return fail_with("fatal error while deleting service: %s", strerror(errno));
    systemctl("daemon-reload", false);
    return 0;
}
