/*
 * Registers the shared desktop services instance with the platform layer.
 */
#include "desktop/DesktopServices.h"

namespace kv::desktop {

void install() { platform::installDesktop(&services()); }

} // namespace kv::desktop
