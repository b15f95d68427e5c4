#include "library/engine/FieldDefs.h"

#include <QDateTime>

namespace kv::db {

int TableDef::fieldIndex(const QString& field) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(field, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

QString dateTimeToStored(const QDateTime& t) {
    if (!t.isValid())
        return QString();
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QDateTime dateTimeFromStored(const QString& text) {
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t;
}

QVariant valueForField(const FieldDef& f, const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return QVariant();
    switch (f.type) {
    case FieldType::String: {
        QString s = v.toString();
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
        return QVariant(static_cast<qlonglong>(v.toLongLong()));
    case FieldType::Boolean:
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed().toLower();
            return QVariant(static_cast<qlonglong>(s == u"1" || s == u"true" || s == u"yes"));
        }
        return QVariant(static_cast<qlonglong>(v.toBool()));
    case FieldType::DateTime:
        if (v.typeId() == QMetaType::QDateTime)
            return dateTimeToStored(v.toDateTime());
        if (v.typeId() == QMetaType::QDate)
            return dateTimeToStored(v.toDate().startOfDay());
        return v.toString();
    case FieldType::Blob:
        return v.toByteArray();
    }
    return v;
}

QString sqliteIndexName(const QString& table, const QString& index) {
    return QStringLiteral("kvx_") + table + u'_' + index;
}

} // namespace kv::db
