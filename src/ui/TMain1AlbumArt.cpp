// The image panel of the "Album art" tab: the images found beside the
// current song for its album, the album's companion files on the "Files"
// tab, and the picture shown.

#include "app/Utilities.h"
#include "import/AlbumCover.h"
#include "library/LibraryService.h"
#include "tags/core/KRVLTag.h"
#include "ui/TMain1.h"
#include "ui/tageditor/TTagEditor.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>
#include <QTableView>

namespace kv::ui {

namespace {

// Rounds up to whole kilobytes and formats the count with the user's locale: 0 bytes gives "0 KB",
// 1 byte gives "1 KB", 1024 gives "1 KB" and 1025 gives "2 KB".
QString sizeText(qint64 bytes) {
    return QLocale().toString((bytes + 1023) / 1024) + QStringLiteral(" KB");
}

// Makes a read-only cell. When a path is given it is kept under Qt::UserRole, and the picture code
// reads it back from the first column of a row.
QStandardItem* item(const QString& text, const QString& path = {}) {
    auto* i = new QStandardItem(text);
    i->setEditable(false);
    if (!path.isEmpty())
        i->setData(path, Qt::UserRole);
    return i;
}

// Whether the library marks the song's album as organised (one album in
// its folder). Without a row for it the folder may hold other albums.
bool albumOrganised(library::LibraryService& lib, const QString& file, const tags::TTAGRec& rec) {
    // With no library open, the album is treated as not organised, so the search also matches
    // images by album.
    if (!lib.isLibraryOpen())
        return false;
    // The library's song row, found by filename, gives the album key. The tag's own AlbumIndex is
    // the fallback, and an empty key from both counts as not organised.
    QString key = lib.songs().lookupPath(QStringLiteral("filename"), file, QStringLiteral("index")).toString();
    if (key.isEmpty())
        key = rec.AlbumIndex;
    return !key.isEmpty() && lib.lookupAlbumField(QStringLiteral("index"), key, QStringLiteral("organized")).toBool();
}

} // namespace

void TMain1::ConnectAlbumArt() {
    // The rescan signal's string argument is ignored, because RescanImages always works from the
    // tag editor's current file.
    connect(FTagEditor, &TTagEditor::albumArtRescan, this, [this](const QString&) { RescanImages(); });
    connect(FArtGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    ShowAlbumPicture(QImage(FArtGrid->model()->index(current.row(), 0).data(Qt::UserRole).toString()));
            });
}

void TMain1::RescanImages() {
    auto* images = qobject_cast<QStandardItemModel*>(FArtGrid->model());
    auto* files = qobject_cast<QStandardItemModel*>(FFilesGrid->model());
    if (!images || !files)
        return;
    // Both grids are emptied before any early return, so rows from the previous song never stay
    // behind.
    images->removeRows(0, images->rowCount());
    files->removeRows(0, files->rowCount());
    const QString song = FTagEditor->currentFile();
    if (song.isEmpty()) {
        ShowAlbumPicture({});
        return;
    }
    const QString real = ResolveStoredPath(song);
    const tags::TTAGRec& rec = FTagEditor->currentTag().Record();
    import::ImageSearchOptions options;
    // Images are filtered by album, artist and year only when the folder may hold other albums,
    // that is when the library does not mark the album organised.
    options.matchAlbum = !albumOrganised(*FLibrary, song, rec);
    // Companion files come back mixed with the images. The loop below sends image names to the art
    // grid and all other files to the Files tab.
    options.companions = true;
    const QString folder = QFileInfo(real).absolutePath();
    const QStringList found = import::AlbumImageSearch(folder, rec.Album, rec.Artist, rec.Year, options);
    for (const QString& path : found) {
        const QFileInfo fi(path);
        if (import::IsImageName(fi.fileName())) {
            // QImageReader reads only the size from the header, without decoding the picture. An
            // unreadable file gives an invalid size and an empty Dimensions cell.
            const QSize dim = QImageReader(path).size();
            images->appendRow({item(fi.fileName(), path), item(sizeText(fi.size())),
                               item(dim.isValid() ? QStringLiteral("%1 x %2").arg(dim.width()).arg(dim.height())
                                                  : QString())});
        } else {
            files->appendRow({item(fi.fileName(), path), item(sizeText(fi.size())),
                              item(QLocale().toString(fi.lastModified(), QLocale::ShortFormat))});
        }
    }
    if (images->rowCount() > 0)
        FArtGrid->resizeColumnToContents(0);
    if (files->rowCount() > 0)
        FFilesGrid->resizeColumnToContents(0);
    // The first image, else the picture in the song's tag.
    if (images->rowCount() > 0) {
        FArtGrid->setCurrentIndex(images->index(0, 0));
        // The explicit call shows the picture even when making row 0 current emits no
        // currentRowChanged.
        ShowAlbumPicture(QImage(images->index(0, 0).data(Qt::UserRole).toString()));
    } else {
        QImage fromTag;
        // When there is no embedded picture or it cannot be decoded, fromTag stays null and the
        // placeholder is shown.
        fromTag.loadFromData(import::EmbeddedPicture(real));
        ShowAlbumPicture(fromTag);
    }
}

void TMain1::ShowAlbumPicture(const QImage& image) {
    if (image.isNull()) {
        // setPixmap and setText each replace the label's other content, so without a placeholder
        // image the text is what remains.
        FAlbumArt->setPixmap(FEmptyAlbumImage);
        if (FEmptyAlbumImage.isNull())
            FAlbumArt->setText(QStringLiteral("No album art"));
        FAlbumArt->setEnabled(!FEmptyAlbumImage.isNull());
        return;
    }
    FAlbumArt->setEnabled(true);
    QPixmap pm = QPixmap::fromImage(image);
    // With proportional pictures the label does not stretch them: fit them.
    if (FAlbumartProportional && FAlbumArt->width() > 0 && FAlbumArt->height() > 0)
        pm = pm.scaled(FAlbumArt->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    FAlbumArt->setPixmap(pm);
}

} // namespace kv::ui
