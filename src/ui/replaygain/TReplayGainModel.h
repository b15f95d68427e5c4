#pragma once

#include "playback/replaygain/ReplayGain.h"

#include <QAbstractTableModel>

#include <vector>

namespace kv::ui {

// The rows of the ReplayGain form: one song each, with the columns
// "Filename", "album   ", "  peak", "track   ", "  peak". Gains are kept in
// hundredths of a dB and shown as "-3.00 dB"; an edit of any value applies
// the album rule to every row (ApplyAlbumEdit).
class TReplayGainModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColFileName = 0, ColAlbumGain, ColAlbumPeak, ColTrackGain, ColTrackPeak, ColumnCount };

    explicit TReplayGainModel(QObject* parent = nullptr);

    void setRows(std::vector<kv::playback::TReplayGainRow> rows);
    std::vector<kv::playback::TReplayGainRow>& rows() { return m_rows; }
    const std::vector<kv::playback::TReplayGainRow>& rows() const { return m_rows; }
    // Repaint after the rows were changed in place.
    void refresh();
    // Empties every value cell; the form's album gain 0, peak "0".
    void clearValues();

    // The form's current album gain (hundredths) and peak.
    std::int32_t formAlbumGain() const { return m_formAlbumGain; }
    const QString& formAlbumPeak() const { return m_formAlbumPeak; }
    void setFormAlbum(std::int32_t gain, const QString& peak);

    // The text a gain cell shows: blank for 9999 and for the cell texts
    // "100", "0" and "".
    static QString gainText(std::int32_t hundredths);
    // "-3.00", "+1.5 dB", "2" → hundredths; false when not a number.
    static bool parseGain(const QString& text, std::int32_t* hundredths);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<kv::playback::TReplayGainRow> m_rows;
    std::int32_t m_formAlbumGain = 0;
    QString m_formAlbumPeak = QStringLiteral("0");
};

} // namespace kv::ui
