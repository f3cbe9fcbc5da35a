// svccontrol - sends one control code to an installed service for the
// end-to-end tests (Windows only; wine's sc has no "control" command).
//   svccontrol <service name> <control code>
// Prints on standard error the state and accepted controls the service
// answered with (exit status 0), or the system error code of a control that
// failed (1).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: svccontrol <service name> <control code>\n");
        return 2;
    }
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = scm != nullptr
                            ? OpenServiceA(scm, argv[1],
                                           SERVICE_USER_DEFINED_CONTROL | SERVICE_PAUSE_CONTINUE |
                                               SERVICE_QUERY_STATUS)
                            : nullptr;
    SERVICE_STATUS status = {};
    int result = 0;
    if (service == nullptr ||
        !ControlService(service, static_cast<DWORD>(strtoul(argv[2], nullptr, 10)), &status)) {
        fprintf(stderr, "error=%lu\n", static_cast<unsigned long>(GetLastError()));
        result = 1;
    } else {
        fprintf(stderr, "state=%lu accepted=%lu\n",
                static_cast<unsigned long>(status.dwCurrentState),
                static_cast<unsigned long>(status.dwControlsAccepted));
    }
    if (service != nullptr) CloseServiceHandle(service);
    if (scm != nullptr) CloseServiceHandle(scm);
    return result;
}
