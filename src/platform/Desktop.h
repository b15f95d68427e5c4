#pragma once

#include <QString>

namespace kv::platform {

// Hands a local file or a web address to the desktop's associated program.
bool openWithDesktop(const QString& fileOrUrl);

// The machine's connection state: the network information back end where
// one is available, otherwise "online" while a non-loopback interface is up
// and running. Any failure counts as offline.
bool isOnline();

} // namespace kv::platform
