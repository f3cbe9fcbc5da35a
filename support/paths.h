// paths - the product's home directory, job and temporary paths, path joining
// and directory-tree creation.
//
// Results that are returned as const char * live in static buffers shared
// across calls: copy them before the next call. Not thread-safe.
#pragma once

#include <cstddef>

constexpr size_t PATH_RESULT_SIZE = 256; // home_subdir, temp_file_name
constexpr size_t JOB_PATH_SIZE = 261;
constexpr size_t TEMP_PATH_SIZE = 256;
constexpr size_t UTIL_ERROR_SIZE = 256;

// Reads a setting of the registry server into out when a registry session
// is open; returns 1 for a non-empty value, else 0. The registry client
// installs it; without one no setting is read.
typedef int (*support_setting_reader)(const char *node, const char *name, char *out, size_t size);
void support_set_setting_reader(support_setting_reader reader);

// "1.0.1.2".
const char *library_version();
// The backend's name: "win32" on Windows.
const char *platform_name();
// 2 on the Windows 9x family, else 1.
int os_family();

// GVHOME, a separator unless it ends in one, and name; empty without GVHOME.
const char *home_subdir(const char *name);
const char *home_forms();
const char *home_rules();
const char *home_scripts();
const char *home_images();
const char *home_metafile();
const char *home_indexes();
const char *home_temp();

// "dfilePath" or "SpoolPath" (any case): the jobs folder below GVHOME (read
// once), or below "." when unset. Any other kind gives the empty text.
const char *job_path(const char *kind);

// The temporary directory's name: the registry's "temppath" setting below
// GVHOME, GVHOME's TEMP folder, GVTEMP, TEMP, TMP, or the empty text.
const char *temp_path();
// temp_path created and cached (the TEMP variable, uncached, when empty).
const char *temp_dir();
// A unique file name "GV_<seconds>_<milliseconds>_<pid>..." in temp_dir.
const char *temp_file_name();

// Starts with a separator, has ':' as its second character, or starts with
// "..<separator>".
int is_absolute_path(const char *path);
// base + separator + path (a leading ".<separator>" of path dropped), or path
// alone when it is absolute or base is nullptr; at most size - 1 characters.
char *join_path(const char *base, const char *path, char *out, size_t size);
// Creates every missing directory along path; 1, or 0 with the reason in
// util_last_error().
int make_dirs(const char *path);
const char *util_last_error();
