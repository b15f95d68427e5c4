#pragma once

#include <QString>

namespace kv::platform {

// The program's own name: the base of its settings, library, playlist and log
// file names. Both executables (desktop and command line) share it, so they
// share one data folder and one settings file.
QString programName();

// Folder of the running executable, with a trailing '/'.
QString executableFolder();

// Test runs: the folder taken for the executable's (empty: the real one),
// so that nothing a build folder holds reaches a test.
void setExecutableFolderForTests(const QString& folder);

// The data folder: the per-user data folder below, unless the executable's
// folder is a portable install, one that already holds the settings file
// ("korvalune.ini") and where a file can be created, written and deleted
// ("korvalune.tmp"). A build or system folder is never chosen on its own: a
// library or playlist file left there does not make it the data folder.
// Always with a trailing '/'. The test runs on each call. `exeFolder`
// defaults to the executable's folder.
QString dataFolder(const QString& exeFolder = {});

// The per-user data folder for the program, $XDG_DATA_HOME/korvalune
// (~/.local/share/korvalune when the variable is unset or not an absolute
// path), created on demand, with a trailing '/'.
QString userDataFolder();

// The folder with a trailing separator.
QString withSlash(const QString& folder);

// The executable's folder with every '\', '/', ':' and blank removed.
// "C:\Program Files\Korvalune\" gives "CProgramFilesKorvalune".
QString InstanceName(const QString& folder);

} // namespace kv::platform
