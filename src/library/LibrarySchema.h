#pragma once

#include "library/engine/FieldDefs.h"

namespace kv::library {

// Names of the two databases and their tables.
inline constexpr const char* LibraryDatabaseName = "korvalune";
inline constexpr const char* PlaylistDatabaseName = "playlist";
inline constexpr const char* MasterTable = "master";
inline constexpr const char* SongsTable = "songs";
inline constexpr const char* PlaylistTable = "playlist";
inline constexpr const char* HistoryTable = "history";

// Version of the library layout below; kept with the tables' definitions.
inline constexpr int LibrarySchemaVersion = 1;

// Fields of "master", in order.
namespace master {
enum Field { index, image, organized, directory, album, artist, genre, mood, group, rating, discs, year, FieldCount };
}
// Fields of "songs" (the song record); "playlist" and "history" add `number`.
namespace songs {
enum Field {
    index, filename, album, artist, title, genre, group, mood, year, track, tracks, disc, discs, bitrate,
    samplerate, channelmode, duration, filesize, songrating, albumrating, tempo, volume, play, hasart,
    hascomment, hasweblinks, haslyrics, hasmemo, hasarchive, accessed, created, tag, FieldCount,
    number = FieldCount // playlist and history only
};
}

const db::TableDef& masterDef();
const db::TableDef& songsDef();
const db::TableDef& playlistDef();
const db::TableDef& historyDef();

// The four indexes of a fully indexed library, in the order they are added:
// master `index`, master `directory`, songs `index`, songs `filename`.
const db::IndexDef& masterIndexIndex();
const db::IndexDef& masterDirectoryIndex();
const db::IndexDef& songsIndexIndex();
const db::IndexDef& songsFilenameIndex();
const db::IndexDef& playlistNumberIndex();

// Filter that matches no song; "songs" stands filtered by it before any
// album was chosen.
inline constexpr const char* NoSongsFilter = "album='!'";
inline constexpr const char* IllegalAlbumIndexFilter = "index='#illegalalbumindex'";

} // namespace kv::library
