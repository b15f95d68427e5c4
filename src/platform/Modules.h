#pragma once

#include <QString>

namespace kv::platform {

// Loads the program's shared module `fileName` from beside the executable
// (or from ../lib/korvalune) and returns the address of its function
// `entry`. Null when it cannot, with the reason in `problem`. A loaded module
// stays loaded for the rest of the run.
void* loadModuleEntry(const char* fileName, const char* entry, QString& problem);

} // namespace kv::platform
