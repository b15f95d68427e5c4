#pragma once

#include "tags/formats/mp4/TagLibModule.h"

namespace kv::tags {

// The back ends over TagLib's MP4 and ASF classes.
std::unique_ptr<Mp4Backend> CreateTagLibMp4Backend();
std::unique_ptr<AsfAttributeEditor> CreateTagLibAsfEditor();

// Both, for installing or for the shared module.
const TagLibBackends& TagLibBackendsBuiltIn();

// Installs them for this process (the desktop program and the tests).
void InstallTagLibBackends();

} // namespace kv::tags
