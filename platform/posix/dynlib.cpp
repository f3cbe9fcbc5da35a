// dynlib - dlopen and dlsym.
#include "platform/dynlib.h"

#include <dlfcn.h>

#include "platform/files.h"

// Refuses a null path, one normalize_path rejects, or an empty result; RTLD_NOW resolves every
// symbol at load rather than at first call.
void *load_library(const char *path) {
    char name[PATH_BUFFER_SIZE];
    if (path == nullptr || normalize_path(path, name) != 0 || name[0] == '\0') return nullptr;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void *find_symbol(void *module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}
