#pragma once

#include "library/engine/FieldDefs.h"

#include <QString>
#include <QVariantList>

namespace kv::db {

// A filter expression turned into a WHERE clause with parameters.
//
//   expression := term { OR term }
//   term       := factor { AND factor }
//   factor     := "(" expression ")" | field op value
//   op         := = | <> | < | > | <= | >= | LIKE
//   value      := 'text' | "text" (a quote inside doubled) | number | true | false
//
// Keywords and field names ignore case. Text comparisons are case-insensitive
// (our collation) and compare whole values; LIKE takes "%" and "_" as
// wildcards. The field names come from the table's definition, the values are
// bound as parameters: nothing of the expression's text reaches the SQL.
struct ParsedFilter {
    bool ok = false;
    QString error;      // a message for the user when !ok
    QString where;      // SQL condition over quoted field names, "?" for values
    QVariantList binds; // the values in order
};

inline constexpr int MaxFilterLength = 65536;
inline constexpr int MaxFilterDepth = 64;
inline constexpr int MaxFilterComparisons = 2000;

ParsedFilter parseFilter(const QString& expression, const TableDef& table);

// A value comparison written for the filter: field="value" with any double
// quote in the value doubled.
QString filterEquals(const QString& field, const QString& value);

} // namespace kv::db
