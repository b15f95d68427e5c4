/*
 * Keeps one TReplayGainRow per song and shows it as a five-column table for the ReplayGain form.
 * Gains are stored in hundredths of a dB, with 9999 marking an empty cell, and peaks are stored as
 * text. Display text goes through gainText, and edits go through parseGain or the peak range
 * check. Any accepted edit then runs ApplyAlbumEdit over all rows with the form's album gain and
 * peak, and refresh repaints the whole table because any row may have changed.
 */
#include "ui/replaygain/TReplayGainModel.h"

#include <QFileInfo>

#include <cmath>

namespace kv::ui {

using kv::playback::TReplayGainRow;

TReplayGainModel::TReplayGainModel(QObject* parent) : QAbstractTableModel(parent) {}

// A full reset, since the row count may change and views must drop every index into the old rows.
void TReplayGainModel::setRows(std::vector<TReplayGainRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void TReplayGainModel::refresh() {
    // With no rows, index(rowCount() - 1, …) would be invalid, so nothing is signalled; otherwise
    // one dataChanged covers every cell.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void TReplayGainModel::clearValues() {
    for (TReplayGainRow& r : m_rows) {
        // 9999 is the empty-gain marker that data and setData read; an empty string is the empty
        // peak.
        r.AlbumGain = 9999;
        r.TrackGain = 9999;
        r.AlbumPeak.clear();
        r.TrackPeak.clear();
    }
    m_formAlbumGain = 0;
    m_formAlbumPeak = QStringLiteral("0");
    // The row count stays the same, so a repaint is enough and no reset is needed.
    refresh();
}

void TReplayGainModel::setFormAlbum(std::int32_t gain, const QString& peak) {
    m_formAlbumGain = gain;
    m_formAlbumPeak = peak;
}

QString TReplayGainModel::gainText(std::int32_t hundredths) {
    // Besides the 9999 marker, 100 and 0 hundredths also show blank; any other value prints with
    // two decimals, e.g. -300 becomes "-3.00 dB" and 150 becomes "1.50 dB".
    if (hundredths == 9999 || hundredths == 100 || hundredths == 0)
        return {};
    return QString::number(hundredths / 100.0, 'f', 2) + QStringLiteral(" dB");
}

bool TReplayGainModel::parseGain(const QString& text, std::int32_t* hundredths) {
    // A trailing "dB" in any case is removed before parsing, e.g. "+1.5 dB" → "+1.5" → 1.5 → 150
    // hundredths, and "2" gives 200.
    QString t = text.trimmed();
    if (t.endsWith(QStringLiteral("dB"), Qt::CaseInsensitive))
        t.chop(2);
    t = t.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok); // C locale: a full stop as separator
    // Values beyond ±99 dB, non-numbers and infinities are refused, and *hundredths is left
    // untouched.
    if (!ok || !std::isfinite(v) || std::abs(v) > 99.0)
        return false;
    *hundredths = static_cast<std::int32_t>(std::lround(v * 100.0));
    return true;
}

int TReplayGainModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TReplayGainModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TReplayGainModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TReplayGainRow& r = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case ColFileName:
            return QFileInfo(r.FileName).fileName();
        case ColAlbumGain:
            return gainText(r.AlbumGain);
        case ColAlbumPeak:
            return r.AlbumPeak;
        case ColTrackGain:
            return gainText(r.TrackGain);
        case ColTrackPeak:
            return r.TrackPeak;
        }
    } else if (role == Qt::EditRole) {
        switch (index.column()) {
        case ColAlbumGain:
            // The edit text has no " dB" suffix and, unlike the display text, shows 100 and 0
            // hundredths as "1.00" and "0.00"; only 9999 is blank.
            return r.AlbumGain == 9999 ? QString() : QString::number(r.AlbumGain / 100.0, 'f', 2);
        case ColTrackGain:
            return r.TrackGain == 9999 ? QString() : QString::number(r.TrackGain / 100.0, 'f', 2);
        case ColAlbumPeak:
            return r.AlbumPeak;
        case ColTrackPeak:
            return r.TrackPeak;
        // The file-name column hands out the full path as its edit value, although setData never
        // accepts an edit there.
        default:
            return r.FileName;
        }
    } else if (role == Qt::ToolTipRole && index.column() == ColFileName) {
        return r.FileName;
    } else if (role == Qt::TextAlignmentRole && index.column() != ColFileName) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

bool TReplayGainModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() == ColFileName || index.row() >= rowCount())
        return false;
    TReplayGainRow& r = m_rows[static_cast<std::size_t>(index.row())];
    const QString text = value.toString().trimmed();
    switch (index.column()) {
    case ColAlbumGain:
    case ColTrackGain: {
        // An empty entry stores the 9999 marker, so clearing a gain cell is a valid edit;
        // unparseable text returns false and leaves the row unchanged.
        std::int32_t g = 9999;
        if (!text.isEmpty() && !parseGain(text, &g))
            return false;
        (index.column() == ColAlbumGain ? r.AlbumGain : r.TrackGain) = g;
        break;
    }
    case ColAlbumPeak:
    case ColTrackPeak: {
        QString peak;
        if (!text.isEmpty()) {
            bool ok = false;
            const double v = text.toDouble(&ok);
            // Peaks must lie between 0 and 100; what is stored is PeakToText's rendering of the
            // parsed value, not the typed text.
            if (!ok || !std::isfinite(v) || v < 0 || v > 100)
                return false;
            peak = kv::playback::PeakToText(v);
        }
        (index.column() == ColAlbumPeak ? r.AlbumPeak : r.TrackPeak) = peak;
        break;
    }
    default:
        return false;
    }
    // The album rule: every row takes this row's album values, track values
    // move by the change of the album values.
    kv::playback::ApplyAlbumEdit(m_rows, static_cast<std::size_t>(index.row()), m_formAlbumGain, m_formAlbumPeak);
    // Repaint everything, since the album rule may have changed cells outside the edited one.
    refresh();
    return true;
}

Qt::ItemFlags TReplayGainModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the value columns become editable; the file-name column keeps the base flags.
    if (index.isValid() && index.column() != ColFileName)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant TReplayGainModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* names[] = {"Filename", "album   ", "  peak", "track   ", "  peak"};
    // Sections outside 0 to ColumnCount-1 return an empty variant instead of reading past the
    // names array.
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

} // namespace kv::ui
