#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kvtest {

// Folder of committed fixtures, with a trailing '/'.
QString fixturesDir();
// Folder of the built executables, with a trailing '/'.
QString binDir();

QByteArray readAll(const QString& path);
bool writeAll(const QString& path, const QByteArray& data);

// Copies a fixture into `dir` and returns the copy's path (tests never write
// to a committed fixture).
QString copyFixture(const QTemporaryDir& dir, const QString& name);

} // namespace kvtest
