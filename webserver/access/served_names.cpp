// served_names - names withheld from clients.
#include "webserver/access/served_names.h"

#include <cstring>

#include "platform/file_names.h"
#include "platform/strings.h"

namespace {

// This returns the text after the last '/' or '\\', or the whole path when there is none. A path
// ending in a separator gives "".
const char *last_segment(const char *path) {
    const char *name = path;
    for (const char *p = path; *p != '\0'; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

} // namespace

bool is_password_file_path(const char *path) {
    // n excludes the terminator: 9 for ".htpasswd".
    const size_t n = sizeof(PASSWORDS_FILE_NAME) - 1;
    // The name begins with a dot: only there is it worth comparing.
    static_assert(PASSWORDS_FILE_NAME[0] == '.', "the password file name begins with a dot");
    // Each dot is a possible start, so the name matches anywhere in the path. For example,
    // "/x/.HTPASSWD" and "/.htpasswd/y" both match.
    for (const char *p = strchr(path, '.'); p != nullptr; p = strchr(p + 1, '.'))
        if (compare_nocase_n(p, PASSWORDS_FILE_NAME, n) == 0) return true;
    return false;
}

bool is_upload_temporary_name(const char *path) {
    const char *name = last_segment(path);
    const size_t prefix = sizeof(UPLOAD_TEMPORARY_PREFIX) - 1;
    const size_t suffix = sizeof(UPLOAD_TEMPORARY_SUFFIX) - 1;
    const size_t n = strlen(name);
    // Requiring n >= prefix + suffix (5 + 4 = 9) keeps the two ends from overlapping, so
    // ".put-.tmp" counts but ".put-tmp" does not.
    return n >= prefix + suffix && compare_nocase_n(name, UPLOAD_TEMPORARY_PREFIX, prefix) == 0 &&
           compare_nocase(name + n - suffix, UPLOAD_TEMPORARY_SUFFIX) == 0;
}

bool is_withheld_path(const char *path) {
    return is_password_file_path(path) || is_upload_temporary_name(path);
}

// The whole entry name is compared under the file system's rule for names, not searched for as a
// substring.
bool is_withheld_entry(const char *name) {
    return file_names_equal(name, strlen(name), PASSWORDS_FILE_NAME,
                            sizeof(PASSWORDS_FILE_NAME) - 1) ||
           is_upload_temporary_name(name);
}
