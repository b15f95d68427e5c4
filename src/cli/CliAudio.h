#pragma once

#include "cli/Cli.h"

#include <QString>

namespace kv::playback {
class TcbDSMixer;
}

namespace kv::cli {

// Starts the audio library and sets `mixer` up from the settings (sample
// rate, bits, driver) with its messages going to standard error, then picks
// `device` (empty: the default). False after "no such output device".
bool SetUpCliMixer(CliContext& ctx, playback::TcbDSMixer& mixer, const QString& device);

} // namespace kv::cli
