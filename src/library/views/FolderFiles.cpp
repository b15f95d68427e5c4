/*
 * Backs the folder view's file grid. ListFolderFiles builds one row per visible file, and
 * FolderFilesModel shows those rows with their file columns and, once tags are set, the tag
 * columns. TFolderReader reads the tags of the given rows on a worker thread and queues each
 * result to the receiver's thread, where the caller's deliver function runs. The reader holds the
 * timed mutex from KVStopMutex for its whole run, so it never overlaps any other holder of that
 * lock. songValuesOf builds the song-field list that the tag columns read by field number.
 */
#include "library/views/FolderFiles.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibrarySchema.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "platform/PathIdentity.h"
#include "tags/core/TagRecord.h"

#include <QDir>
#include <QMetaObject>
#include <QMimeDatabase>

#include <algorithm>
#include <chrono>

namespace kv::library {

namespace {

// Pairs a songs field number with the header caption of its grid column.
struct TagColumn {
    int field;
    const char* caption;
};

// The tag columns of the file grid, after the file columns.
constexpr TagColumn kTagColumns[] = {
    {songs::track, "Track"},       {songs::title, "Title"},     {songs::artist, "Artist"},
    {songs::album, "Album"},       {songs::duration, "Duration"}, {songs::genre, "Genre"},
    {songs::year, "Year"},         {songs::bitrate, "Bitrate"}, {songs::samplerate, "Samplerate"},
    {songs::tracks, "Tracks"},     {songs::disc, "Disc"},       {songs::discs, "Discs"},
    {songs::songrating, "Rating"}, {songs::tag, "Tag"},         {songs::index, "Album key"},
};
// Column FirstTagColumn + i shows entry i. With FirstTagColumn at 5 and fifteen entries, the grid
// has 20 columns.
constexpr int kTagColumnCount = static_cast<int>(std::size(kTagColumns));

} // namespace

std::timed_mutex& KVStopMutex() {
    // A function-local static, built on first use and shared by every caller for the life of the
    // program.
    static std::timed_mutex m;
    return m;
}

QVariantList songValuesOf(const tags::TTAGRec& rec, const QString& albumKey) {
    // With the agent-compliant setting on, the created slot repeats the accessed time.
    const bool agent = settings() && settings()->get(keys::AgentCompliant);
    QVariantList v;
    v.reserve(songs::FieldCount);
    // The list is read back by position as songs field numbers (in data() and searchTexts()), so
    // this order is what ties each value to its field. Inserting or moving one value shifts every
    // later field.
    v << QVariant(albumKey) << QVariant(rec.FileName) << QVariant(rec.Album) << QVariant(rec.Artist)
      << QVariant(rec.Title) << QVariant(rec.Genre) << QVariant(rec.Group) << QVariant(rec.Mood) << QVariant(rec.Year)
      << QVariant(rec.Track) << QVariant(rec.Tracks) << QVariant(rec.Disc) << QVariant(rec.Discs)
      << QVariant(rec.Bitrate) << QVariant(rec.Samplerate) << QVariant(rec.Channelmode) << QVariant(rec.Duration)
      << QVariant(rec.Size) << QVariant(rec.SongRating) << QVariant(rec.AlbumRating) << QVariant(rec.Tempo)
      << QVariant(rec.TrackGain) << QVariant(rec.Played) << QVariant(rec.HasArt) << QVariant(rec.HasComment)
      << QVariant(rec.HasWeblinks) << QVariant(rec.HasLyrics) << QVariant(rec.HasMemo) << QVariant(rec.HasArchive)
      << QVariant(rec.Accessed) << QVariant(agent ? rec.Accessed : rec.Created) << QVariant(rec.TagVersion);
    return v;
}

// ---------------------------------------------------------------- model

FolderFilesModel::FolderFilesModel(QObject* parent) : QAbstractTableModel(parent) {}

void FolderFilesModel::clear() {
    // A reset rather than row removals, so views drop all rows at once.
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void FolderFilesModel::append(const FolderFileRow& row) {
    const int n = static_cast<int>(m_rows.size());
    // Announces exactly one new row at the end, so views update without a reset.
    beginInsertRows({}, n, n);
    m_rows.push_back(row);
    endInsertRows();
}

void FolderFilesModel::setTags(int r, const QVariantList& song) {
    // Row numbers out of range are ignored.
    if (r < 0 || r >= static_cast<int>(m_rows.size()))
        return;
    m_rows[static_cast<size_t>(r)].song = song;
    m_rows[static_cast<size_t>(r)].tagsRead = true;
    // Only the tag columns are reported as changed, because the file columns come from the
    // listing.
    emit dataChanged(index(r, FirstTagColumn), index(r, columnCount() - 1));
}

void FolderFilesModel::sortByName() {
    beginResetModel();
    // Stable and case-insensitive, the same order ListFolderFiles gives. Row numbers change, so
    // row indexes taken before the sort no longer point at the same files.
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const FolderFileRow& a, const FolderFileRow& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    endResetModel();
}

int FolderFilesModel::rowOfPath(const QString& path, bool exact) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if ((exact ? m_rows[i].path == path : platform::samePath(m_rows[i].path, path)))
            return static_cast<int>(i);
    return -1;
}

int FolderFilesModel::fieldOfColumn(int column) const {
    const int t = column - FirstTagColumn;
    // Column 5 gives kTagColumns[0] (track). File columns and columns past the table give -1.
    return t >= 0 && t < kTagColumnCount ? kTagColumns[t].field : -1;
}

int FolderFilesModel::tagColumnCount() const {
    return kTagColumnCount;
}

QStringList FolderFilesModel::searchTexts(int r) const {
    QStringList out;
    if (r < 0 || r >= static_cast<int>(m_rows.size()))
        return out;
    const QVariantList& s = m_rows[static_cast<size_t>(r)].song;
    // A valid row always gets six entries, with empty strings for fields that a row without tags
    // lacks.
    for (int f : {int(songs::index), int(songs::artist), int(songs::tracks), int(songs::disc), int(songs::title),
                  int(songs::year)})
        out << (f < s.size() ? s.at(f).toString() : QString());
    return out;
}

int FolderFilesModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FolderFilesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FirstTagColumn + kTagColumnCount;
}

QVariant FolderFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const FolderFileRow& r = m_rows[static_cast<size_t>(index.row())];
    // The tooltip of the name cell shows the full path, while UserRole gives the raw path for
    // every column.
    if (role == Qt::ToolTipRole && index.column() == Name)
        return platform::displayPath(r.path);
    if (role == Qt::UserRole)
        return r.path;
    // Size, duration and bitrate are right-aligned so that their digits line up.
    if (role == Qt::TextAlignmentRole && (index.column() == Size || fieldOfColumn(index.column()) == songs::duration ||
                                          fieldOfColumn(index.column()) == songs::bitrate))
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Name: return platform::displayPath(r.name);
    case Size: return QString::number(r.sizeKb);
    case Modified: return r.modified.isValid() ? r.modified.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
    case Created: return r.created.isValid() ? r.created.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
    case Type: return r.typeName;
    default: break;
    }
    const int field = fieldOfColumn(index.column());
    // Rows whose tags are not read yet have an empty song list, so their tag cells stay blank.
    if (field < 0 || field >= r.song.size())
        return {};
    if (field == songs::index)
        return r.song.at(field).toString();
    return displaySongField(field, r.song.at(field), m_options);
}

QVariant FolderFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Name: return QStringLiteral("Filename");
    case Size: return QStringLiteral("Size");
    case Modified: return QStringLiteral("Modified");
    case Created: return QStringLiteral("Created");
    case Type: return QStringLiteral("Type");
    default: break;
    }
    const int t = section - FirstTagColumn;
    // Sections past the last tag column have no caption.
    return t >= 0 && t < kTagColumnCount ? QString::fromLatin1(kTagColumns[t].caption) : QVariant();
}

// ---------------------------------------------------------------- listing

std::vector<FolderFileRow> ListFolderFiles(const QString& folder, const std::function<bool(const QString&)>& isAudio) {
    std::vector<FolderFileRow> out;
    // An empty or non-directory folder gives an empty listing.
    if (folder.isEmpty() || !platform::isDir(folder))
        return out;
    // Built once and kept for every later call.
    static const QMimeDatabase mimes;
    // Names as the file system holds them, so that a name that is not valid
    // UTF-8 is listed and opened too; hidden files are left out.
    QStringList names = platform::listFolder(folder, platform::ListKind::Files);
    // Names starting with a dot count as hidden.
    names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return n.startsWith(u'.'); }),
                names.end());
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // cleanPath collapses doubled separators and drops a trailing slash, then exactly one '/' is
    // added: "/music//rock/" becomes "/music/rock/".
    QString base = QDir::cleanPath(folder);
    if (!base.endsWith(u'/'))
        base += u'/';
    out.reserve(static_cast<size_t>(names.size()));
    for (const QString& name : names) {
        FolderFileRow r;
        r.path = base + name;
        r.name = name;
        const platform::PathStatus st = platform::pathStatus(r.path);
        r.modified = st.modified;
        r.created = platform::creationTime(r.path);
        // Truncating division, so a 1500-byte file shows as 1 KB.
        r.sizeKb = st.size / 1024;
        // The type comes from the extension only, never the file's contents.
        r.typeName = mimes.mimeTypeForFile(platform::displayPath(name), QMimeDatabase::MatchExtension).comment();
        // An empty isAudio function marks no file as audio.
        r.audio = isAudio && isAudio(r.name);
        out.push_back(std::move(r));
    }
    return out;
}

// ---------------------------------------------------------------- reader

TFolderReader::TFolderReader(QObject* receiver, std::vector<std::pair<int, QString>> rows, ReadFn read,
                             std::function<void(int, const QVariantList&)> deliver, std::function<void()> finished)
    : m_receiver(receiver),
      m_rows(std::move(rows)),
      m_read(std::move(read)),
      m_deliver(std::move(deliver)),
      m_finished(std::move(finished)) {}

TFolderReader::~TFolderReader() {
    stop();
}

void TFolderReader::start() {
    // A second start while a thread exists does nothing.
    if (m_thread.joinable())
        return;
    // Set before the thread starts, so running() is true as soon as start() returns.
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void TFolderReader::stop() noexcept {
    // Raising the shared flag also silences callbacks already queued, because they check the same
    // flag. Joining then waits for the current row's read to finish.
    m_stop->store(true);
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}

void TFolderReader::run() {
    // Polling instead of blocking lets a stop request end the wait within about 20 ms, without
    // ever taking the lock.
    std::timed_mutex& lock = KVStopMutex();
    // Waits for the listing in 20-millisecond steps.
    while (!lock.try_lock_for(std::chrono::milliseconds(20)))
        if (m_stop->load()) {
            m_running = false;
            return;
        }
    // A copy of the shared flag, so that queued lambdas can still read it after the reader itself
    // is destroyed.
    const auto stopFlag = m_stop;
    for (const auto& [row, path] : m_rows) {
        if (stopFlag->load())
            break;
        const QVariantList values = m_read(path);
        // Checked again after the read, which may be slow, so a stop during the read sends
        // nothing.
        if (stopFlag->load())
            break;
        ++m_done;
        QObject* receiver = m_receiver;
        if (!receiver)
            break;
        // deliver and the row number are copied into the lambda, which may run after this loop has
        // moved on.
        auto deliver = m_deliver;
        const int r = row;
        QMetaObject::invokeMethod(
            receiver,
            [stopFlag, deliver, r, values] {
                // A row read for a listing that has since gone is dropped.
                if (!stopFlag->load())
                    deliver(r, values);
            },
            Qt::QueuedConnection);
    }
    // Reached after a stop too, so the lock is always released once it has been taken.
    lock.unlock();
    m_running = false;
    // finished is queued only when the run was not stopped, and the flag is checked again when the
    // callback arrives.
    if (m_finished && !stopFlag->load() && m_receiver) {
        auto finished = m_finished;
        QMetaObject::invokeMethod(
            m_receiver, [stopFlag, finished] {
                if (!stopFlag->load())
                    finished();
            },
            Qt::QueuedConnection);
    }
}

} // namespace kv::library
