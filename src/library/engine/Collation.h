#pragma once

#include <QString>
#include <QStringView>

struct sqlite3;

namespace kv::db {

// Name of our Unicode case-insensitive collation: texts compare by their
// case-folded characters, so "Émile" and "éMILE" are equal.
inline constexpr const char* NoCaseCollation = "KVNOCASE";

// Compares two texts the way the collation does (<0, 0, >0).
int compareNoCase(QStringView a, QStringView b);

// The same comparison on UTF-8 texts (the collation's form on the file's
// own encoding).
int compareNoCaseUtf8(const char* a, int la, const char* b, int lb);

// Whole-value LIKE: "%" any run of characters, "_" one character; case-folded.
bool likeNoCase(QStringView pattern, QStringView value);

// A condition that matches a text column exactly (byte for byte) while the
// column's index, which uses the collation, still serves it. It takes the
// value twice, as two parameters.
QString exactTextMatch(const QString& column);

// Registers the collation and the functions the filters use (kv_like) on a
// connection. False when SQLite refused.
bool registerCollation(sqlite3* db);

} // namespace kv::db
