// The edit journal's recovery on an arbitrary record left in the journal
// folder: the record is read, checked and acted on (a temporary removed, old
// bytes written back, a copy completed) as the next start does.
//
// Recovery acts on the paths a record names, so the target runs in a folder
// of its own and takes only inputs without a "/": every path a record can
// name is then a name in that folder.
// Links: kv_platform
#include "platform/EditJournal.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (std::memchr(data, '/', size) != nullptr)
        return 0;
    static QTemporaryDir sandbox;
    static const bool entered = [] {
        if (!sandbox.isValid() || ::chdir(QFile::encodeName(sandbox.path()).constData()) != 0)
            std::abort();
        kv::platform::setJournalFolder(sandbox.path());
        return true;
    }();
    (void)entered;

    // A file a record may name, and a temporary of the program's own naming.
    for (const char* name : {"song.mp3", ".song.mp3.kvt-abcdefgh"}) {
        QFile f(QString::fromLatin1(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write("0123456789abcdef");
    }
    {
        QFile record(QStringLiteral("1-fuzz.kvj"));
        if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        record.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    (void)kv::platform::recoverInterruptedWrites();
    // What recovery leaves (a record it must retry, files it made) goes.
    for (const QString& name : QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(name);
    return 0;
}
