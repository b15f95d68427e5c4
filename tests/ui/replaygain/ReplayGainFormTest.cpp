// The ReplayGain form: how cells show gains, the album editing rule on the
// model, the columns by selection and switches with the file-name width,
// calculating real files, and saving only the visible values.
#include "support/TestSupport.h"

#include "playback/AudioLibrary.h"
#include "playback/PlaybackTags.h"
#include "ui/replaygain/TReplayGain1.h"
#include "ui/replaygain/TReplayGainModel.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using kv::playback::TReplayGainRow;
using kv::ui::TReplayGain1;
using kv::ui::TReplayGainModel;

namespace {

// Builds a row from Latin-1 literals; gains are whole hundredths of a decibel, so -500 stands for
// -5.00 dB.
TReplayGainRow row(const char* file, int albumGain, const char* albumPeak, int trackGain, const char* trackPeak) {
    TReplayGainRow r;
    r.FileName = QString::fromLatin1(file);
    r.AlbumGain = albumGain;
    r.AlbumPeak = QString::fromLatin1(albumPeak);
    r.TrackGain = trackGain;
    r.TrackPeak = QString::fromLatin1(trackPeak);
    return r;
}

// Full path of an audio fixture, chosen by file name.
QString audio(const char* name) { return kvtest::fixturesDir() + QStringLiteral("audio/") + QString::fromLatin1(name); }

// The folder sits one level above binDir and is created if missing; the trailing slash lets
// callers append a file name directly.
QString screenshotDir() {
    const QString dir = QDir::cleanPath(kvtest::binDir() + QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    return dir + u'/';
}

} // namespace

// Gains are stored in hundredths of a dB: -500 shows "-5.00 dB" and -1 "-0.01 dB", while 0, 100
// and 9999 show an empty cell; 9999 is also what later tests use for a missing track gain.
TEST(ReplayGainForm, GainCellsShowDecibelsAndBlankForZeroOneAndNone) {
    const std::pair<int, const char*> cases[] = {
        {-500, "-5.00 dB"}, {325, "3.25 dB"}, {-1, "-0.01 dB"}, {0, ""}, {100, ""}, {9999, ""}, {-100, "-1.00 dB"}};
    for (auto [v, text] : cases)
        EXPECT_EQ(TReplayGainModel::gainText(v), QString::fromLatin1(text)) << v;

    // Spaces, a plus sign and a trailing "dB" are all accepted: " 2.5 dB" gives 250 and "0.004"
    // falls to 0. h starts at 12345 so a value left unset cannot pass as a result.
    const std::pair<const char*, int> parsed[] = {{"-3.00", -300}, {"-3", -300}, {" 2.5 dB", 250}, {"+1.25dB", 125},
                                                  {"0.004", 0}};
    for (auto [text, v] : parsed) {
        std::int32_t h = 12345;
        ASSERT_TRUE(TReplayGainModel::parseGain(QString::fromLatin1(text), &h)) << text;
        EXPECT_EQ(h, v) << text;
    }
    // Empty text, words, a comma decimal, nan, exponent form and a doubled sign must all be
    // refused.
    for (const char* bad : {"", "abc", "1,5", "nan", "1e9", "--2"}) {
        std::int32_t h = 0;
        EXPECT_FALSE(TReplayGainModel::parseGain(QString::fromLatin1(bad), &h)) << bad;
    }
}

TEST(ReplayGainForm, EditingTheAlbumGainShiftsEveryTrackGain) {
    TReplayGainModel m;
    // All three tracks share album gain -500; the third has no track gain (9999) and no track
    // peak.
    m.setRows({row("/a/1.mp3", -500, "0.900000", -620, "0.850000"), row("/a/2.mp3", -500, "0.900000", -410, "0.900000"),
               row("/a/3.mp3", -500, "0.900000", 9999, "")});
    m.setFormAlbum(-500, QStringLiteral("0.900000"));
    EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("1.mp3"));
    // The edit role gives the bare number with no " dB" suffix, the text an editor starts from.
    EXPECT_EQ(m.data(m.index(0, 1), Qt::EditRole).toString(), QStringLiteral("-5.00"));

    // −5.00 → −3.00 dB on the second row: every track gain rises by 2.00 dB.
    ASSERT_TRUE(m.setData(m.index(1, TReplayGainModel::ColAlbumGain), QStringLiteral("-3.00"), Qt::EditRole));
    EXPECT_EQ(m.rows()[0].TrackGain, -420);
    EXPECT_EQ(m.rows()[1].TrackGain, -210);
    EXPECT_EQ(m.rows()[2].TrackGain, 9999); // no value stays no value
    for (const TReplayGainRow& r : m.rows())
        EXPECT_EQ(r.AlbumGain, -300);
    EXPECT_EQ(m.formAlbumGain(), -300);
    EXPECT_EQ(m.data(m.index(2, TReplayGainModel::ColAlbumGain), Qt::DisplayRole).toString(), QStringLiteral("-3.00 dB"));

    // The album peak moves every track peak by its change.
    ASSERT_TRUE(m.setData(m.index(0, TReplayGainModel::ColAlbumPeak), QStringLiteral("0.95"), Qt::EditRole));
    EXPECT_EQ(m.rows()[0].TrackPeak, QStringLiteral("0.900000"));
    EXPECT_EQ(m.rows()[1].TrackPeak, QStringLiteral("0.950000"));
    EXPECT_EQ(m.rows()[2].AlbumPeak, QStringLiteral("0.950000"));
    EXPECT_EQ(m.formAlbumPeak(), QStringLiteral("0.950000"));

    // A track edit changes only that track (the album values are the same).
    ASSERT_TRUE(m.setData(m.index(2, TReplayGainModel::ColTrackGain), QStringLiteral("1.5"), Qt::EditRole));
    EXPECT_EQ(m.rows()[2].TrackGain, 150);
    EXPECT_EQ(m.rows()[0].TrackGain, -420);

    // Garbage is refused and changes nothing; the file name is not editable.
    EXPECT_FALSE(m.setData(m.index(0, TReplayGainModel::ColAlbumGain), QStringLiteral("loud"), Qt::EditRole));
    // A negative peak is refused as well as text, and row 0 keeps album gain -300 after these
    // refusals.
    EXPECT_FALSE(m.setData(m.index(0, TReplayGainModel::ColTrackPeak), QStringLiteral("-1"), Qt::EditRole));
    EXPECT_FALSE(m.setData(m.index(0, TReplayGainModel::ColFileName), QStringLiteral("x"), Qt::EditRole));
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(m.rows()[0].AlbumGain, -300);

    // After clearing, the checked row is back to 9999 and an empty peak, and the form's album
    // values read 0 and "0".
    m.clearValues();
    EXPECT_EQ(m.rows()[1].TrackGain, 9999);
    EXPECT_TRUE(m.rows()[1].AlbumPeak.isEmpty());
    EXPECT_EQ(m.formAlbumGain(), 0);
    EXPECT_EQ(m.formAlbumPeak(), QStringLiteral("0"));
}

// Each case opens a fresh form, with CurrentAlbumKey read from the first file's tags. Every column
// that is hidden widens the file-name column by 75 from 300: "no library" hides album peak and
// track peak, giving 300 + 2 × 75 = 450.
TEST(ReplayGainForm, ColumnsFollowTheSelectionAndTheSwitches) {
    kv::playback::StartAudioLibrary();
    const QStringList two{audio("tone.flac"), audio("tone.ogg")};
    struct Case {
        const char* name;
        QStringList files;
        bool libraryReady;
        int decoder;
        bool albumGrid;
        bool album, albumPeak, trackPeak, bits32;
    } cases[] = {
        {"album of two", two, true, 1, true, true, true, true, true},
        {"one song", {audio("tone.flac")}, true, 1, true, false, false, true, true},
        {"songs grid", two, true, 1, false, false, false, true, true},
        {"no library", two, false, 1, true, true, false, false, false},
        {"wav reader", two, true, 2, true, true, false, false, false},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name, since all cases share these expectations.
        SCOPED_TRACE(c.name);
        TReplayGain1 form;
        kv::ui::TReplayGainOpenOptions o;
        o.Files = c.files;
        o.LibraryReady = c.libraryReady;
        o.DecoderChoice = c.decoder;
        o.FromAlbumGrid = c.albumGrid;
        o.CurrentAlbumKey = kv::playback::ReadPlaybackTags(c.files[0]).AlbumIndex;
        form.FormShow(o);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Replaygain values"));
        EXPECT_EQ(form.model()->rowCount(), c.files.size());
        EXPECT_EQ(form.ColumnVisible(TReplayGainModel::ColAlbumGain), c.album);
        EXPECT_EQ(form.ColumnVisible(TReplayGainModel::ColAlbumPeak), c.albumPeak);
        EXPECT_EQ(form.ColumnVisible(TReplayGainModel::ColTrackPeak), c.trackPeak);
        EXPECT_TRUE(form.ColumnVisible(TReplayGainModel::ColTrackGain));
        EXPECT_EQ(form.Calculatein32bitresolution1->isChecked(), c.bits32);
        // Each bool converts to 0 or 1, so hidden counts the hidden optional columns, from 0 to 3.
        const int hidden = !c.album + !c.albumPeak + !c.trackPeak;
        EXPECT_EQ(form.FileNameColumnWidth(), 300 + 75 * hidden);
        // SaveColumns must report the same visibility the columns show, since that choice decides
        // what gets written.
        const auto save = form.SaveColumns();
        EXPECT_EQ(save.AlbumGain, c.album);
        EXPECT_EQ(save.AlbumPeak, c.albumPeak);
        EXPECT_EQ(save.TrackPeak, c.trackPeak);
    }

    // The switches: album values off hides both album columns; peaks off
    // hides both peak columns; back on shows them again.
    TReplayGain1 form;
    // Default options with two files: the album columns are expected to be visible before the
    // switches are tried.
    kv::ui::TReplayGainOpenOptions o;
    o.Files = two;
    form.FormShow(o);
    ASSERT_TRUE(form.AlbumColumnsVisible());
    QStringList menu;
    for (QAction* a : form.popupMenu()->actions())
        menu << a->text();
    EXPECT_EQ(menu, (QStringList{"Enable 32-bit calcualtion", "Enable album values", "Enable peak values"}));
    // Peaks off hides two columns, 300 + 150 = 450; album off then hides album gain too, 525;
    // peaks back on shows only the track peak, as album peak stays hidden while album values are
    // off.
    form.Enablepeakvalues1->setChecked(false);
    EXPECT_FALSE(form.ColumnVisible(TReplayGainModel::ColAlbumPeak));
    EXPECT_FALSE(form.ColumnVisible(TReplayGainModel::ColTrackPeak));
    EXPECT_TRUE(form.ColumnVisible(TReplayGainModel::ColAlbumGain));
    EXPECT_EQ(form.FileNameColumnWidth(), 450);
    form.Enablealbumvalues1->setChecked(false);
    EXPECT_FALSE(form.ColumnVisible(TReplayGainModel::ColAlbumGain));
    EXPECT_EQ(form.FileNameColumnWidth(), 525);
    form.Enablepeakvalues1->setChecked(true);
    EXPECT_FALSE(form.ColumnVisible(TReplayGainModel::ColAlbumPeak));
    EXPECT_TRUE(form.ColumnVisible(TReplayGainModel::ColTrackPeak));
}

TEST(ReplayGainForm, CalculateEditAndSaveWriteOnlyTheVisibleValues) {
    kv::playback::StartAudioLibrary();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList files;
    // Copies three fixtures of different formats into a temporary folder so saving cannot touch
    // the originals.
    for (const char* name : {"tone.flac", "tone.ogg", "tone.mp3"}) {
        const QString to = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(audio(name), to));
        // QFile::copy keeps the source file's permissions, so owner write is set explicitly for
        // the save to succeed.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        files << to;
    }
    TReplayGain1 form;
    QStringList status;
    form.OnStatus = [&](const QString& s) { status << s; };
    kv::ui::TReplayGainOpenOptions o;
    o.Files = files;
    form.FormShow(o);
    form.show();
    // Calculating must measure every row, give all of them one album gain and copy that gain to
    // the form, with the first status naming the first file.
    form.calculateButton()->click();
    EXPECT_EQ(status.value(0), QStringLiteral("Calculating file: tone.flac"));
    const auto& rows = form.model()->rows();
    for (const TReplayGainRow& r : rows) {
        EXPECT_TRUE(r.Measured) << r.FileName.toStdString();
        EXPECT_NE(r.TrackGain, 9999);
        EXPECT_EQ(r.AlbumGain, rows[0].AlbumGain);
        EXPECT_FALSE(r.TrackPeak.isEmpty());
    }
    EXPECT_EQ(form.model()->formAlbumGain(), rows[0].AlbumGain);
    form.grab().save(screenshotDir() + QStringLiteral("replaygain-form.png"));

    // Edit the album gain through the view's editor, left open: Save applies it.
    const std::int32_t album = rows[0].AlbumGain;
    const std::int32_t track0 = rows[0].TrackGain;
    const QModelIndex cell = form.model()->index(1, TReplayGainModel::ColAlbumGain);
    form.view()->setCurrentIndex(cell);
    form.view()->edit(cell);
    auto* editor = form.view()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    // The text is album + 200 hundredths as decibels with two decimals; the editor is never
    // committed by hand, so the +200 seen after Save must come from Save taking in the open
    // editor.
    editor->setText(QString::number((album + 200) / 100.0, 'f', 2));
    // Album values written, peaks not (switched off before saving).
    form.Enablepeakvalues1->setChecked(false);
    form.saveButton()->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // rows refers to the model's rows, so it sees the change Save made.
    EXPECT_EQ(rows[0].AlbumGain, album + 200);
    EXPECT_EQ(rows[0].TrackGain, track0 + 200);

    // Writes with the form's columns: each file must read back the row's track gain and the new
    // album gain but an empty track peak, since peaks were off; failure lines are printed if the
    // count is wrong.
    const auto result = kv::ui::SaveReplayGainRows(rows, form.SaveColumns(), {});
    EXPECT_EQ(result.Saved, 3) << result.Failed.join(QStringLiteral("\n")).toStdString();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const kv::tags::TTAGRec rec = kv::playback::ReadPlaybackTags(files[static_cast<int>(i)]);
        EXPECT_EQ(rec.TrackGain, rows[i].TrackGain) << i;
        EXPECT_EQ(rec.AlbumGain, album + 200) << i;
        EXPECT_TRUE(rec.TrackPeak.isEmpty()) << i;
    }
}

TEST(ReplayGainForm, ASongThatCannotBeWrittenDoesNotStopTheOthers) {
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.flac"));
    ASSERT_TRUE(QFile::copy(audio("tone.flac"), good));
    QFile::setPermissions(good, QFile::ReadOwner | QFile::WriteOwner);
    // The first row names a file that does not exist; the save must still reach the second and
    // report the first by its bare file name.
    std::vector<TReplayGainRow> rows{row("/nonexistent/gone.flac", -300, "", -250, ""),
                                     row(good.toUtf8().constData(), -300, "", -350, "")};
    // row() reads its text as Latin-1, which would mangle a temporary path holding other
    // characters, so the real QString is set here.
    rows[1].FileName = good;
    QStringList seen;
    const auto result = kv::ui::SaveReplayGainRows(rows, {}, {}, [&](int, const QString& f) {
        seen << f;
        return true;
    });
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(result.Saved, 1);
    ASSERT_EQ(result.Failed.size(), 1);
    EXPECT_TRUE(result.Failed[0].startsWith(QStringLiteral("gone.flac")));
    EXPECT_EQ(kv::playback::ReadPlaybackTags(good).TrackGain, -350);
}

TEST(ReplayGainForm, CalculateSaysWhichSongsCouldNotBeMeasured) {
    kv::playback::StartAudioLibrary();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("tone.flac"));
    ASSERT_TRUE(QFile::copy(audio("tone.flac"), good));
    const QString bad = dir.filePath(QStringLiteral("noise.mp3"));
    // 5000 bytes of one repeated value, which the decoder cannot read, give a second file that
    // fails to measure.
    ASSERT_TRUE(kvtest::writeAll(bad, QByteArray(5000, '\x5a')));
    TReplayGain1 form;
    QStringList status;
    form.OnStatus = [&](const QString& s) { status << s; };
    kv::ui::TReplayGainOpenOptions o;
    o.Files = {good, bad};
    form.FormShow(o);
    form.calculateButton()->click();
    ASSERT_FALSE(status.isEmpty());
    // The last status names the failing file and why, while the good file is still measured.
    EXPECT_EQ(status.back(), QStringLiteral("replaygain not calculated: noise.mp3 (cannot be decoded)"));
    EXPECT_TRUE(form.model()->rows()[0].Measured);

    // All measured: the status returns to "Ready...".
    status.clear();
    // A fresh form with only the good file must end on "Ready..." once every song is measured.
    TReplayGain1 second;
    second.OnStatus = [&](const QString& s) { status << s; };
    o.Files = {good};
    second.FormShow(o);
    second.calculateButton()->click();
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.back(), QStringLiteral("Ready..."));
}
