// paths - home directory, job and temporary paths, joining and make_dirs.
#include "support/paths.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/host_identity.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "support/memory.h"
#include "support/text_util.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// make_dirs copies each component into a buffer of this size; a longer component is cut to 260
// characters, while parsing resumes after its full length.
constexpr size_t COMPONENT_SIZE = 261; // 260 characters and the terminator

// Shared by home_subdir, its home_* wrappers and temp_file_name, so each of these calls overwrites
// the text the previous one returned.
char path_result[PATH_RESULT_SIZE];
char job_result[JOB_PATH_SIZE];
char temp_result[TEMP_PATH_SIZE];
char util_error[UTIL_ERROR_SIZE];

// Null until the registry client installs it; temp_path then skips the "temppath" setting.
support_setting_reader setting_reader;
// Set by the first job_path call with a valid kind, so GVHOME is read once and later changes to it
// are not seen.
bool job_home_read;
const char *job_home;
// Set once temp_dir has a non-empty temp_path; later calls return it without reading settings
// again.
char *cached_temp_dir;

bool ends_with_separator(const char *text) {
    char last = last_char(text);
    // Both separators count, so a GVHOME or base that ends in a backslash gets no second
    // separator.
    return last == PLATFORM_SEPARATOR || last == '\\';
}

const char *env(const char *name) {
    return getenv(name);
}

} // namespace

void support_set_setting_reader(support_setting_reader reader) {
    setting_reader = reader;
}

const char *library_version() {
    return "1.0.1.2";
}

const char *platform_name() {
    return backend_name();
}

int os_family() {
    return os_family_id();
}

const char *home_subdir(const char *name) {
    const char *home = env("GVHOME");
    path_result[0] = '\0';
    // Without GVHOME every home_* call returns the empty text rather than a bare relative name.
    if (home == nullptr) return path_result;
    text_copy_bounded(path_result, home, sizeof path_result);
    if (!ends_with_separator(path_result)) {
        char separator[2] = {PLATFORM_SEPARATOR, '\0'};
        append_bounded(path_result, separator, sizeof path_result);
    }
    // With GVHOME "/opt/gv" and '/' as separator, name "forms" gives "/opt/gv/forms"; "/opt/gv/"
    // gives the same.
    append_bounded(path_result, name, sizeof path_result);
    return path_result;
}

const char *home_forms() {
    return home_subdir("forms");
}
const char *home_rules() {
    return home_subdir("rules");
}
const char *home_scripts() {
    return home_subdir("scripts");
}
const char *home_images() {
    return home_subdir("images");
}
const char *home_metafile() {
    return home_subdir("metafile");
}
const char *home_indexes() {
    return home_subdir("indexes");
}
const char *home_temp() {
    return home_subdir("temp");
}

const char *job_path(const char *kind) {
    job_result[0] = '\0';
    if (kind == nullptr ||
        (compare_nocase(kind, "dfilePath") != 0 && compare_nocase(kind, "SpoolPath") != 0))
        return job_result;
    if (!job_home_read) {
        job_home = env("GVHOME");
        if (job_home != nullptr) job_home = dup_string(job_home);
        job_home_read = true;
    }
    char fallback[3] = {'.', PLATFORM_SEPARATOR, '\0'};
    // With GVHOME "/opt/gv" and '/' as separator, the result is "/opt/gv/jobs".
    snprintf(job_result, sizeof job_result, "%s%cjobs", job_home != nullptr ? job_home : fallback,
             PLATFORM_SEPARATOR);
    return job_result;
}

const char *temp_path() {
    char setting[TEMP_PATH_SIZE];
    const char *home = env("GVHOME");
    temp_result[0] = '\0';
    // The registry setting is used only when a reader is installed, reports 1 and gives a
    // non-empty value.
    if (setting_reader != nullptr &&
        setting_reader("settings.relaybase", "temppath", setting, sizeof setting) == 1 &&
        setting[0] != '\0') {
        // join_path keeps an absolute setting whole and uses a relative one alone when GVHOME is
        // unset; "tmp" under "/opt/gv" gives "/opt/gv/tmp".
        join_path(home, setting, temp_result, sizeof temp_result);
    } else if (home != nullptr) {
        snprintf(temp_result, sizeof temp_result, "%s%cTEMP", home, PLATFORM_SEPARATOR);
    } else {
        // The first of these variables that is set wins, even when its value is empty.
        const char *names[] = {"GVTEMP", "TEMP", "TMP"};
        for (const char *name : names) {
            const char *value = env(name);
            if (value != nullptr) {
                text_copy_bounded(temp_result, value, sizeof temp_result);
                break;
            }
        }
    }
    return temp_result;
}

const char *temp_dir() {
    if (cached_temp_dir != nullptr) return cached_temp_dir;
    char *directory = strdup_or_exit(temp_path());
    // An empty temp_path falls back to TEMP without caching, so a later call tries the settings
    // again.
    if (directory == nullptr) return env("TEMP");
    make_dirs(directory);
    cached_temp_dir = directory;
    return cached_temp_dir;
}

const char *temp_file_name() {
    using namespace std::chrono;
    int64_t now_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    char prefix[39];
    // With now_ms 5123 and process id 42, the prefix is "GV_5_123_42".
    snprintf(prefix, sizeof prefix, "GV_%d_%d_%d", (int)(now_ms / 1000), (int)(now_ms % 1000),
             (int)hostid_process_id());
    const char *directory = temp_dir();
    if (directory != nullptr) {
        char name[1024];
        // A non-zero result from unique_temp_name leaves the empty text in path_result.
        if (unique_temp_name(directory, prefix, name, sizeof name) == 0)
            text_copy_bounded(path_result, name, sizeof path_result);
        else
            path_result[0] = '\0';
        return path_result;
    }
    const char *temp = env("TEMP");
    // Reached only when temp_dir gave nullptr; without TEMP, the bare prefix is returned.
    text_copy_bounded(path_result, temp != nullptr ? temp : prefix, sizeof path_result);
    return path_result;
}

int is_absolute_path(const char *path) {
    if (path == nullptr || path[0] == '\0') return 0;
    // Reading path[1] stays in bounds because path[0] is not the terminator; "C:x" counts as
    // absolute by its colon alone.
    if (path[0] == PLATFORM_SEPARATOR || path[0] == '\\' || path[1] == ':') return 1;
    // A path starting with "..<separator>" counts as absolute too, so join_path keeps it whole
    // instead of prefixing base.
    return path[0] == '.' && path[1] == '.' && (path[2] == PLATFORM_SEPARATOR || path[2] == '\\');
}

char *join_path(const char *base, const char *path, char *out, size_t size) {
    // With no room, out is left untouched, not even terminated.
    if (size == 0) return out;
    out[0] = '\0';
    if (path == nullptr) return out;
    // An absolute path is kept whole, but always terminated.
    if (is_absolute_path(path)) {
        text_copy_bounded(out, path, size);
        return out;
    }
    // Only the platform separator is stripped here; with base "/gv", the path "./data" gives
    // "/gv/data".
    if (path[0] == '.' && path[1] == PLATFORM_SEPARATOR) path += 2;
    if (base != nullptr) {
        text_copy_bounded(out, base, size);
        if (!ends_with_separator(out)) {
            char separator[2] = {PLATFORM_SEPARATOR, '\0'};
            append_bounded(out, separator, size);
        }
    }
    append_bounded(out, path, size);
    return out;
}

static int ensure_directory(const char *directory) {
    // path_kind gives 1 for a directory and 0 for an existing non-directory; any other value is
    // handled as missing.
    int kind = path_kind(directory);
    if (kind == 1) return 1;
    if (kind == 0) {
        snprintf(util_error, sizeof util_error, "%s: is not a directory!", directory);
        return 0;
    }
    if (directory_create(directory) != 0) {
        // The error number is taken before the second path_kind call, which could replace it.
        int error = last_system_error();
        // Another process may have made it meanwhile.
        if (path_kind(directory) == 1) return 1;
        snprintf(util_error, sizeof util_error, "Failed to create directory: %s - %s", directory,
                 system_error_text(error));
        return 0;
    }
    return 1;
}

int make_dirs(const char *path) {
    if (path == nullptr) return 1;
    std::string directory;
    const char *p = path;
    // A leading separator starts the built path, so "/a/b" makes "/a" and then "/a/b" rather than
    // relative names.
    if (*p == PLATFORM_SEPARATOR) {
        directory += PLATFORM_SEPARATOR;
        p++;
    }
    bool first = true;
    while (*p != '\0') {
        const char *end = strchr(p, PLATFORM_SEPARATOR);
        size_t length = end != nullptr ? (size_t)(end - p) : strlen(p);
        char component[COMPONENT_SIZE];
        size_t kept = length < sizeof component - 1 ? length : sizeof component - 1;
        memcpy(component, p, kept);
        component[kept] = '\0';
        p += length;
        if (*p == PLATFORM_SEPARATOR) p++;
        // Empty components from doubled or trailing separators are skipped.
        if (component[0] == '\0') continue;
        bool drive = kept == 2 && component[1] == ':';
        // A leading drive such as "C:" or a leading ".." becomes the base without a creation
        // attempt.
        if (first && directory.empty() && (drive || strcmp(component, "..") == 0)) {
            directory = component;
            directory += PLATFORM_SEPARATOR;
            first = false;
            continue;
        }
        first = false;
        if (!directory.empty() && directory.back() != PLATFORM_SEPARATOR)
            directory += PLATFORM_SEPARATOR;
        directory += component;
        // The first failure stops the walk; directories made before it remain.
        if (!ensure_directory(directory.c_str())) return 0;
    }
    return 1;
}

const char *util_last_error() {
    return util_error;
}
