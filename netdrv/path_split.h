// path_split - the bounded splitter of a Windows path into drive, directory,
// file name and extension.
#pragma once

#include <cstddef>

constexpr size_t SPLIT_DRIVE_SIZE = 3;
constexpr size_t SPLIT_DIR_SIZE = 256;
constexpr size_t SPLIT_NAME_SIZE = 256;
constexpr size_t SPLIT_EXT_SIZE = 256;

struct split_path_parts {
    char drive[SPLIT_DRIVE_SIZE]; // "C:" or empty
    char dir[SPLIT_DIR_SIZE];     // up to and including the last '\\' or '/'
    char name[SPLIT_NAME_SIZE];
    char ext[SPLIT_EXT_SIZE]; // from the last '.' of the file name on
};

// 0, EINVAL for no path, or ERANGE when a part does not fit its buffer (then
// every part is empty).
int split_path(const char *path, split_path_parts *parts);
