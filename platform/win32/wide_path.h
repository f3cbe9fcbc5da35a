// wide_path - UTF-8 paths to the wide form the Windows file calls take.
#pragma once

#include <cstddef>

// Wide paths have room for as many characters as a narrow path buffer.
constexpr size_t WIDE_PATH_SIZE = 260;

// Normalises path (separators, suspicious trailing byte) and converts it from
// UTF-8 into out (WIDE_PATH_SIZE characters). A refused or unconvertible path
// leaves out empty, so the operation that uses it fails. 0 or -1.
int path_to_wide(const char *path, wchar_t *out);
