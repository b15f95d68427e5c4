// The entry point of the shared TagLib module that the command line loads.
#include "tags/taglib/TagLibBackends.h"

extern "C" __attribute__((visibility("default"))) const kv::tags::TagLibBackends* korvalune_taglib_backends() {
    return &kv::tags::TagLibBackendsBuiltIn();
}
