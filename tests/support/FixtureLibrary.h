#pragma once

// A library imported from tagged copies of the audio fixtures, in a data
// folder that the main window (or a service) then opens.

#include "app/AppContext.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kv {
class Settings;
}

namespace kvtest {

// One song: a copy of `fixture` at <music>/<folder>/<file> with these tags.
// A null field takes the default of LibraryOptions (genre, year and comment
// left as the fixture has them when both are null).
struct LibraryTrack {
    const char* folder;
    const char* file;
    const char* artist;
    const char* album;
    const char* title;
    const char* track;
    const char* fixture = nullptr; // under tests/fixtures
    const char* genre = nullptr;
    const char* year = nullptr;
    const char* comment = nullptr;
};

struct LibraryOptions {
    const char* fixture = "audio/tone.mp3";
    const char* genre = nullptr;
    const char* year = nullptr;
    const char* comment = nullptr;
    // Answers the questions asked while the library is built; without one
    // every question is answered No.
    kv::AppHost* host = nullptr;
    // Changes the data folder's settings before the import.
    std::function<void(kv::Settings&)> settings;
};

struct FixtureLibrary {
    bool ok = false;
    QString error;      // what went wrong when not ok
    QString music;      // the folder the songs were put in
    QStringList paths;  // each track's file, in table order
};

// Copies and tags the tracks below <dataFolder>/music and imports that folder
// into <dataFolder>/korvalune.edb, the library a main window over that data
// folder opens. The settings file <dataFolder>/korvalune.ini is used as it is
// (a test may write it first). The host, settings and main state are taken
// back afterwards; ok only when every track was imported.
FixtureLibrary buildFixtureLibrary(const QString& dataFolder, const std::vector<LibraryTrack>& tracks,
                                   const LibraryOptions& options = {});

} // namespace kvtest
