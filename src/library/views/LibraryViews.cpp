/*
 * Turns the user's choices in the album, database and folder views into actions on the library's
 * "master" (album) and "songs" tables: filters, record positions and sort orders, plus reloads of
 * the three table models the grids show. Most commands follow one order: change a table's filter
 * or position, reload the model so the grid sees the new rows, then emit a signal with the current
 * row so the window can follow. The current view and the loading flag live in the shared main
 * state. The last album key is carried between views so that entering a view lands on the album
 * seen before. Quick search, the filter builder and the sort toggle are free functions that touch
 * no table.
 */
#include "library/views/LibraryViews.h"

#include "app/AppContext.h"
#include "library/LibrarySchema.h"
#include "library/engine/FilterExpression.h"
#include "platform/PathIdentity.h"

#include <QRegularExpression>

#include <algorithm>

namespace kv::library {

namespace {

// Key field that ties a song row to its album row; it is compared between the two tables and used
// to find albums and filter songs.
const QString kIndex = QStringLiteral("index");

// The "#illegalalbumindex" filter of each quick filter.
QString illegalFilter(const QString& field) {
    // Example: field "artist" gives artist='#illegalalbumindex'. It is used when there is no
    // current album to filter on.
    return field + QStringLiteral("='#illegalalbumindex'");
}

// Glob match with "*" only; both texts already upper-cased.
bool globMatch(QStringView pattern, QStringView value) {
    // Backtracking matcher: `star` is the last "*" seen in the pattern and `mark` the value
    // position it was tried from. On a mismatch the star takes one more character and matching
    // resumes right after it. Example: "*AB*" against "XAB": the star first takes nothing and X
    // fails against A, so the star takes X. A and B then match, and the trailing star is skipped
    // at the end.
    qsizetype p = 0, v = 0, star = -1, mark = 0;
    while (v < value.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = v;
        } else if (p < pattern.size() && pattern[p] == value[v]) {
            ++p;
            ++v;
        } else if (star >= 0) {
            p = star + 1;
            v = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over once the value is used up match an empty run; any other pattern character
    // left over means no match.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool quickSearchMatches(const QString& text, const QString& value) {
    // The text is wrapped in stars, so it may sit anywhere in the value, and both sides are
    // upper-cased so case is ignored. An empty text gives "**", which matches every value.
    const QString pattern = (QStringLiteral("*") + text + QStringLiteral("*")).toUpper();
    return globMatch(pattern, value.toUpper());
}

void toggleSort(std::vector<db::Table::SortField>& order, const QString& field, bool shift) {
    // The field is looked up ignoring case, so "artist" and "Artist" are the same entry.
    auto it = std::find_if(order.begin(), order.end(),
                           [&](const db::Table::SortField& f) { return f.field.compare(field, Qt::CaseInsensitive) == 0; });
    // Example: three clicks on Artist give descending, then ascending, then descending again.
    const bool descending = it == order.end() || !it->descending;
    // Without Shift the list is replaced by this one field, which keeps the toggled direction.
    if (!shift) {
        order.clear();
        order.push_back({field, descending});
        return;
    }
    // With Shift a new field goes to the end, behind the fields already sorted on. A field already
    // present keeps its place and only flips.
    if (it == order.end())
        order.push_back({field, descending});
    else
        it->descending = descending;
}

QStringList filterOperators() {
    return {QStringLiteral("="),  QStringLiteral("<>"),       QStringLiteral("<"),
            QStringLiteral(">"),  QStringLiteral("<="),       QStringLiteral(">="),
            QStringLiteral("contains"), QStringLiteral("begins with"), QStringLiteral("like")};
}

// Rows are joined left to right with no parentheses. Example: {artist, "contains", a"b} gives
// artist LIKE "%a""b%". A following {year, ">=", 2000} with orWithPrevious then adds OR
// year>="2000".
QString buildFilterExpression(const std::vector<FilterCondition>& rows) {
    QString out;
    for (const FilterCondition& r : rows) {
        // The field is trimmed but the value is not, so spaces typed in the value stay part of the
        // comparison.
        const QString field = r.field.trimmed();
        // A row without a value is one still being filled in.
        if (field.isEmpty() || r.value.isEmpty())
            continue;
        // Operator names are matched trimmed and lower-cased; the symbol operators pass through
        // unchanged.
        QString op = r.op.trimmed().toLower();
        QString value = r.value;
        if (op == u"contains") {
            op = QStringLiteral("LIKE");
            value = u'%' + value + u'%';
        } else if (op == u"begins with") {
            op = QStringLiteral("LIKE");
            value = value + u'%';
        } else if (op == u"like") {
            op = QStringLiteral("LIKE");
        } else if (op.isEmpty()) {
            op = QStringLiteral("=");
        }
        // Doubling quotes keeps a quote in the value from ending the quoted string.
        value.replace(u'"', QStringLiteral("\"\""));
        // Only LIKE gets spaces around it; symbol operators are written tight against field and
        // value.
        const QString term = field + (op == u"LIKE" ? QStringLiteral(" LIKE ") : op) + u'"' + value + u'"';
        // The joiner goes before its row, so the first kept row's orWithPrevious has no effect and
        // skipped rows add no joiner.
        if (!out.isEmpty())
            out += r.orWithPrevious ? QStringLiteral(" OR ") : QStringLiteral(" AND ");
        out += term;
    }
    return out;
}

// The three models read the service's master, songs and history tables, and all start with the
// display options stored in the settings.
LibraryViews::LibraryViews(LibraryService& library, QObject* parent)
    : QObject(parent),
      m_lib(library),
      m_albums(std::make_unique<TableModel>(library.master(), albumColumns())),
      m_songs(std::make_unique<TableModel>(library.songs(), songColumns())),
      m_history(std::make_unique<TableModel>(library.history(), playlistColumns())) {
    const DisplayOptions o = DisplayOptions::fromSettings();
    m_albums->setDisplayOptions(o);
    m_songs->setDisplayOptions(o);
    m_history->setDisplayOptions(o);
}

LibraryViews::~LibraryViews() = default;

void LibraryViews::status(int panel, const QString& text) {
    emit statusChanged(panel, text);
}

void LibraryViews::reloadAlbums() {
    m_albums->reload();
    emit albumsReloaded();
}

void LibraryViews::reloadSongs() {
    m_songs->reload();
    emit songsReloaded();
}

void LibraryViews::ReloadAll() {
    // Settings are read again, but the songs grid's current directoryShown is kept, so a full
    // reload does not undo that choice.
    const DisplayOptions o = [&] {
        DisplayOptions d = DisplayOptions::fromSettings();
        d.directoryShown = m_songs->displayOptions().directoryShown;
        return d;
    }();
    m_albums->setDisplayOptions(o);
    m_songs->setDisplayOptions(o);
    m_history->setDisplayOptions(o);
    // Options are set before the reloads so the rows are read with them.
    reloadAlbums();
    reloadSongs();
    m_history->reload();
}

void LibraryViews::LibraryOpened() {
    // A letter filter of the previous library does not carry over.
    if (m_lib.master().isOpen() && (m_lib.master().filtered() || !m_letterFilter.isEmpty())) {
        // The current album's key is taken before the filter goes, so the same album can be found
        // again in the unfiltered list.
        const QString key = currentAlbumKey();
        setMasterFilter(QString());
        if (!key.isEmpty())
            m_lib.findAlbum(kIndex, key);
    }
    m_letterFilter.clear();
    // Sort orders reach the tables before the reload, so the first read is already sorted.
    // FetchAlbumSongs(true) then loads songs even when the current song already belongs to the
    // current album.
    applyAlbumSort();
    applySongSort();
    reloadAlbums();
    FetchAlbumSongs(true);
    m_history->reload();
    // Emitted last, after every model has reloaded.
    emit currentAlbumChanged(currentAlbumRow());
}

void LibraryViews::LibraryClosing() {
    // The next library opens without this one's letter filter.
    if (!m_letterFilter.isEmpty() || m_lib.master().filtered()) {
        // The filter is dropped directly on the table, with no album reload in between; both
        // models reload once below.
        m_lib.master().setFilter(QString());
        m_lib.master().setFiltered(false);
        m_letterFilter.clear();
    }
    m_albums->reload();
    m_songs->reload();
}

int LibraryViews::currentAlbumRow() {
    // -1 when the table is closed, otherwise the table's record number.
    return m_lib.master().isOpen() ? m_lib.master().recNo() : -1;
}

int LibraryViews::currentSongRow() {
    return m_lib.songs().isOpen() ? m_lib.songs().recNo() : -1;
}

QString LibraryViews::currentAlbumKey() {
    db::Table& master = m_lib.master();
    // Empty when the table is closed or has no rows; callers treat that as "no album".
    return master.isOpen() && !master.isEmpty() ? master.text(kIndex) : QString();
}

QString LibraryViews::songsFilter() const {
    // A filter text kept while filtering is off reads as empty.
    return m_lib.songs().filtered() ? m_lib.songs().filter() : QString();
}

// ---------------------------------------------------------------- albums

void LibraryViews::ChooseAlbum(int row) {
    db::Table& master = m_lib.master();
    // A negative row or a closed table is ignored. The table moves only when the row differs, but
    // songs are fetched either way.
    if (!master.isOpen() || row < 0)
        return;
    if (row != master.recNo())
        master.moveTo(row);
    FetchAlbumSongs();
}

void LibraryViews::FetchAlbumSongs(bool reloadFinishing) {
    MainState& ms = mainState();
    // While loading, and in view 3 (which EnterFolderView sets), nothing is fetched and no signal
    // is emitted.
    if (ms.FLoading || ms.FCurrentView == 3)
        return;
    db::Table& master = m_lib.master();
    db::Table& songs = m_lib.songs();
    // Albums count only when the table has rows and the model shows some; otherwise branch 3 runs.
    const bool haveAlbums = master.isOpen() && !master.isEmpty() && m_albums->rowCount() > 0;
    if (haveAlbums) {
        // 1. Nothing to do when the current song already belongs to the album.
        if (!reloadFinishing && songs.isOpen() && songs.filtered() && !songs.isEmpty() &&
            songs.text(kIndex) == master.text(kIndex))
            return;
        // 2.
        m_lib.showAlbumSongs();
        // Remembered so the next view change returns to this album.
        m_lastAlbumKey = master.text(kIndex);
        m_lib.updateVirtualDrive();
        reloadSongs();
    } else {
        // 3.
        if (!songs.isOpen())
            songs.open();
        // Without albums the songs table is opened if needed and given the IllegalAlbumIndexFilter
        // instead of an album key, and the status panels are reset to zero.
        songs.setFiltered(true);
        songs.setFilter(QString::fromLatin1(IllegalAlbumIndexFilter));
        reloadSongs();
        status(0, QStringLiteral("Ready..."));
        status(1, QStringLiteral("albums: 0"));
        status(2, QStringLiteral("songs: 0"));
    }
    // Emitted after either fetching branch, but not after the early returns above.
    emit currentSongChanged(currentSongRow());
}

// ---------------------------------------------------------------- views

void LibraryViews::EnterLibraryView(int view, int fromView, const QString& folderAlbumKey) {
    MainState& ms = mainState();
    db::Table& master = m_lib.master();
    // While FLoading is set, FetchAlbumSongs returns at once and RefreshStatus reports one
    // selected song; step 4 clears it.
    ms.FLoading = true;
    // 1. Coming from the other album view or the folder view, the letter
    //    filter of both album lists goes.
    if (fromView != view && (fromView == 1 || fromView == 2 || fromView == 3))
        ClearLetterFilter();
    // 2. The album to show.
    QString key;
    // Precedence: the folder view's album, then the last album shown, then the current row.
    // Example: coming from view 3 with an empty folderAlbumKey falls back to m_lastAlbumKey, which
    // EnterFolderView set from the current song.
    if (fromView == 3 && !folderAlbumKey.isEmpty())
        key = folderAlbumKey;
    else if (!m_lastAlbumKey.isEmpty())
        key = m_lastAlbumKey;
    else
        key = currentAlbumKey();
    // 3.
    db::Table& songs = m_lib.songs();
    // The songs filter is set before master moves. With no key, the illegal-index filter is used.
    if (songs.isOpen() || songs.open()) {
        songs.setFiltered(true);
        songs.setFilter(key.isEmpty() ? QString::fromLatin1(IllegalAlbumIndexFilter) : db::filterEquals(kIndex, key));
    }
    // From the folder view the songs table is refreshed. Master then goes to the key's album, or
    // to its first row when the key is empty or the album is not found.
    if (fromView == 3 && master.isOpen() && !master.isEmpty()) {
        songs.refresh();
        if (key.isEmpty() || !m_lib.findAlbum(kIndex, key))
            master.first();
    } else if (master.isOpen() && !key.isEmpty() && currentAlbumKey() != key) {
        // From the album views, master moves only when it is not already on the key's album.
        m_lib.findAlbum(kIndex, key);
    }
    // 4.
    ms.FCurrentView = view;
    // The view is stored before loading ends, so later FetchAlbumSongs calls are no longer stopped
    // by view 3.
    ms.FLoading = false;
    reloadAlbums();
    // 6. With songs to show, the quick filter "current album index".
    if (songs.isOpen() && !songs.isEmpty())
        ApplyQuickFilter(QuickFilter::AlbumIndex);
    else
        reloadSongs();
    // Read back from master rather than taken from `key`, so it names the album actually current
    // even when the search above failed.
    m_lastAlbumKey = currentAlbumKey();
    emit currentAlbumChanged(currentAlbumRow());
    emit currentSongChanged(currentSongRow());
}

void LibraryViews::EnterFolderView() {
    db::Table& songs = m_lib.songs();
    if (songs.isOpen() && !songs.isEmpty()) {
        // Only a non-empty key replaces the remembered one, so an empty song list keeps the
        // previous album.
        const QString key = songs.text(kIndex);
        if (!key.isEmpty())
            m_lastAlbumKey = key;
    }
    // View 3 makes FetchAlbumSongs return at once until a library view is entered again.
    mainState().FCurrentView = 3;
}

// ---------------------------------------------------------------- filters

bool LibraryViews::ApplyQuickFilter(QuickFilter which) {
    db::Table& master = m_lib.master();
    db::Table& songs = m_lib.songs();
    // False only when the songs table cannot be opened here, or when the engine rejects the filter
    // below.
    if (!songs.isOpen() && !songs.open())
        return false;
    // A bookmark of the current song is taken, so that song becomes current again if it survives
    // the new filter.
    const db::Table::Bookmark keep = songs.bookmark();
    bool ok = true;
    if (which == QuickFilter::AllSongs) {
        m_lib.setSongsFilter(QString());
    } else {
        QString field;
        switch (which) {
        case QuickFilter::Artist: field = QStringLiteral("artist"); break;
        case QuickFilter::Genre: field = QStringLiteral("genre"); break;
        case QuickFilter::AlbumName: field = QStringLiteral("album"); break;
        // AlbumIndex, and any other value, filters on the album key.
        default: field = kIndex; break;
        }
        songs.setFiltered(true);
        if (!master.isOpen() || master.isEmpty() || master.recNo() < 0) {
            // With no current album, the table is closed, given the illegal-index filter on this
            // field and reopened, instead of going through setSongsFilter.
            songs.close();
            songs.setFilter(illegalFilter(field));
            songs.open();
        } else {
            QString error;
            // Filters on the current album's value of the same field; the engine's message is not
            // passed on, only the result.
            ok = m_lib.setSongsFilter(db::filterEquals(field, master.text(field)), &error);
        }
    }
    reloadSongs();
    // The first row is made current first, so it stays current when the bookmark is gone or
    // invalid.
    songs.first();
    if (keep && songs.bookmarkValid(keep))
        songs.gotoBookmark(keep);
    m_lib.updateVirtualDrive();
    if (which == QuickFilter::AllSongs)
        m_recent.add(QString()); // the empty filter is never listed
    emit currentSongChanged(currentSongRow());
    return ok;
}

bool LibraryViews::ApplyFilter(const QString& expression, QString* error) {
    db::Table& songs = m_lib.songs();
    // The message is given only when the caller passed an `error` pointer.
    if (!songs.isOpen() && !songs.open()) {
        if (error)
            *error = QStringLiteral("No library is open!");
        return false;
    }
    QString e;
    if (!m_lib.setSongsFilter(expression, &e)) {
        // The previous rows stay; the message goes to the status bar.
        if (error)
            *error = e;
        return false;
    }
    reloadSongs();
    songs.first();
    m_lib.updateVirtualDrive();
    // The filter read back from the table, not the typed text, goes to the recent list. The signal
    // fires only when the list changed.
    if (m_recent.add(songsFilter()))
        emit recentFiltersChanged();
    emit currentSongChanged(currentSongRow());
    return true;
}

// ---------------------------------------------------------------- letter bar

QString LibraryViews::letterKeyField() const {
    // The first sort entry that is a text key wins. Example: sorting by Rating then Genre gives
    // "genre"; Folder and Year never count.
    static const QStringList keyFields = {QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Genre"),
                                          QStringLiteral("Group"), QStringLiteral("Mood")};
    for (const db::Table::SortField& f : m_albumSortNames)
        if (keyFields.contains(f.field, Qt::CaseInsensitive))
            return f.field.toLower();
    return QStringLiteral("album");
}

QString LibraryViews::albumListFilter() const {
    return m_letterFilter;
}

bool LibraryViews::setMasterFilter(const QString& expression) {
    db::Table& master = m_lib.master();
    // An empty expression turns filtering off, forgets the letter filter and always succeeds.
    if (expression.isEmpty()) {
        master.setFilter(QString());
        master.setFiltered(false);
        m_letterFilter.clear();
        return true;
    }
    QString error;
    // A rejected expression leaves filtering and m_letterFilter as they were and shows the
    // lower-cased message in panel 0.
    if (!master.setFilter(expression, &error)) {
        status(0, error.toLower());
        return false;
    }
    // Filtering is turned on only after the engine accepted the expression.
    master.setFiltered(true);
    m_letterFilter = expression;
    return true;
}

void LibraryViews::ClearLetterFilter() {
    // Nothing to clear means no album reload.
    if (m_letterFilter.isEmpty() && !m_lib.master().filtered())
        return;
    setMasterFilter(QString());
    reloadAlbums();
}

LetterBarMode LibraryViews::ToggleLetterMode() {
    if (m_letterMode == LetterBarMode::Filter) {
        // Leaving filter mode first clears any letter filter through the "All" button, so search
        // mode works over every album.
        if (!m_letterFilter.isEmpty() || m_lib.master().filtered())
            LetterClicked(QStringLiteral("All"));
        m_letterMode = LetterBarMode::Search;
    } else {
        m_letterMode = LetterBarMode::Filter;
    }
    return m_letterMode;
}

int LibraryViews::LetterClicked(const QString& button) {
    db::Table& master = m_lib.master();
    // With a closed album table, nothing is fetched or emitted.
    if (!master.isOpen())
        return -1;
    // The field follows the album sort, so the letters act on the column the list is ordered by.
    const QString field = letterKeyField();
    if (m_letterMode == LetterBarMode::Filter) {
        if (button == u"All") {
            setMasterFilter(QString());
        } else if (button == u"#") {
            // Plain comparisons: "%" is an ordinary character here.
            setMasterFilter(field + QStringLiteral("<\"a%\" OR ") + field + QStringLiteral(">\"Z%\""));
        } else if (!button.isEmpty()) {
            // Only the first character counts. Example: "B" on artist gives artist LIKE "B%".
            QString letter = button.left(1);
            letter.replace(u'"', QStringLiteral("\"\""));
            setMasterFilter(field + QStringLiteral(" LIKE \"") + letter + QStringLiteral("%\""));
        }
        reloadAlbums();
        // After a new filter the table can have rows but no current one; the first row is then
        // made current.
        if (!master.isEmpty() && master.recNo() < 0)
            master.first();
    } else {
        // Search mode sets no filter; "Reset" and an empty button go to the first album.
        if (button == u"Reset" || button.isEmpty()) {
            master.first();
        } else {
            // The model's rows are scanned in display order for the first value that starts with
            // the button text, ignoring case. That row number is passed to moveTo, and no match
            // leaves the table where it was.
            const int fi = master.fieldIndex(field);
            const int rows = m_albums->rowCount();
            for (int r = 0; r < rows; ++r) {
                const QString v = m_albums->value(r, fi).toString();
                if (v.startsWith(button, Qt::CaseInsensitive)) {
                    master.moveTo(r);
                    break;
                }
            }
        }
    }
    // The songs of the album now current are fetched in both modes.
    FetchAlbumSongs();
    emit currentAlbumChanged(currentAlbumRow());
    return currentAlbumRow();
}

// ---------------------------------------------------------------- sorting

QStringList LibraryViews::albumSortEntries() {
    return {QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Genre"), QStringLiteral("Group"),
            QStringLiteral("Rating"), QStringLiteral("Folder"), QStringLiteral("Mood"),  QStringLiteral("Year")};
}

QStringList LibraryViews::songSortEntries() {
    return {QStringLiteral("Filename"),   QStringLiteral("Directory"), QStringLiteral("Artist"),
            QStringLiteral("Album"),      QStringLiteral("Track"),     QStringLiteral("Tracks"),
            QStringLiteral("Disc"),       QStringLiteral("Discs"),     QStringLiteral("Title"),
            QStringLiteral("Genre"),      QStringLiteral("Year"),      QStringLiteral("Group"),
            QStringLiteral("Mood"),       QStringLiteral("Bitrate"),   QStringLiteral("Volume"),
            QStringLiteral("Duration"),   QStringLiteral("Samplerate"), QStringLiteral("Channelmode"),
            QStringLiteral("Album rating"), QStringLiteral("Rating")};
}

QString LibraryViews::albumFieldOfEntry(const QString& entry) {
    // Folder sorts albums on their directory field; every other entry uses its lower-cased name.
    if (entry.compare(u"Folder", Qt::CaseInsensitive) == 0)
        return QStringLiteral("directory");
    return entry.toLower();
}

QString LibraryViews::songFieldOfEntry(const QString& entry) {
    // Directory sorts songs on filename, Rating on songrating and Album rating on albumrating;
    // other entries use their lower-cased name.
    const QString e = entry.toLower();
    if (e == u"directory")
        return QStringLiteral("filename");
    if (e == u"rating")
        return QStringLiteral("songrating");
    if (e == u"album rating")
        return QStringLiteral("albumrating");
    return e;
}

void LibraryViews::applyAlbumSort() {
    std::vector<db::Table::SortField> order;
    // The names list keeps menu entries for the menus' check marks; the table gets field names.
    for (const auto& f : m_albumSortNames)
        order.push_back({albumFieldOfEntry(f.field), f.descending});
    m_lib.master().setSortOrder(order);
}

void LibraryViews::applySongSort() {
    std::vector<db::Table::SortField> order;
    for (const auto& f : m_songSortNames)
        order.push_back({songFieldOfEntry(f.field), f.descending});
    m_lib.songs().setSortOrder(order);
}

void LibraryViews::SortAlbumsOn(const QString& entry, bool shift) {
    // Entries are matched exactly, case included, against the menu list; an unknown entry changes
    // nothing.
    if (!albumSortEntries().contains(entry))
        return;
    // Order: toggle the names, hand the fields to the table, reload the grid, then report the
    // current row.
    toggleSort(m_albumSortNames, entry, shift);
    applyAlbumSort();
    reloadAlbums();
    emit currentAlbumChanged(currentAlbumRow());
}

void LibraryViews::SortSongsOn(const QString& entry, bool shift) {
    if (!songSortEntries().contains(entry))
        return;
    toggleSort(m_songSortNames, entry, shift);
    applySongSort();
    reloadSongs();
    emit currentSongChanged(currentSongRow());
}

QStringList LibraryViews::sortedAlbumEntries() const {
    QStringList out;
    for (const auto& f : m_albumSortNames)
        out << f.field;
    return out;
}

QStringList LibraryViews::sortedSongEntries() const {
    QStringList out;
    for (const auto& f : m_songSortNames)
        out << f.field;
    return out;
}

// ---------------------------------------------------------------- quick search

int LibraryViews::searchRows(TableModel& model, const std::vector<int>& fields, const QString& text, int fromRow) {
    const int rows = model.rowCount();
    // The search starts after fromRow, so passing the last found row gives the next match; a
    // fromRow of -1 or lower starts at row 0. Within a row, the fields are tried in the order
    // given.
    for (int r = std::max(0, fromRow + 1); r < rows; ++r)
        for (int f : fields)
            if (quickSearchMatches(text, model.value(r, f).toString()))
                return r;
    return -1;
}

int LibraryViews::SearchAlbums(const QString& text, int fromRow) {
    return searchRows(*m_albums, {master::album, master::artist, master::genre, master::mood, master::group}, text,
                      fromRow);
}

int LibraryViews::SearchSongs(const QString& text, int fromRow) {
    return searchRows(*m_songs, {songs::album, songs::artist, songs::title, songs::genre, songs::mood, songs::group},
                      text, fromRow);
}

// ---------------------------------------------------------------- locate

bool LibraryViews::LocateSong(const QVariantList& entry, bool fromHistory) {
    // A list too short to hold the filename column is rejected before anything moves.
    if (entry.size() <= songs::filename)
        return false;
    const QString key = entry.at(songs::index).toString();
    const QString path = entry.at(songs::filename).toString();
    db::Table& master = m_lib.master();
    db::Table& songs = m_lib.songs();
    // The album changes only when it differs. After a successful find, the new album's songs are
    // fetched, though FetchAlbumSongs skips that while loading or in the folder view.
    if (master.isOpen() && currentAlbumKey() != key) {
        if (m_lib.findAlbum(kIndex, key)) {
            emit currentAlbumChanged(currentAlbumRow());
            FetchAlbumSongs();
        }
    }
    // A path names the file of its bytes (or, where the volume folds case,
    // of its case-folded text).
    const auto atSong = [&] {
        const QString current = songs.isOpen() && !songs.isEmpty() ? songs.text(QStringLiteral("filename")) : QString();
        // History entries compare through samePath; other entries need the exact path text.
        return fromHistory ? platform::samePath(current, path) : current == path;
    };
    // fromHistory is passed on to findSong as well.
    if (!atSong())
        m_lib.findSong(QStringLiteral("filename"), path, fromHistory);
    // Checked again after one search; still not on the song means the message and false.
    if (!atSong()) {
        host().ShowCenteredMessage(QStringLiteral("No matching album or song was found!"));
        return false;
    }
    emit currentSongChanged(currentSongRow());
    return true;
}

// ---------------------------------------------------------------- status

void LibraryViews::RefreshStatus(int selectedSongs, bool albumListFocused) {
    const int songsShown = m_songs->rowCount();
    status(1, QStringLiteral("albums: %1").arg(m_albums->rowCount()));
    status(2, QStringLiteral("songs: %1").arg(songsShown));
    // With the album list focused, every shown song counts as selected, and while loading the
    // count is forced to 1. Example: 12 songs shown, 3 selected and the album list focused give
    // "selected: 12".
    int selected = albumListFocused ? songsShown : selectedSongs;
    if (mainState().FLoading)
        selected = 1;
    status(3, QStringLiteral("selected: %1").arg(selected));
}

} // namespace kv::library
