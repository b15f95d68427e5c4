// The ASF attribute editor in use: TagLib's (from the TagLib back ends),
// else our own header reader, which reads the tags and writes none.
#include "tags/formats/asf/AsfBackend.h"
#include "tags/formats/asf/AsfHeaderReader.h"
#include "tags/formats/mp4/TagLibModule.h"

namespace kv::tags {

std::unique_ptr<AsfAttributeEditor> CreateAsfAttributeEditor() {
    if (const TagLibBackends* b = tagLib())
        return b->asf();
    return std::make_unique<AsfHeaderReader>();
}

} // namespace kv::tags
