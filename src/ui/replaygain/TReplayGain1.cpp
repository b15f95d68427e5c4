/*
 * Shows a list of files with their album and track gain and peak values, held in a
 * TReplayGainModel and shown in a tree view. FormShow fills the list once from each file's tags;
 * the pop-up's toggles hide columns; Calculate runs a TReplayGainCalculator over the model's rows
 * and reports through OnStatus. Clear, Calculate and Save first commit any open cell editor
 * through the delegate. SaveReplayGainRows writes rows one by one and counts the results.
 */
#include "ui/replaygain/TReplayGain1.h"

#include "playback/AudioLibrary.h"
#include "playback/PlaybackTags.h"
#include "ui/replaygain/TReplayGainModel.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace kv::ui {

using kv::playback::TReplayGainRow;

// Keeps the open editor so that Save can apply an edit in progress.
class TReplayGainDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Each new editor is remembered; QPointer becomes null once that editor is destroyed, and it
    // is mutable because this override is const.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QWidget* e = QStyledItemDelegate::createEditor(parent, option, index);
        m_editor = e;
        return e;
    }
    void commitOpen() {
        if (QWidget* e = m_editor.data()) {
            // commitData hands the edited value to the model before the editor is closed, so the
            // typed value is kept.
            emit commitData(e);
            emit closeEditor(e, QAbstractItemDelegate::NoHint);
        }
        m_editor = nullptr;
    }

private:
    mutable QPointer<QWidget> m_editor;
};

TReplayGain1::TReplayGain1(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TReplayGain1"));
    setWindowTitle(QStringLiteral("Replaygain values"));
    m_model = new TReplayGainModel(this);
    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("GainList"));
    m_view->setRootIsDecorated(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->setUniformRowHeights(true);
    m_view->setModel(m_model);
    m_delegate = new TReplayGainDelegate(m_view);
    m_view->setItemDelegate(m_delegate);
    m_view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::SelectedClicked);
    m_view->header()->setStretchLastSection(false);
    // Columns from 1 on are 75 pixels wide; column 0 is sized by sizeFileNameColumn.
    for (int c = 1; c < TReplayGainModel::ColumnCount; ++c)
        m_view->setColumnWidth(c, 75);

    m_popup = new QMenu(this);
    const auto toggle = [this](const char* name, const QString& text) {
        QAction* a = m_popup->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        // All three toggles start checked; FormShow may turn them off.
        a->setChecked(true);
        return a;
    };
    Calculatein32bitresolution1 = toggle("Calculatein32bitresolution1", QStringLiteral("Enable 32-bit calcualtion"));
    Enablealbumvalues1 = toggle("Enablealbumvalues1", QStringLiteral("Enable album values"));
    Enablepeakvalues1 = toggle("Enablepeakvalues1", QStringLiteral("Enable peak values"));
    // Only the album and peak toggles change the columns; the 32-bit toggle is read when Calculate
    // runs.
    connect(Enablealbumvalues1, &QAction::toggled, this, [this] { applyColumnSwitches(); });
    connect(Enablepeakvalues1, &QAction::toggled, this, [this] { applyColumnSwitches(); });
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_popup->popup(m_view->viewport()->mapToGlobal(p)); });

    m_clear = new QPushButton(QStringLiteral("Clear"), this);
    m_calculate = new QPushButton(QStringLiteral("Calculate REPLAYGAIN"), this);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Enter in the dialog presses Save.
    m_save->setDefault(true);
    connect(m_clear, &QPushButton::clicked, this, [this] { Clear(); });
    connect(m_calculate, &QPushButton::clicked, this, [this] { Calculate(); });
    connect(m_save, &QPushButton::clicked, this, [this] {
        // An edit still open would be lost on accept without this commit.
        CommitEdit();
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_clear);
    buttons->addWidget(m_calculate);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);
    resize(620, 360);
}

TReplayGain1::~TReplayGain1() = default;

void TReplayGain1::FormShow(const TReplayGainOpenOptions& options) {
    // A dialog that already has rows keeps them, and the new options are ignored.
    if (m_model->rowCount() > 0)
        return;
    m_decoderChoice = options.DecoderChoice;
    // Peaks need the decoding library's float output.
    m_peaksPossible = options.LibraryReady && options.DecoderChoice == 1;
    // Without peaks the 32-bit option is hidden and disabled and peak columns are turned off.
    if (!m_peaksPossible) {
        Calculatein32bitresolution1->setChecked(false);
        Calculatein32bitresolution1->setEnabled(false);
        Calculatein32bitresolution1->setVisible(false);
        Enablepeakvalues1->setChecked(false);
    }
    std::vector<TReplayGainRow> rows;
    QByteArray key = options.CurrentAlbumKey;
    bool oneAlbum = true;
    // With no current album key the first file's album index becomes the key; any file with
    // another index clears oneAlbum.
    for (const QString& file : options.Files) {
        const kv::tags::TTAGRec rec = kv::playback::ReadPlaybackTags(file);
        if (key.isEmpty())
            key = rec.AlbumIndex;
        if (rec.AlbumIndex != key)
            oneAlbum = false;
        TReplayGainRow row;
        row.FileName = file;
        row.AlbumGain = rec.AlbumGain;
        row.AlbumPeak = rec.AlbumPeak;
        row.TrackGain = rec.TrackGain;
        row.TrackPeak = rec.TrackPeak;
        rows.push_back(row);
    }
    // Album values stay on only for several files of one album opened from the album grid.
    // Example: two files with the same index from that grid keep them on.
    if (!oneAlbum || options.Files.size() <= 1 || !options.FromAlbumGrid)
        Enablealbumvalues1->setChecked(false);
    // The form's album values start from the last file's tags.
    if (!rows.empty())
        m_model->setFormAlbum(rows.back().AlbumGain, rows.back().AlbumPeak);
    m_model->setRows(std::move(rows));
    applyColumnSwitches();
}

void TReplayGain1::applyColumnSwitches() {
    const bool album = Enablealbumvalues1->isChecked();
    // Peaks show only when both the toggle and the decoder allow them.
    const bool peaks = Enablepeakvalues1->isChecked() && m_peaksPossible;
    m_view->setColumnHidden(TReplayGainModel::ColAlbumGain, !album);
    // The album peak column needs both album values and peaks; track gain always shows. Example:
    // album on and peaks off shows album gain only.
    m_view->setColumnHidden(TReplayGainModel::ColAlbumPeak, !(album && peaks));
    m_view->setColumnHidden(TReplayGainModel::ColTrackPeak, !peaks);
    m_view->setColumnHidden(TReplayGainModel::ColTrackGain, false);
    sizeFileNameColumn();
}

void TReplayGain1::sizeFileNameColumn() {
    // The file-name column takes 75 pixels more for each hidden column. Example: two hidden
    // columns make it 450.
    int width = 300;
    for (int c = 1; c < TReplayGainModel::ColumnCount; ++c)
        if (m_view->isColumnHidden(c))
            width += 75;
    // The rows do not fit: room for the vertical scroll bar.
    const int rowHeight = m_view->sizeHintForRow(0) > 0 ? m_view->sizeHintForRow(0) : 18;
    const int visible = m_view->viewport()->height();
    // When the rows are taller than the viewport the column gives up the width of the scroll bar.
    if (m_model->rowCount() * rowHeight > visible)
        width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_view->setColumnWidth(TReplayGainModel::ColFileName, width);
}

int TReplayGain1::FileNameColumnWidth() const { return m_view->columnWidth(TReplayGainModel::ColFileName); }

bool TReplayGain1::ColumnVisible(int column) const { return !m_view->isColumnHidden(column); }

bool TReplayGain1::AlbumColumnsVisible() const { return ColumnVisible(TReplayGainModel::ColAlbumGain); }

// The columns to save follow what is visible; track gain is not part of the struct.
kv::playback::TReplayGainSaveColumns TReplayGain1::SaveColumns() const {
    kv::playback::TReplayGainSaveColumns c;
    c.AlbumGain = ColumnVisible(TReplayGainModel::ColAlbumGain);
    c.AlbumPeak = ColumnVisible(TReplayGainModel::ColAlbumPeak);
    c.TrackPeak = ColumnVisible(TReplayGainModel::ColTrackPeak);
    return c;
}

void TReplayGain1::CommitEdit() { m_delegate->commitOpen(); }

void TReplayGain1::Clear() {
    CommitEdit();
    m_model->clearValues();
}

void TReplayGain1::Calculate() {
    CommitEdit();
    // Old values are cleared so that a file that fails shows nothing stale.
    m_model->clearValues();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    kv::playback::TReplayGainCalculator calc;
    calc.Calculation32Bit = Calculatein32bitresolution1->isChecked();
    calc.DecoderChoice = m_decoderChoice;
    calc.OnStatus = [this](const QString& name) {
        if (OnStatus)
            OnStatus(name); // "Calculating file: " and the song
        // User input is excluded, so the list repaints during the run while clicks wait until it
        // ends.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    QStringList failed;
    try {
        calc.Calculate(m_model->rows());
        m_model->setFormAlbum(calc.AlbumGain, calc.AlbumPeak);
        for (const kv::playback::TReplayGainRow& row : m_model->rows())
            if (!row.Error.isEmpty())
                failed << QFileInfo(row.FileName).fileName() + QStringLiteral(" (") + row.Error + u')';
    } catch (const std::exception& e) {
        // A thrown exception still lets the view refresh and the cursor be restored below.
        failed << QString::fromUtf8(e.what());
    }
    m_model->refresh();
    QApplication::restoreOverrideCursor();
    if (OnStatus)
        OnStatus(failed.isEmpty() ? QStringLiteral("Ready...")
                                  : QStringLiteral("replaygain not calculated: ") + failed.join(QStringLiteral("; ")));
}

TReplayGainSaveResult SaveReplayGainRows(const std::vector<TReplayGainRow>& rows,
                                         const kv::playback::TReplayGainSaveColumns& columns, const QString& tagVersions,
                                         const std::function<bool(int, const QString&)>& onSong) {
    TReplayGainSaveResult result;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // onSong returning false stops the loop; rows written before it stay saved.
        if (onSong && !onSong(static_cast<int>(i), rows[i].FileName))
            break;
        QString error;
        if (kv::playback::SaveReplayGainRow(rows[i], columns, tagVersions, &error))
            ++result.Saved;
        else
            result.Failed << QFileInfo(rows[i].FileName).fileName() + QStringLiteral(": ") + error;
    }
    return result;
}

} // namespace kv::ui
