#pragma once

#include "library/engine/Table.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv::library {
class LibraryService;
}
namespace kv::tags {
class TKRVLTag;
}

namespace kv::playback {

class PlaylistPlayer;

// What the playlist tells the window: the first status panel, the totals
// label and that the rows changed. The tests and the command line keep the
// silent default.
class PlaylistUi {
public:
    virtual ~PlaylistUi() = default;
    virtual void setStatus(const QString& text) {}
    virtual void setTotals(const QString& text) {}
    virtual void rowsChanged() {}
};

// Songs for the playlist, as the grid that last had the focus gives them.
struct EnqueueRequest {
    QStringList paths;       // in the grid's order
    bool libraryPaths = false; // stored library paths: passed through the drive fix-up
    bool insert = false;     // Left Ctrl held: insert after the focused row
    bool playingOnly = false; // Right Ctrl held: add the playing song only
    int focusedRow = -1;     // position of the focused playlist row
};

struct RandomFillRequest {
    bool keepExisting = false;              // Ctrl held: add to the playlist instead of replacing it
    std::function<bool(const QString& albumKey)> albumListed; // the album grid lists the album; null: every album
    qint64 budgetMs = 17280;                // 2e-4 days
};

struct CopyResult {
    QStringList copied;  // destination paths
    QStringList failed;  // destination paths that could not be written
    bool stopped = false;
};

// The playlist: table "playlist" of the playlist database, ordered by its
// field "number" (1-based), with the commands the playlist tab, the mini
// player and the command line share. Every command that changes the table
// first makes it writable and shows "The playlist is already locked!" when
// another program holds the file.
class PlaylistService {
public:
    PlaylistService(library::LibraryService& lib, tags::TKRVLTag& tag);
    ~PlaylistService();
    PlaylistService(const PlaylistService&) = delete;
    PlaylistService& operator=(const PlaylistService&) = delete;

    void setUi(PlaylistUi* ui);
    void setPlayer(PlaylistPlayer* player);
    PlaylistPlayer& player() const { return *m_player; }

    db::Table& table();
    // Opens the playlist database when it is not open yet.
    bool ensureOpen();
    int count();
    // Rows by position, in playlist order.
    QString pathAt(int row);
    int numberAt(int row);
    QStringList paths();

    // Adds songs at the end, or after the focused row in insert mode (the
    // rows behind it move up by the number of songs added). Files that do
    // not exist or do not play are left out. Returns the number added, -1
    // when the playlist is locked.
    int Enqueue(const EnqueueRequest& request);
    // Up to 15 random songs of the library's albums that the album grid
    // lists, within the time budget; clears the playlist first (asking)
    // unless `keepExisting`.
    int RandomFill(const RandomFillRequest& request);
    // Asks "Clear all songs from playlist?" when there are rows. True when
    // the playlist was emptied.
    bool Clear(bool ask = true);
    // Deletes the selected rows (more than one) or else the focused row,
    // then numbers the rest 1 … n. Returns the row to focus, -1 when none.
    int Delete(const QList<int>& selectedRows, int focusedRow);
    // Swaps the focused row with its neighbour; returns its new position
    // (unchanged at the ends), -1 when nothing could be done.
    int MoveUp(int focusedRow);
    int MoveDown(int focusedRow);

    // The totals label: the summed duration ("m:ss" or "h:mm:ss"), two
    // spaces, the summed size in whole MiB and "Mb". With `renumber` every
    // row gets its 1-based position as number.
    QString UpdateTotals(bool renumber);
    static QString TotalsText(qint64 durationMs, qint64 bytes);
    QString totals() const { return m_totals; }
    // Whether the last command was refused because the playlist is locked.
    bool refused() const { return m_refused; }
    // Why the last command could not write the playlist (it was shown as a
    // message); empty when it wrote all it had to.
    QString lastError() const { return m_error; }

    // Loads a playlist file after clearing the playlist (asking); returns
    // the number of songs added, -1 when locked or unreadable.
    int LoadM3u(const QString& file);
    // Writes the playlist's paths to the file (extension made ".m3u").
    // False with `error` when nothing could be written.
    bool SaveM3u(const QString& chosen, QString* error = nullptr);

    // Copies files under their own names into `folder`, overwriting, and
    // reports "Error copying file: <destination>!" for each failure.
    CopyResult CopyFiles(const QStringList& paths, const QString& folder);

    // The volume root of a path (tests substitute their own).
    std::function<QString(const QString&)> rootOf;

private:
    bool writable();
    // Reads the file's tags and appends its row with `number`; false when
    // the tag record has no file.
    bool addSong(const QString& path, int number);
    // Sets field "number" of rows given by row id, in one transaction.
    bool setNumbers(const std::vector<std::pair<qint64, int>>& numbers);
    QList<qint64> rowIds();
    int positionOf(qint64 rowId);
    int moveBy(int focusedRow, int step);
    void status(const QString& text);
    void changed();
    // Notes and shows the first write failure of a command.
    void failWrite(const QString& detail);

    library::LibraryService& m_lib;
    tags::TKRVLTag& m_tag;
    QString m_error;
    PlaylistUi m_silentUi;
    PlaylistUi* m_ui = &m_silentUi;
    PlaylistPlayer* m_defaultPlayer;
    PlaylistPlayer* m_player;
    QString m_totals = QStringLiteral("0:00 0Mb");
    bool m_refused = false;
};

} // namespace kv::playback
