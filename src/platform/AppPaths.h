#pragma once

#include <QString>

namespace kv::platform {

// The program's own name: the base of its settings, library, playlist and log
// file names. Both executables (desktop and command line) share it, so they
// share one data folder and one settings file.
QString programName();

// Folder of the running executable, with a trailing '/'.
QString executableFolder();

// Data folder test: the executable's folder when a file can be created,
// written and deleted there ("korvalune.tmp"); otherwise the per-user
// application-data folder. Always with a trailing '/'. The test runs on each
// call. `exeFolder` defaults to the executable's folder.
QString dataFolder(const QString& exeFolder = {});

// The per-user application-data folder for the program (created on demand),
// with a trailing '/'.
QString userDataFolder();

// The folder with a trailing separator.
QString withSlash(const QString& folder);

// The executable's folder with every '\', '/', ':' and blank removed.
// "C:\Program Files\Korvalune\" gives "CProgramFilesKorvalune".
QString InstanceName(const QString& folder);

} // namespace kv::platform
