// host_identity - the names of this machine, user and process.
#pragma once

// The computer's name of the given name type (0-7, as GetComputerNameExA
// numbers them). 0, or -1 when this type gives no name or it does not fit.
int hostid_computer_name_ex(int name_type, char *out, unsigned size);
// The short (NetBIOS-style) computer name: at most 15 characters. 0 or -1.
int hostid_computer_name(char *out, unsigned size);
// The logged-on user's name. 0, or -1 when unknown or it does not fit.
int hostid_user_name(char *out, unsigned size);
long hostid_process_id();
