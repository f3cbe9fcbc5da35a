// host_identity - gethostname and the password database in place of the
// Windows computer and user name calls.
#include "platform/host_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>

static int copy_name(const char *name, char *out, unsigned size) {
    size_t n = std::strlen(name);
    if (n == 0 || n >= size) return -1;
    std::memcpy(out, name, n + 1);
    return 0;
}

int hostid_computer_name_ex(int name_type, char *out, unsigned size) {
    if (name_type < 0 || name_type > 7 || size == 0) return -1;
    char name[256];
    if (gethostname(name, sizeof name) != 0) return -1;
    name[sizeof name - 1] = '\0';
    // Types 0 (NetBIOS) and 4 (physical NetBIOS) are the short label, the
    // others the full name as the system knows it.
    if (name_type == 0 || name_type == 4) {
        char *dot = std::strchr(name, '.');
        if (dot != nullptr) *dot = '\0';
    }
    return copy_name(name, out, size);
}

int hostid_computer_name(char *out, unsigned size) {
    char name[256];
    if (hostid_computer_name_ex(0, name, sizeof name) != 0) return -1;
    name[15] = '\0';
    return copy_name(name, out, size);
}

int hostid_user_name(char *out, unsigned size) {
    struct passwd pw;
    struct passwd *found = nullptr;
    char scratch[1024];
    if (getpwuid_r(geteuid(), &pw, scratch, sizeof scratch, &found) != 0 || found == nullptr)
        return -1;
    return copy_name(found->pw_name, out, size);
}

long hostid_process_id() {
    return static_cast<long>(getpid());
}
