#pragma once

#include <QAbstractItemModel>
#include <QString>

#include <vector>

namespace kv::library {

// "Export database to file": the rows of a grid with its shown columns, as
// the grid shows them, written to an HTML, XML, text or spreadsheet (CSV)
// file.
enum class ExportFormat { Html, Xml, Text, Csv };

// The format by the file's extension (.htm/.html, .xml, .csv; anything else
// is text).
ExportFormat exportFormatOf(const QString& path);

// Writes every row of `model` with the given columns (in that order) to
// `path`, replacing the file only once all was written. False with a message
// when the file cannot be written.
bool ExportGrid(const QAbstractItemModel& model, const std::vector<int>& columns, ExportFormat format,
                const QString& path, QString* error = nullptr);

} // namespace kv::library
