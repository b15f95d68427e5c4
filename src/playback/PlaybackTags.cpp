/*
 * Reads the playing file's tags through the tag engine when it is built in. An empty name, any
 * exception or a build without tags gives a fresh record.
 */
#include "playback/PlaybackTags.h"

#if KV_PLAYBACK_HAS_TAGS
#include "tags/core/KRVLTag.h"
#endif

namespace kv::playback {

kv::tags::TTAGRec ReadPlaybackTags(const QString& fileName) {
#if KV_PLAYBACK_HAS_TAGS
    if (fileName.isEmpty())
        return kv::tags::TTAGRec{};
    try {
        kv::tags::TKRVLTag tag;
        return tag.SetFileName(fileName);
    } catch (...) {
        return kv::tags::TTAGRec{};
    }
#else
    Q_UNUSED(fileName);
    return kv::tags::TTAGRec{};
#endif
}

} // namespace kv::playback
