#pragma once

#include "platform/DesktopModule.h"

namespace kv::desktop {

// The desktop module built on Qt Gui, the image codecs and QtKeychain.
platform::DesktopModule& services();

// Installs it for this process (the desktop program and the tests link it
// in; the command line loads it as a shared module when it needs it).
void install();

} // namespace kv::desktop
