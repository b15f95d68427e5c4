// Handing a file or a web address to a viewer. Kept apart from the other
// utilities so that programs which never open anything do not pull in the
// desktop services behind it.
#include "app/Utilities.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "platform/Desktop.h"
#include "platform/DesktopModule.h"
#include "platform/FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace kv {

namespace {

// True only for an existing regular file that opens for reading and that the desktop service reads
// as a picture, so the content decides and not the extension.
bool isImageFile(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.isFile())
        return false;
    QFile file;
    return platform::openFile(file, path, QIODevice::ReadOnly) && platform::desktop().canReadPicture(file);
}

// Any text beginning with "www", in any case, counts; otherwise only a strictly valid URL with the
// scheme http or https does.
bool looksLikeWebAddress(const QString& text) {
    if (text.startsWith(QLatin1String("www"), Qt::CaseInsensitive))
        return true;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https");
}

} // namespace

// Pictures go to the internal viewer first when ViewerInternal is on, which is the default while
// there is no settings store; if the host has no viewer, the picture goes on like any other text.
void OpenItem(const QString& text) {
    const bool viewerInternal = settings() ? settings()->get(keys::ViewerInternal) : true;
    if (isImageFile(text) && viewerInternal && host().ShowImageInViewer(text))
        return;
    bool handed = false;
    if (looksLikeWebAddress(text)) {
        const bool browserInternal = settings() ? settings()->get(keys::BrowserInternal) : true;
        QString address = text;
        if (browserInternal) {
            if (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
                address = address.mid(7);
            handed = host().ShowInInternalBrowser(address);
        }
        if (!handed) {
            QString url = text;
            if (url.startsWith(QLatin1String("www"), Qt::CaseInsensitive))
                url = QStringLiteral("http://") + url;
            handed = platform::openWithDesktop(url);
        }
    } else {
        handed = platform::openWithDesktop(text);
    }
    // After a successful hand-off, three rounds of event pumping let the window process what the
    // launch caused.
    if (handed)
        for (int i = 0; i < 3; ++i)
            host().PumpMessages();
}

} // namespace kv
