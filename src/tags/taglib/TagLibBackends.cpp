/*
 * Keeps one process-wide table of the two TagLib factories, used for installing and by the shared
 * module.
 */
#include "tags/taglib/TagLibBackends.h"

#include "tags/formats/asf/AsfBackend.h"
#include "tags/formats/mp4/Mp4Backend.h"

namespace kv::tags {

const TagLibBackends& TagLibBackendsBuiltIn() {
    static const TagLibBackends backends{&CreateTagLibMp4Backend, &CreateTagLibAsfEditor};
    return backends;
}

} // namespace kv::tags
