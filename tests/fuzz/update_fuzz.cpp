// What the update check takes from the update server, on arbitrary bytes:
// the first line is a version text (compared with the running and a stored
// version), the second a public key, the third a signature, the rest the
// signed data.
// Links: kv_app
#include "app/UpdateCheck.h"
#include "app/Version.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> parts = bytes.split('\n');
    const QString version = QString::fromUtf8(parts.value(0));
    (void)kv::versionParts(version);
    // A version is never newer or older than itself.
    if (kv::isNewerRemoteVersion(version, version) || kv::isOlderVersion(version, version))
        std::abort();
    (void)kv::isNewerRemoteVersion(version, kv::versionFull());
    (void)kv::isOlderVersion(version, kv::versionFull());

    const qsizetype head = parts.value(0).size() + parts.value(1).size() + parts.value(2).size() + 3;
    const QByteArray signedData = head < bytes.size() ? bytes.mid(head) : QByteArray();
    (void)kv::verifySignature(signedData, parts.value(2), QString::fromLatin1(parts.value(1)));
    return 0;
}
