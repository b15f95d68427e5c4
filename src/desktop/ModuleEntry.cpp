// The entry point of the shared desktop module that the command line loads.
#include "desktop/DesktopServices.h"

extern "C" __attribute__((visibility("default"))) kv::platform::DesktopModule* korvalune_desktop_module() {
    return &kv::desktop::services();
}
