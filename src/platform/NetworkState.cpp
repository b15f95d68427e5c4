#include "platform/Desktop.h"

#include <QNetworkInterface>

namespace kv::platform {

bool isOnline() {
    // QNetworkInformation needs a running event loop and a plug-in that may
    // be missing; the interface list answers the same question everywhere.
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : interfaces) {
        const auto flags = i.flags();
        if (flags.testFlag(QNetworkInterface::IsLoopBack) || !flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (!e.ip().isLoopback() && !e.ip().isLinkLocal())
                return true;
    }
    return false;
}

} // namespace kv::platform
