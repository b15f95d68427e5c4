/*
 * Writes the rows of an item model to a file as tab-separated text, CSV, HTML or XML, using each
 * chosen column's display text and header caption. exportFormatOf picks the format from the file
 * extension. ExportGrid writes through a FileReplace and returns true only when its commit()
 * succeeds, filling in an error text when the caller passes a pointer for one.
 */
#include "library/views/GridExport.h"

#include "platform/AtomicReplace.h"

#include <QFileInfo>
#include <QXmlStreamWriter>

namespace kv::library {

namespace {

QString cell(const QAbstractItemModel& m, int row, int column) {
    // Reads the display text rather than raw values, and only from top-level rows.
    return m.data(m.index(row, column), Qt::DisplayRole).toString();
}

QString caption(const QAbstractItemModel& m, int column) {
    const QString c = m.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    // Columns are numbered from 1 in the fallback, so a blank header on column 0 becomes
    // "Column1".
    return c.isEmpty() ? QStringLiteral("Column%1").arg(column + 1) : c;
}

// An XML element name made from a column caption.
QString elementName(const QString& caption) {
    // Keeps only letters, digits and '_', and prefixes '_' when the result is empty or starts with
    // a digit: "Album key" gives "Albumkey" and "2nd" gives "_2nd".
    QString out;
    for (const QChar c : caption)
        if (c.isLetterOrNumber() || c == u'_')
            out += c;
    if (out.isEmpty() || !(out.at(0).isLetter() || out.at(0) == u'_'))
        out.prepend(u'_');
    return out;
}

QString csvField(const QString& v) {
    // Only fields with a comma, quote or line break are quoted, with inner quotes doubled: a"b
    // becomes "a""b".
    if (!v.contains(u',') && !v.contains(u'"') && !v.contains(u'\n') && !v.contains(u'\r'))
        return v;
    QString q = v;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

QString textField(QString v) {
    // Tabs and line breaks become spaces, so each row stays a single tab-separated line.
    v.replace(u'\t', u' ');
    v.replace(u'\r', u' ');
    v.replace(u'\n', u' ');
    return v;
}

} // namespace

ExportFormat exportFormatOf(const QString& path) {
    // The extension is compared in lower case; an unknown extension or none gives plain text.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"htm" || ext == u"html")
        return ExportFormat::Html;
    if (ext == u"xml")
        return ExportFormat::Xml;
    if (ext == u"csv")
        return ExportFormat::Csv;
    return ExportFormat::Text;
}

bool ExportGrid(const QAbstractItemModel& m, const std::vector<int>& columns, ExportFormat format, const QString& path,
                QString* error) {
    platform::FileReplace file(path);
    file.setCreateIfMissing(true);
    if (!file.open()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // Rows are counted under the root only.
    const int rows = m.rowCount();
    if (format == ExportFormat::Xml) {
        // The whole XML document is built in memory and written once, unlike the text formats,
        // which are written in pieces.
        QByteArray xml;
        QXmlStreamWriter x(&xml);
        x.setAutoFormatting(true);
        x.writeStartDocument();
        x.writeStartElement(QStringLiteral("songs"));
        for (int r = 0; r < rows; ++r) {
            x.writeStartElement(QStringLiteral("song"));
            for (int c : columns)
                x.writeTextElement(elementName(caption(m, c)), cell(m, r, c));
            x.writeEndElement();
        }
        x.writeEndElement();
        x.writeEndDocument();
        file.write(xml);
    } else {
        QString out;
        const auto line = [&](const QStringList& fields) {
            switch (format) {
            case ExportFormat::Csv: {
                QStringList q;
                for (const QString& f : fields)
                    q << csvField(f);
                // CSV rows end in CR LF; tab-separated text rows end in LF.
                out += q.join(u',') + QStringLiteral("\r\n");
                break;
            }
            case ExportFormat::Html: {
                out += QStringLiteral("<tr>");
                for (const QString& f : fields)
                    out += QStringLiteral("<td>") + f.toHtmlEscaped() + QStringLiteral("</td>");
                out += QStringLiteral("</tr>\n");
                break;
            }
            default: {
                QStringList t;
                for (const QString& f : fields)
                    t << textField(f);
                out += t.join(u'\t') + u'\n';
                break;
            }
            }
        };
        QStringList head;
        for (int c : columns)
            head << caption(m, c);
        // HTML writes its captions as a row of th cells after the page head; the other formats
        // write the captions as their first line.
        if (format == ExportFormat::Html) {
            out += QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>korvalune</title></head>"
                                  "<body><table border=\"1\">\n<tr>");
            for (const QString& h : head)
                out += QStringLiteral("<th>") + h.toHtmlEscaped() + QStringLiteral("</th>");
            out += QStringLiteral("</tr>\n");
        } else {
            line(head);
        }
        for (int r = 0; r < rows; ++r) {
            QStringList fields;
            for (int c : columns)
                fields << cell(m, r, c);
            line(fields);
            // Written in pieces so that a large grid does not sit in memory twice.
            if (out.size() > (1 << 20)) {
                file.write(out.toUtf8());
                out.clear();
            }
        }
        if (format == ExportFormat::Html)
            out += QStringLiteral("</table></body></html>\n");
        file.write(out.toUtf8());
    }
    // A failed commit is reported the same way as a failed open, even though the rows have already
    // been written.
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace kv::library
