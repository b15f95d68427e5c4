// The filter-expression parser of the table layer on arbitrary text, and
// every filter that parses run against a real "songs" table: nothing may
// crash, a refusal always carries a message, and what parses must run.
// Links: kv_library
#include "library/LibrarySchema.h"
#include "library/engine/Database.h"
#include "library/engine/FilterExpression.h"
#include "library/engine/Table.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kv::db::Database* db = [] {
        auto* d = new kv::db::Database(QStringLiteral("fuzz"));
        d->setFileName(QStringLiteral(":memory:"));
        if (!d->open() || !d->createTable(kv::library::songsDef()))
            __builtin_trap();
        return d;
    }();
    static kv::db::Table* table = [] {
        auto* t = new kv::db::Table(*db, QStringLiteral("songs"));
        QVariantList row(kv::library::songs::FieldCount);
        row[0] = QStringLiteral("0000000A");
        row[4] = QStringLiteral("It's");
        if (!t->open() || !t->append(row))
            __builtin_trap();
        t->setFiltered(true);
        return t;
    }();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const kv::db::ParsedFilter p = kv::db::parseFilter(text, kv::library::songsDef());
    if (!p.ok && p.error.isEmpty())
        __builtin_trap();
    QString error;
    const bool applied = table->setFilter(text, &error);
    if (p.ok && !text.trimmed().isEmpty() && !applied)
        __builtin_trap(); // parsed but the engine refused the SQL
    if (table->recordCount() > 1 || !db->tableExists(QStringLiteral("songs")))
        __builtin_trap();
    return 0;
}
