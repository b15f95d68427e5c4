#pragma once

#include <memory>

namespace kv::tags {

class Mp4Backend;
class AsfAttributeEditor;

// The MP4 and ASF back ends built on TagLib. The desktop program and the
// tests link them in and install them; the command line loads them from the
// shared module beside it when it first reads such a file, so that it starts
// without TagLib.
struct TagLibBackends {
    std::unique_ptr<Mp4Backend> (*mp4)();
    std::unique_ptr<AsfAttributeEditor> (*asf)();
};

void installTagLib(const TagLibBackends* backends);
// The back ends in use; null when the module could not be loaded (the
// reason is told once on standard error).
const TagLibBackends* tagLib();

} // namespace kv::tags

// The entry point that the shared module exports.
extern "C" const kv::tags::TagLibBackends* korvalune_taglib_backends();
