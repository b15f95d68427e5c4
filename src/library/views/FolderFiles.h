#pragma once

#include "library/views/DisplayConversions.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::tags {
struct TTAGRec;
}

namespace kv::library {

// The lock shared by the folder listing and its background tag reader
// ("KVStop"): the two never run at the same time.
std::timed_mutex& KVStopMutex();

// The song record (fields of "songs") made from a tag record, as a folder
// file row shows it.
QVariantList songValuesOf(const tags::TTAGRec& rec, const QString& albumKey);

// One file of the folder view.
struct FolderFileRow {
    QString path;       // full path (double separators collapsed)
    QString name;       // file name
    bool archive = false;
    QDateTime modified;
    QDateTime created;
    qint64 sizeKb = 0;
    QString typeName;   // the kind of file, by its extension
    bool audio = false; // a supported audio file
    bool tagsRead = false;
    QVariantList song;  // the tag values by "songs" field (empty until read)
};

// The file grid of the folder view: file columns, then the tag columns that
// file mode hides.
class FolderFilesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Size, Modified, Created, Type, FirstTagColumn };
    explicit FolderFilesModel(QObject* parent = nullptr);

    void clear();
    void append(const FolderFileRow& row);
    // Fills the tag columns of a row (on the main thread).
    void setTags(int row, const QVariantList& song);
    void sortByName();

    const FolderFileRow& row(int r) const { return m_rows[static_cast<size_t>(r)]; }
    const std::vector<FolderFileRow>& rows() const { return m_rows; }
    // The row with this path (ignoring case), -1 when none; `exact` compares
    // with case.
    int rowOfPath(const QString& path, bool exact = false) const;
    // The "songs" field shown by a tag column, -1 for the file columns.
    int fieldOfColumn(int column) const;
    int tagColumnCount() const;
    // The text of the quick-search columns of a row: album key, artist,
    // tracks, disc, title and year.
    QStringList searchTexts(int row) const;

    void setDisplayOptions(const DisplayOptions& o) { m_options = o; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<FolderFileRow> m_rows;
    DisplayOptions m_options;
};

// Reads the tags of the audio rows of a listing on its own thread, row by
// row in order, and hands each row's values to the main thread. It holds
// "KVStop" while it runs, stops at the next row when told to (a new listing
// or its release) and lets go of the lock at the end.
class TFolderReader {
public:
    using ReadFn = std::function<QVariantList(const QString& path)>;
    // `deliver` runs on the receiver's thread for each row read.
    TFolderReader(QObject* receiver, std::vector<std::pair<int, QString>> rows, ReadFn read,
                  std::function<void(int row, const QVariantList& song)> deliver,
                  std::function<void()> finished = {});
    ~TFolderReader(); // stops and joins

    void start();
    void stop() noexcept;
    bool running() const { return m_running.load(); }
    // Rows read so far.
    int done() const { return m_done.load(); }

private:
    void run();

    QObject* m_receiver; // outlives the reader: its owner stops the reader first
    std::vector<std::pair<int, QString>> m_rows;
    ReadFn m_read;
    std::function<void(int, const QVariantList&)> m_deliver;
    std::function<void()> m_finished;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_running{false};
    std::atomic<int> m_done{0};
    std::thread m_thread;
};

// Lists a folder's normal files (no sub-folders) in name order.
std::vector<FolderFileRow> ListFolderFiles(const QString& folder, const std::function<bool(const QString&)>& isAudio);

} // namespace kv::library
