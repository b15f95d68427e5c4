/*
 * On Linux, when TZ is unset and /etc/localtime exists, sets TZ to name that file and has the C
 * library reread it.
 */
#include "platform/TimeZone.h"

#include <QByteArray>
#include <QFileInfo>
#include <QtGlobal>

#include <ctime>

namespace kv::platform {

void pinLocalTimeZone() {
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsSet("TZ") || !QFileInfo::exists(QStringLiteral("/etc/localtime")))
        return;
    qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
    ::tzset();
#endif
}

} // namespace kv::platform
