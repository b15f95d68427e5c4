/*
 * Converts between application values and the form stored in the database: field lookup by name,
 * date-time text in a fixed local-time layout, per-type coercion of incoming values, and the
 * SQLite name of an index. The fast paths of dateTimeToStored and dateTimeFromStored write and
 * read exactly the same 23-character layout, with Qt's general formatter and parser as fallbacks.
 * valueForField turns DateTime values into that stored text.
 */
#include "library/engine/FieldDefs.h"

#include <QDateTime>

namespace kv::db {

// Names match case-insensitively; the first match wins and -1 means no such field.
int TableDef::fieldIndex(const QString& field) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(field, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

namespace {

// Fixed-width decimal fields of the stored form; -1 when a character is no
// digit.
int digits(const QChar* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// Fills from the last position backwards, so a value wider than n keeps only its low digits: 2024
// with n=2 gives "24".
void putDigits(char16_t* out, int value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        out[i] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    }
}

} // namespace

// The stored form is "yyyy-MM-dd HH:mm:ss.zzz" in local time. Every row of a
// grid page carries two of them, so both directions are done by hand; the
// general parser stays the fallback for anything else.
QString dateTimeToStored(const QDateTime& t) {
    if (!t.isValid())
        return QString();
    const QDateTime local = t.timeSpec() == Qt::LocalTime ? t : t.toLocalTime();
    const QDate d = local.date();
    const QTime tm = local.time();
    // Years outside 1..9999 do not fit the four fixed digits, so they go through QDateTime's
    // formatter.
    if (d.year() < 1 || d.year() > 9999)
        return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    char16_t buf[23] = {u'0', u'0', u'0', u'0', u'-', u'0', u'0', u'-', u'0', u'0', u' ', u'0',
                        u'0', u':', u'0', u'0', u':', u'0', u'0', u'.', u'0', u'0', u'0'};
    putDigits(buf, d.year(), 4);
    putDigits(buf + 5, d.month(), 2);
    putDigits(buf + 8, d.day(), 2);
    putDigits(buf + 11, tm.hour(), 2);
    putDigits(buf + 14, tm.minute(), 2);
    putDigits(buf + 17, tm.second(), 2);
    putDigits(buf + 20, tm.msec(), 3);
    return QString(reinterpret_cast<const QChar*>(buf), 23);
}

QDateTime dateTimeFromStored(const QString& text) {
    // Any non-digit makes digits() return -1, which makes the QDate or QTime invalid and sends the
    // text to the general parser.
    if (text.size() == 23) {
        const QChar* p = text.constData();
        if (p[4] == u'-' && p[7] == u'-' && p[10] == u' ' && p[13] == u':' && p[16] == u':' && p[19] == u'.') {
            const QDate d(digits(p, 4), digits(p + 5, 2), digits(p + 8, 2));
            const QTime tm(digits(p + 11, 2), digits(p + 14, 2), digits(p + 17, 2), digits(p + 20, 3));
            if (d.isValid() && tm.isValid()) {
                const QDateTime t(d, tm);
                // Rejects a local time that QDateTime moved, such as one skipped by a
                // daylight-saving change, so such text is parsed the general way.
                if (t.isValid() && t.time() == tm)
                    return t;
            }
        }
    }
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t;
}

QVariant valueForField(const FieldDef& f, const QVariant& v) {
    // Null or invalid input becomes a null QVariant whatever the field type.
    if (!v.isValid() || v.isNull())
        return QVariant();
    switch (f.type) {
    case FieldType::String: {
        // A text that fits is stored as it is.
        if (v.typeId() == QMetaType::QString &&
            (f.size <= 0 || static_cast<const QString*>(v.constData())->size() <= f.size))
            return v;
        QString s = v.toString();
        // Sizes count UTF-16 units: size 5 with "abcd" plus an emoji (6 units) has a high
        // surrogate at position 4, so only "abcd" is kept.
        if (f.size > 0 && s.size() > f.size) {
            qsizetype n = f.size;
            // Never keep half a surrogate pair.
            if (s.at(n - 1).isHighSurrogate())
                --n;
            s.truncate(n);
        }
        return s;
    }
    case FieldType::Integer:
        if (v.typeId() == QMetaType::LongLong)
            return v;
        return QVariant(static_cast<qlonglong>(v.toLongLong()));
    case FieldType::Boolean:
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed().toLower();
            // Only "1", "true" or "yes" give 1; any other text, such as "on", gives 0.
            return QVariant(static_cast<qlonglong>(s == u"1" || s == u"true" || s == u"yes"));
        }
        return QVariant(static_cast<qlonglong>(v.toBool()));
    case FieldType::DateTime:
        if (v.typeId() == QMetaType::QDateTime)
            return dateTimeToStored(v.toDateTime());
        if (v.typeId() == QMetaType::QDate)
            return dateTimeToStored(v.toDate().startOfDay());
        // Other types are stored as their text without checking its layout.
        return v.toString();
    case FieldType::Blob:
        return v.toByteArray();
    }
    return v;
}

QString sqliteIndexName(const QString& table, const QString& index) {
    // Table "Orders" with index "ByDate" gives "kvx_Orders_ByDate".
    return QStringLiteral("kvx_") + table + u'_' + index;
}

} // namespace kv::db
