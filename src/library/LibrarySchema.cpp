/*
 * Builds the table and index definitions for "master", "songs", "playlist" and "history". Each is
 * a function-local static, built on its first call and returned by reference. "playlist" and
 * "history" start from a fresh copy of the songs field list and append an integer "number" field
 * at the end. Only "playlist" gets an index, on "number".
 */
#include "library/LibrarySchema.h"

namespace kv::library {

using db::FieldDef;
using db::FieldType;
using db::IndexDef;
using db::TableDef;

namespace {

// Shorthand FieldDef builders. Only str carries a size and can be required; the other builders
// give size 0 and never required.
FieldDef str(const char* name, int size, bool required = false) {
    return {QString::fromLatin1(name), FieldType::String, size, required};
}
FieldDef num(const char* name) {
    return {QString::fromLatin1(name), FieldType::Integer, 0, false};
}
FieldDef flag(const char* name) {
    return {QString::fromLatin1(name), FieldType::Boolean, 0, false};
}
FieldDef when(const char* name) {
    return {QString::fromLatin1(name), FieldType::DateTime, 0, false};
}

// Returns a new vector on each call, so the tables that append "number" change only their own
// copy. "index" is the only required field.
std::vector<FieldDef> songFields() {
    return {str("index", 8, true), str("filename", 260), str("album", 100), str("artist", 100), str("title", 100),
            str("genre", 50),      str("group", 50),     str("mood", 50),   str("year", 4),      str("track", 2),
            str("tracks", 2),      str("disc", 2),       str("discs", 2),   num("bitrate"),      num("samplerate"),
            num("channelmode"),    num("duration"),      num("filesize"),   num("songrating"),   num("albumrating"),
            num("tempo"),          num("volume"),        num("play"),       flag("hasart"),      flag("hascomment"),
            flag("hasweblinks"),   flag("haslyrics"),    flag("hasmemo"),   flag("hasarchive"),  when("accessed"),
            when("created"),       str("tag", 4)};
}

} // namespace

const IndexDef& masterIndexIndex() {
    // The album key is primary and unique in "master". The directory index is case-insensitive.
    static const IndexDef d{QStringLiteral("index"), {QStringLiteral("index")}, db::IndexPrimary | db::IndexUnique};
    return d;
}
const IndexDef& masterDirectoryIndex() {
    static const IndexDef d{QStringLiteral("directory"), {QStringLiteral("directory")}, db::IndexCaseInsensitive};
    return d;
}
const IndexDef& songsIndexIndex() {
    // Not unique, since many songs carry the same album key; albumHasSongs looks up "songs" by
    // that key.
    static const IndexDef d{QStringLiteral("index"), {QStringLiteral("index")}, 0};
    return d;
}
const IndexDef& songsFilenameIndex() {
    // The file name is primary, unique and case-insensitive in "songs".
    static const IndexDef d{QStringLiteral("filename"), {QStringLiteral("filename")},
                            db::IndexPrimary | db::IndexUnique | db::IndexCaseInsensitive | db::IndexExactText};
    return d;
}
const IndexDef& playlistNumberIndex() {
    static const IndexDef d{QStringLiteral("number"), {QStringLiteral("number")}, 0};
    return d;
}

const TableDef& masterDef() {
    // Unlike the songs field list, "master"'s "index" field is not marked required.
    static const TableDef d{QString::fromLatin1(MasterTable),
                            {str("index", 8), {QStringLiteral("image"), FieldType::Blob, 0, false}, flag("organized"),
                             str("directory", 260), str("album", 100), str("artist", 100), str("genre", 50),
                             str("mood", 50), str("group", 50), num("rating"), str("discs", 2), str("year", 4)},
                            {masterIndexIndex(), masterDirectoryIndex()}};
    return d;
}

const TableDef& songsDef() {
    static const TableDef d{QString::fromLatin1(SongsTable), songFields(), {songsIndexIndex(), songsFilenameIndex()}};
    return d;
}

const TableDef& playlistDef() {
    // The lambda runs once, on the first call, so "number" is appended a single time.
    static const TableDef d = [] {
        TableDef t{QString::fromLatin1(PlaylistTable), songFields(), {playlistNumberIndex()}};
        t.fields.push_back(num("number"));
        return t;
    }();
    return d;
}

const TableDef& historyDef() {
    static const TableDef d = [] {
        TableDef t{QString::fromLatin1(HistoryTable), songFields(), {}};
        t.fields.push_back(num("number"));
        return t;
    }();
    return d;
}

} // namespace kv::library
