/*
 * Installs the built-in TagLib back ends for the running process.
 */
#include "tags/taglib/TagLibBackends.h"

namespace kv::tags {

void InstallTagLibBackends() { installTagLib(&TagLibBackendsBuiltIn()); }

} // namespace kv::tags
