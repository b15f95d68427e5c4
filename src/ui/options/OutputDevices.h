#pragma once

#include <QStringList>

#include <functional>

namespace kv::ui {

// The output device names the options dialog offers for "Player"/"Device".
// The playback side installs the enumerator; without one the dialog offers
// the default device and the stored name.
using OutputDeviceLister = std::function<QStringList()>;
void setOutputDeviceLister(OutputDeviceLister lister);
QStringList outputDeviceNames();

} // namespace kv::ui
