// host_identity - GetComputerNameEx, GetComputerName and GetUserName.
#include "platform/host_identity.h"

#include <windows.h>

int hostid_computer_name_ex(int name_type, char *out, unsigned size) {
    // name_type must be 0 to 7, the COMPUTER_NAME_FORMAT values, which the cast below relies on.
    if (name_type < 0 || name_type > 7 || size == 0) return -1;
    DWORD n = size;
    if (!GetComputerNameExA(static_cast<COMPUTER_NAME_FORMAT>(name_type), out, &n)) return -1;
    // An empty name counts as failure.
    return out[0] != '\0' ? 0 : -1;
}

int hostid_computer_name(char *out, unsigned size) {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof name;
    if (!GetComputerNameA(name, &n)) return -1;
    // A name that would need truncating to fit out, with its terminator, is refused, so the copy
    // below never cuts it.
    if (n == 0 || n >= size) return -1;
    lstrcpynA(out, name, static_cast<int>(size));
    return 0;
}

int hostid_user_name(char *out, unsigned size) {
    DWORD n = size;
    if (!GetUserNameA(out, &n)) return -1;
    return out[0] != '\0' ? 0 : -1;
}

long hostid_process_id() {
    return static_cast<long>(GetCurrentProcessId());
}
