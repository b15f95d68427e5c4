#pragma once

#include "tags/core/TagRecord.h"

#include <QString>

namespace kv::playback {

// The tag values the channel needs from the playing file: the gains, the
// length, the sample rate, the channel mode and the tag version. Read
// through the tag engine when it is built in; until then a fresh record
// (gains 9999 = none, length 0 = take it from the decoder).
kv::tags::TTAGRec ReadPlaybackTags(const QString& fileName);

} // namespace kv::playback
