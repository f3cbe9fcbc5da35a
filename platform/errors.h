// errors - the system's last-error code and its text.
#pragma once

// GetLastError() on Windows, errno elsewhere.
int last_system_error();
// WSAGetLastError() on Windows, errno elsewhere.
int last_socket_error();
// A readable text for a code returned by either of the above. The text lives
// in thread-local storage and stays valid until the next call on this thread.
const char *system_error_text(int code);
// Whether a code says the process or the system has no descriptor (socket
// handle) left: EMFILE, ENFILE (WSAEMFILE, WSAENOBUFS on Windows).
bool is_descriptor_exhaustion(int code);
