#pragma once

#include "library/LibraryService.h"
#include "library/views/RecentFilters.h"
#include "library/views/TableModels.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kv::library {

// Quick filters of the database view's navigation bar.
enum class QuickFilter { AllSongs, Artist, Genre, AlbumName, AlbumIndex };

// The letter bar over the album list.
enum class LetterBarMode { Filter, Search };

// A value matches the quick-search text when it equals "*" + text + "*"
// with "*" standing for any run of characters (a "*" typed by the user too),
// compared without regard to case.
bool quickSearchMatches(const QString& text, const QString& value);

// The sort rule of the grids: the chosen column toggles between descending
// and ascending (a column that is not descending becomes descending);
// without Shift every other column loses its sort, with Shift the others
// stay.
void toggleSort(std::vector<db::Table::SortField>& order, const QString& field, bool shift);

// One row of the filter builder: field, operator and value; rows after the
// first are joined to the ones before by AND or OR.
struct FilterCondition {
    QString field;
    QString op; // =, <>, <, >, <=, >=, "like", "contains", "begins with"
    QString value;
    bool orWithPrevious = false;
};
// The filter expression of the builder's rows ("" when there is none); rows
// without a value are left out. The value is quoted with any double quote
// doubled.
QString buildFilterExpression(const std::vector<FilterCondition>& rows);
// The operators the builder offers.
QStringList filterOperators();

// The album, database and folder views over the open library: which table
// and filter each view and command uses, the searches, the sort orders, the
// recent filters and the status texts. No widgets: the window's grids show
// the models and tell this object what the user chose.
class LibraryViews : public QObject {
    Q_OBJECT
public:
    explicit LibraryViews(LibraryService& library, QObject* parent = nullptr);
    ~LibraryViews() override;

    LibraryService& library() { return m_lib; }
    TableModel& albumModel() { return *m_albums; }
    TableModel& songModel() { return *m_songs; }
    TableModel& historyModel() { return *m_history; }
    RecentFilters& recentFilters() { return m_recent; }

    // ---- library open / close
    // After "master" opened: the models read their rows, the songs of the
    // current album are loaded.
    void LibraryOpened();
    // Before the library closes: the grids let go of their rows.
    void LibraryClosing();
    void ReloadAll();

    // ---- the current album
    // The album list's focused row became `row` (mouse down, key up).
    void ChooseAlbum(int row);
    // Loads the songs of the current album (album and database views only;
    // not while the library is loading). With `reloadFinishing` the songs
    // are loaded even when the current song belongs to the album.
    void FetchAlbumSongs(bool reloadFinishing = false);
    // The album key last shown (kept across view changes).
    QString lastAlbumKey() const { return m_lastAlbumKey; }
    void setLastAlbumKey(const QString& key) { m_lastAlbumKey = key; }
    int currentAlbumRow();
    int currentSongRow();
    QString currentAlbumKey();

    // ---- views
    // Entering the album view (1) or the database view (2) from `fromView`.
    // `folderAlbumKey`: coming from the folder view, the album key of the
    // first audio file it listed (empty when none).
    void EnterLibraryView(int view, int fromView, const QString& folderAlbumKey = {});
    // Entering the folder view: the current song's album key is remembered.
    void EnterFolderView();

    // ---- filters
    // A quick filter from the current "master" row; "Show all songs" removes
    // the filter.
    bool ApplyQuickFilter(QuickFilter which);
    // "Apply filter to library": the expression becomes the "songs" filter
    // and is added to the recent list. A filter the engine rejects keeps the
    // previous rows; false with the message in `error`.
    bool ApplyFilter(const QString& expression, QString* error = nullptr);
    QString songsFilter() const;

    // ---- letter bar
    LetterBarMode letterMode() const { return m_letterMode; }
    // The mode button: returns the new mode.
    LetterBarMode ToggleLetterMode();
    // A letter button ("A" … "Z", "#", "All"; in search mode also " " and
    // "Reset"). Returns the album row that is current afterwards.
    int LetterClicked(const QString& button);
    // The album field the letter bar works on: the first sorted column that
    // is artist, album, genre, group or mood; album when none is.
    QString letterKeyField() const;
    QString albumListFilter() const;
    void ClearLetterFilter();

    // ---- sorting
    // "Sort albums on" / "Sort songs on" entries.
    static QStringList albumSortEntries();
    static QStringList songSortEntries();
    void SortAlbumsOn(const QString& entry, bool shift);
    void SortSongsOn(const QString& entry, bool shift);
    // The entries whose columns are sorted (checked in the menus).
    QStringList sortedAlbumEntries() const;
    QStringList sortedSongEntries() const;
    const std::vector<db::Table::SortField>& albumSort() const { return m_albumSortNames; }
    const std::vector<db::Table::SortField>& songSort() const { return m_songSortNames; }

    // ---- quick search
    // The first album row after `fromRow` (display order, no wrapping) whose
    // album, artist, genre, mood or group matches; -1 when none does.
    int SearchAlbums(const QString& text, int fromRow);
    // The same over the song grid: album, artist, title, genre, mood, group.
    int SearchSongs(const QString& text, int fromRow);

    // ---- locating a playlist or history entry (song record) in the library
    // Positions "master" and "songs" on the entry; false after "No matching
    // album or song was found!".
    bool LocateSong(const QVariantList& entry, bool fromHistory);

    // ---- status panels
    // Panels 1 to 3 of the album and database views.
    void RefreshStatus(int selectedSongs, bool albumListFocused);

signals:
    // The album rows changed (filter, order, library).
    void albumsReloaded();
    // The song rows changed.
    void songsReloaded();
    // "master" or "songs" moved to another row.
    void currentAlbumChanged(int row);
    void currentSongChanged(int row);
    void recentFiltersChanged();
    void statusChanged(int panel, const QString& text);

private:
    void status(int panel, const QString& text);
    void reloadAlbums();
    void reloadSongs();
    bool setMasterFilter(const QString& expression);
    void applyAlbumSort();
    void applySongSort();
    static QString albumFieldOfEntry(const QString& entry);
    static QString songFieldOfEntry(const QString& entry);
    int searchRows(TableModel& model, const std::vector<int>& fields, const QString& text, int fromRow);

    LibraryService& m_lib;
    std::unique_ptr<TableModel> m_albums;
    std::unique_ptr<TableModel> m_songs;
    std::unique_ptr<TableModel> m_history;
    RecentFilters m_recent;
    QString m_lastAlbumKey;
    LetterBarMode m_letterMode = LetterBarMode::Filter;
    QString m_letterFilter;
    // Sort orders by menu entry (the entry's name in `field`).
    std::vector<db::Table::SortField> m_albumSortNames;
    std::vector<db::Table::SortField> m_songSortNames;
};

} // namespace kv::library
