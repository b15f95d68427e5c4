#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;
class QUrl;

namespace kv::platform {

class SecretStore;

// What the program needs from the desktop libraries (Qt Gui, the image
// codecs, the keychain): picture decoding and encoding, handing a web address
// to the browser, the keychain. The rest of the program reaches them only
// through this interface, so that the command line starts without loading
// them and loads them on the first picture it handles.
class DesktopModule {
public:
    virtual ~DesktopModule() = default;

    // The picture in `device` (`format` "JPEG", "PNG", "GIF", "BMP", or
    // nullptr to tell it by its content) resampled into a square of `side`
    // pixels and stored as JPEG with the codec's default quality; transparent
    // parts become white. Empty when the picture does not load.
    virtual QByteArray thumbnailJpeg(QIODevice& device, const char* format, int side) = 0;
    // The picture as a "folder.jpg": JPEG of quality 90, resampled to
    // `side` x `side` when `side` is positive, else at its own size. Empty
    // when the picture does not load.
    virtual QByteArray folderPictureJpeg(QIODevice& device, const char* format, int side) = 0;
    // Whether `device` holds a picture of a kind the codecs read.
    virtual bool canReadPicture(QIODevice& device) = 0;
    // Hands `url` to the desktop's associated program.
    virtual bool openUrl(const QUrl& url) = 0;
    // The desktop keychain's store for `service`, not yet probed; null when
    // there is none.
    virtual std::unique_ptr<SecretStore> keychain(const QString& service) = 0;
};

// The desktop module in use. The desktop program and the tests install the
// one they link in; otherwise the first call loads the shared module that
// lies beside the executable (or in ../lib/korvalune). When it cannot be
// loaded, a stand-in answers: no picture loads, no address opens, no
// keychain; the reason is told once on standard error.
DesktopModule& desktop();
void installDesktop(DesktopModule* module);

// Whether the real module answers (installed or loaded); false when the
// stand-in does, so that a picture that does not load is not taken for a
// broken file.
bool desktopAvailable();


} // namespace kv::platform

// The entry point that the shared module exports.
extern "C" kv::platform::DesktopModule* korvalune_desktop_module();
