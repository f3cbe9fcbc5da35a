// session - Login, the connection's root and the server version.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host_identity.h"
#include "platform/strings.h"
#include "registry/registry.h"
#include "registry/request.h"
#include "support/paths.h"

namespace {

// Set by Login from its reply; it stays 0 when the reply carries no version, and then Login sets
// the root itself.
long server_version = 0;
// Keeps atexit from registering the disconnect hook again on a later Login.
bool exit_hook_registered = false;

constexpr int USER_NAME_SIZE = 20;
constexpr int COMPUTER_NAME_SIZE = 100;
constexpr int SHORT_COMPUTER_NAME_SIZE = 16;
constexpr int ROOT_SIZE = 300;

void disconnect_at_exit() {
    reg_disconnect();
}

// Lets the support library read its settings ("temppath") while a session
// is open.
int read_setting(const char *node, const char *name, char *out, size_t size) {
    // Returns 1 only for a non-empty value; a failed read or no connection leaves out empty.
    if (size == 0) return 0;
    out[0] = '\0';
    if (!reg_is_connected()) return 0;
    if (GetValue(node, name, out, static_cast<int>(size)) != 0) {
        out[0] = '\0';
        return 0;
    }
    return out[0] != '\0' ? 1 : 0;
}
struct install_setting_reader {
    // The static object's constructor installs the reader during static initialisation, before
    // main runs.
    install_setting_reader() { support_set_setting_reader(read_setting); }
} installed_setting_reader;

// Old servers need the machine's branch as root; newer ones pick it
// themselves from "[[LOCAL]]".
int set_default_root(const char *server) {
    if (!reg_is_connected()) return REG_NOT_CONNECTED;
    char root[ROOT_SIZE];
    // Example: below the version, with server nullptr or "localhost", the root is "hosts." plus
    // this machine's short name of up to 15 chars; for server "db1" it is "hosts.db1".
    if (server_version < REG_VERSION_LOCAL_ROOT) {
        if (server == nullptr || compare_nocase(server, "localhost") == 0 ||
            compare_nocase(server, "127.0.0.1") == 0) {
            char name[SHORT_COMPUTER_NAME_SIZE] = "";
            if (hostid_computer_name(name, sizeof name) != 0) name[0] = '\0';
            std::snprintf(root, sizeof root, "hosts.%s", name);
        } else {
            std::snprintf(root, sizeof root, "hosts.%s", server);
        }
    } else {
        std::snprintf(root, sizeof root, "[[LOCAL]]");
    }
    int status = reg_call("SetRootRet", "SetRoot\n%s\n", root);
    // A failed root does not leave a half-set session: the connection is dropped.
    if (status != 0) reg_disconnect();
    return status;
}

} // namespace

long reg_server_version() {
    return server_version;
}

int Login(const char *server, int port, int timeout, const char *user) {
    // Timeout order: the argument when positive, then a positive REGTIMEOUT in seconds, else the
    // current setting, which is 120 by default.
    if (timeout > 0) {
        reg_set_timeout(timeout);
    } else {
        const char *env = std::getenv("REGTIMEOUT");
        long seconds = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
        if (seconds > 0) reg_set_timeout(static_cast<int>(seconds));
    }
    if (!exit_hook_registered) {
        std::atexit(disconnect_at_exit);
        exit_hook_registered = true;
    }

    char user_name[USER_NAME_SIZE] = "";
    if (user == nullptr) {
        // The host's user name is cut to 19 chars; when it can't be read, the empty name fails the
        // check below.
        if (hostid_user_name(user_name, sizeof user_name) != 0) user_name[0] = '\0';
        user = user_name;
    }
    if (user[0] == '\0') {
        reg_set_error("Missing user name.");
        return REG_FAILED;
    }

    char computer[COMPUTER_NAME_SIZE];
    const char *target = server;
    if (target == nullptr) {
        target = "default";
        // With no server, the first computer name type from 0 to 7 that can be read becomes the
        // host; if none can, "default" is used.
        for (int type = 0; type <= 7; ++type) {
            if (hostid_computer_name_ex(type, computer, sizeof computer) == 0) {
                target = computer;
                break;
            }
        }
    }

    if (reg_connect(target, port) != 0) return REG_FAILED;
    if (reg_request("Login\n%s\n%ld\n", user, REG_CLIENT_VERSION) != REG_OK) {
        reg_disconnect();
        return REG_FAILED;
    }
    int status = reg_read_reply("LoginRet");
    // A negative status makes reg_read_reply store the message line as the error text, so for -30
    // it holds the version, e.g. "20060412", and the SetRoot below is skipped. Status 0 leaves the
    // version at 0.
    if (status == REG_NUMBER_IN_MESSAGE) {
        // The message line carries the version and stays the last error text.
        server_version = std::strtol(reg_last_error(), nullptr, 10);
    } else if (status == 0) {
        server_version = 0;
    } else {
        reg_disconnect();
        return status;
    }
    if (server_version < REG_VERSION_LOCAL_ROOT) {
        // This is the original argument, so a nullptr server selects the local machine's branch.
        int rc = set_default_root(server);
        if (rc != 0) {
            reg_disconnect();
            return rc;
        }
    }
    return REG_OK;
}

int SetRoot(const char *host) {
    if (!reg_check_connected()) return REG_NOT_CONNECTED;
    if (host == nullptr || host[0] == '\0') {
        reg_set_error("Missing Hostname.");
        return REG_FAILED;
    }
    // The host is prefixed with "hosts.", so "db1" sets the root "hosts.db1".
    return reg_call("SetRootRet", "SetRoot\nhosts.%s\n", host);
}

int Shutdown(const char *text) {
    // A nullptr text is sent as an empty line.
    return reg_call("ShutdownRet", "Shutdown\n%s\n", reg_text(text));
}
