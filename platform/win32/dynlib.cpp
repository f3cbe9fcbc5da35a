// dynlib - LoadLibraryW and GetProcAddress.
#include "platform/dynlib.h"

#include <windows.h>

#include "platform/win32/wide_path.h"

void *load_library(const char *path) {
    wchar_t wpath[WIDE_PATH_SIZE];
    // Null paths, paths that fail conversion and empty paths are refused before LoadLibraryW is
    // called.
    if (path == nullptr || path_to_wide(path, wpath) != 0 || wpath[0] == L'\0') return nullptr;
    return reinterpret_cast<void *>(LoadLibraryW(wpath));
}

void *find_symbol(void *module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    // The FARPROC comes back as a void pointer, and callers cast it back to the function's type.
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}
