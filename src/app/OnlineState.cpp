// Kept in its own file so that only programs asking for the network state
// link the network library.
#include "app/Utilities.h"

#include "platform/Desktop.h"

namespace kv {

bool IsOnline() {
    return platform::isOnline();
}

} // namespace kv
