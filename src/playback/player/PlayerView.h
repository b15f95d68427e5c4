#pragma once

#include <QString>

namespace kv::playback {

// The grids the player takes songs from.
enum class PlayerViewKind {
    Songs,      // library songs of the album and database views ("filename")
    Playlist,   // the playlist ("filename")
    History,    // the play history ("filename")
    FolderList, // the folder view's file list (column 1)
};

// One grid as the player sees it: its rows in display order and the focused
// row. The window's grids implement it over their models; the command line
// over a filtered song list; tests over plain lists.
class PlayerView {
public:
    virtual ~PlayerView() = default;
    virtual PlayerViewKind kind() const = 0;
    virtual int rowCount() = 0;
    // -1 when no row is focused.
    virtual int focusedRow() = 0;
    virtual void setFocusedRow(int row) {}
    // The song path of a row as stored ("filename", or column 1 of the
    // folder list).
    virtual QString rowFile(int row) = 0;

    // ---- songs view only
    // The album key of a row (field "index").
    virtual QString rowAlbumKey(int row) { return {}; }
    // The key of the album shown as current in the album grid.
    virtual QString currentAlbumKey() { return {}; }
    // Moves the album grid to the next album and loads its songs into this
    // view; false at the last album.
    virtual bool nextAlbum() { return false; }

    // Random picking over the "songs" table (not only the visible rows):
    // `beginRandomPick` remembers the table's position and filter and drops
    // an album-index filter; `endRandomPick` restores both.
    virtual void beginRandomPick() {}
    virtual void endRandomPick() {}
    virtual int randomRecordCount() { return 0; }
    // The album key and the song path of record `n` of the table.
    virtual bool randomRecord(int n, QString* albumKey, QString* file) { return false; }
    // The album is one of the albums listed in the album grid.
    virtual bool albumListed(const QString& albumKey) { return true; }
};

} // namespace kv::playback
