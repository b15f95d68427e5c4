#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace kv::db {

enum class FieldType { String = 1, Integer = 2, Boolean = 3, DateTime = 4, Blob = 5 };

struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0;          // strings: the maximum length in characters; longer texts are cut
    bool required = false; // a value must be given (never NULL)
};

enum IndexOption : int {
    IndexPrimary = 1,
    IndexUnique = 2,
    IndexCaseInsensitive = 4,
    // Text keys are told apart by their bytes: "Song" and "song" are two
    // keys (also for a unique index) and a look-up finds the exact bytes
    // through the index. The index still sorts case-insensitively.
    IndexExactText = 8,
};

struct IndexDef {
    QString name;
    QStringList fields;
    int options = 0; // IndexOption flags
};

struct TableDef {
    QString name;
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;

    int fieldIndex(const QString& field) const; // case-insensitive; -1 when unknown
};

// Text of a stored date-time: local time, sortable as text.
QString dateTimeToStored(const QDateTime& t);
QDateTime dateTimeFromStored(const QString& text);

// A value made fit for a field: strings cut to the field size (never between
// the two halves of a surrogate pair), booleans and integers converted,
// date-times to their stored text. Null stays null.
QVariant valueForField(const FieldDef& f, const QVariant& v);

// The SQLite name of an index of a table (index names repeat across tables).
QString sqliteIndexName(const QString& table, const QString& index);

} // namespace kv::db
