// The settings file reader on arbitrary bytes: every section, key and value
// it finds, the integer rule on every value, numbered lists; then a write of
// a new key, after which every value read before must read the same.
// Links: kv_app
// Replay: 2000
#include "app/IniFile.h"
#include "platform/EditJournal.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Value {
    QString section, key, value;
};

std::vector<Value> readAll(const kv::IniFile& ini) {
    std::vector<Value> out;
    for (const QString& s : ini.sectionNames()) {
        if (!ini.sectionExists(s))
            std::abort();
        for (const QString& k : ini.readSectionKeys(s)) {
            if (!ini.valueExists(s, k))
                std::abort();
            const QString v = ini.readString(s, k);
            int n = 0;
            if (kv::IniFile::parseInteger(v, n) && ini.readInteger(s, k, n == 0 ? 1 : 0) != n)
                std::abort();
            (void)ini.readBool(s, k, true);
            out.push_back({s, k, v});
        }
        (void)ini.readNumberedList(s, 15);
        (void)ini.readNumberedList(s, 15, true);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    // Saves keep their journal records in the temporary folder, not in the
    // user's data folder.
    static const bool journal = (kv::platform::setJournalFolder(dir.filePath(QStringLiteral("journal"))), true);
    (void)journal;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QFile::remove(path + QStringLiteral(".unreadable"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    }
    const std::vector<Value> before = [&] {
        const kv::IniFile ini(path);
        return readAll(ini);
    }();

    // Writes reach the disk at once, so only a fixed share of the inputs is
    // written to.
    if (qHash(bytes) % 8 != 0)
        return 0;
    {
        kv::IniFile ini(path);
        if (!ini.writeString(QStringLiteral("Fuzz Section"), QStringLiteral("Fuzz Key"), QStringLiteral("fuzz value")) &&
            !ini.writeString(QStringLiteral("Fuzz Section"), QStringLiteral("Fuzz Key"), QStringLiteral("fuzz value")))
            std::abort(); // a foreign file is set aside by the first try, the second writes
    }
    const kv::IniFile back(path);
    if (back.readString(QStringLiteral("fuzz section"), QStringLiteral("fuzz key")) != QStringLiteral("fuzz value"))
        std::abort();
    // A text file keeps every value it held (a foreign one was set aside).
    if (!QFile::exists(path + QStringLiteral(".unreadable")))
        for (const Value& v : before)
            if (v.section.compare(QStringLiteral("Fuzz Section"), Qt::CaseInsensitive) != 0 &&
                back.readString(v.section, v.key) != v.value)
                std::abort();
    return 0;
}
