// dynlib - loading shared libraries at run time.
#pragma once

// Loads the library by name with the system loader's default search (the path
// goes through normalize_path, so the suspicious-path rule applies); nullptr
// on failure.
void *load_library(const char *path);
// The exported function or object of that name, or nullptr.
void *find_symbol(void *module, const char *name);
