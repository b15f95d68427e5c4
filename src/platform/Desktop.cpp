/*
 * Makes an existing path an absolute file URL, other text a user-input URL, and passes a valid one
 * to the desktop module.
 */
#include "platform/Desktop.h"

#include "platform/DesktopModule.h"

#include <QFileInfo>
#include <QUrl>

namespace kv::platform {

bool openWithDesktop(const QString& fileOrUrl) {
    QUrl url;
    if (QFileInfo::exists(fileOrUrl))
        url = QUrl::fromLocalFile(QFileInfo(fileOrUrl).absoluteFilePath());
    else
        url = QUrl::fromUserInput(fileOrUrl);
    if (!url.isValid())
        return false;
    return desktop().openUrl(url);
}

} // namespace kv::platform
