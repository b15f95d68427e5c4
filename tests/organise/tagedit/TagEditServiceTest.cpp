/*
 * Drives TTagEditService end to end on copies of an MP3 fixture and a library in a temporary
 * folder. ShowTagInEditor fills the editor state from a record; boxes are then typed or set, and
 * Save, SaveSongTag, SaveToolRecord or SaveAhead write the files and make the song and album rows
 * follow them. The fakes stand in for the host (messages and questions), the hook called around
 * each write, and the editor UI (deleted album keys, art rescans and image-name collisions). Each
 * fake records what it receives, so tests can check counts and order. Free-standing tests cover
 * the genre and rating lists and the album image rename helpers.
 */
#include "app/AppContext.h"
#include "app/Settings.h"
#include "import/AlbumCover.h"
#include "import/Importer.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/TagWriteHook.h"
#include "library/worklist/WorkList.h"
#include "organise/tagedit/AlbumImageRename.h"
#include "organise/tagedit/SaveAhead.h"
#include "organise/tagedit/TagEditService.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "platform/PathIdentity.h"
#include "support/TagFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"
#include "tags/formats/id3v2/Id3v2Class.h"
#include "tags/formats/id3v2/Id3v2Frames.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using kv::library::LibraryService;
using kv::tagedit::TTagEditorState;
using kv::tagedit::TTagEditService;
using kv::tags::TKRVLTag;
using kv::tags::TTAGRec;
namespace M = kv::library::master;
namespace S = kv::library::songs;

namespace {

// Records every message shown and answers yes/no questions with the value of yes; AskYesNoCancel
// always answers No.
class FakeHost : public kv::AppHost {
public:
    QStringList messages;
    bool yes = false;
    void ShowCenteredMessage(const QString& text) override { messages << text; }
    bool AskYesNo(const QString&) override { return yes; }
    Answer AskYesNoCancel(const QString&) override { return No; }
};

// Logs each call with only the file name, so expectations need not know the temporary paths.
class FakeHook : public kv::library::TagWriteHook {
public:
    QStringList calls;
    void releaseFile(const QString& f) override { calls << "release " + QFileInfo(f).fileName(); }
    void takeUpFile(const QString& f) override { calls << "take up " + QFileInfo(f).fileName(); }
    void stopPlayback() override { calls << "stop"; }
};

// Keeps what the service reports and gives every image-name collision the preset answer. Each
// collision is logged as "source -> target (proposed name)".
class FakeUi : public kv::tagedit::TagEditorUi {
public:
    QStringList deleted;
    QStringList rescans;
    QStringList collisions;
    kv::tagedit::ImageCollisionChoice answer;
    void albumDeleted(const QString& key) override { deleted << key; }
    void rescanAlbumArt(const QString& f) override { rescans << f; }
    kv::tagedit::ImageCollisionChoice resolve(const QString& s, const QString& t, const QString& p) override {
        collisions << QFileInfo(s).fileName() + " -> " + QFileInfo(t).fileName() + " (" + QFileInfo(p).fileName() + ")";
        return answer;
    }
};

QByteArray jpegBytes(int w, int h, QColor c) {
    return kvtest::jpegOf(w, h, c, c, 90);
}

using kvtest::embedPicture;

// Reads the tags back from disk through a new TKRVLTag, so expectations see what the file holds
// rather than a record the service kept.
TTAGRec readFile(const QString& path) {
    TKRVLTag t;
    return t.SetFileName(path);
}

class TagEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        music = tmp.path() + "/music";
        QDir().mkpath(music);
        // Installed globally, so the service's messages and settings reads land on the fixture's
        // objects.
        kv::setHost(&host);
        settings = std::make_unique<kv::Settings>(tmp.path() + "/korvalune.ini", nullptr);
        kv::setSettings(settings.get());
        ASSERT_TRUE(lib.newLibrary(tmp.path() + "/lib.edb")) << lib.lastError().toStdString();
        svc = std::make_unique<TTagEditService>(lib, tag);
        svc->setUi(&ui);
        svc->setHook(&hook);
    }
    void TearDown() override {
        // The service was built on lib and tag, so it goes before the library shuts down; the
        // globals are cleared last.
        svc.reset();
        lib.shutdown();
        kv::setSettings(nullptr);
        kv::setHost(nullptr);
    }

    // A song in `folder` (under music/) with the given tags.
    QString makeSong(const QString& folder, const QString& name, const TTAGRec& tags) {
        const QString path = music + '/' + folder + '/' + name;
        QDir().mkpath(QFileInfo(path).path());
        // Each song is a copy of the tone fixture. The owner write bit is added because the copy
        // has to accept tag writes.
        EXPECT_TRUE(QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", path));
        QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
        TKRVLTag t;
        TTAGRec rec = t.SetFileName(path);
        // Only these fields are copied from the wanted tags onto the record read from the copy,
        // which keeps the stream values the file already has. Rating, an int, is copied on its
        // own.
        for (auto [to, from] : {std::pair{&rec.Album, &tags.Album}, {&rec.Artist, &tags.Artist},
                                {&rec.AlbumArtist, &tags.AlbumArtist}, {&rec.Title, &tags.Title},
                                {&rec.Track, &tags.Track}, {&rec.Tracks, &tags.Tracks}, {&rec.Comment, &tags.Comment},
                                {&rec.Genre, &tags.Genre}, {&rec.Lyrics, &tags.Lyrics}, {&rec.Year, &tags.Year}})
            *to = *from;
        rec.Rating = tags.Rating;
        t.WriteTags(rec);
        EXPECT_TRUE(t.LastWriteOk());
        return path;
    }

    // An album of `n` songs with per-song titles, tracks and lyrics.
    QStringList makeAlbum(const QString& folder, const QString& album, const QString& artist, int n) {
        QStringList files;
        for (int i = 1; i <= n; ++i) {
            TTAGRec r;
            r.Album = album;
            r.Artist = artist;
            r.Title = QStringLiteral("Song %1").arg(i);
            // Titles, tracks and lyrics differ per song, while album, artist, comment, genre and
            // rating are shared. A save can then show which values it spreads and which it leaves
            // per song.
            r.Track = QString::asprintf("%02d", i);
            r.Lyrics = QStringLiteral("words of song %1").arg(i);
            r.Comment = QStringLiteral("ripped");
            r.Genre = QStringLiteral("Jazz");
            r.Rating = 3;
            files << makeSong(folder, QString::asprintf("%02d.mp3", i), r);
        }
        return files;
    }

    void import(const QString& folder) {
        kv::import::TImporter imp(lib);
        imp.LogFolder = tmp.path();
        imp.Options = {false, true, false, false};
        imp.AddFolder(folder);
        // After the import, the album table is opened and the song filter cleared, so later
        // lookups see every row.
        lib.openMaster();
        lib.songs().setFiltered(false);
    }

    // Fills the editor from the first file, as a selection of `n` songs.
    void show(const QString& file, int n) {
        TKRVLTag t;
        const TTAGRec rec = t.SetFileName(file);
        TTagEditService::Selection sel;
        // Both counts are n, so any n above 1 puts the editor into several-songs mode.
        // ShowTagInEditorOneSongAndSeveral shows that two selected rows in a one-row grid do not.
        sel.selectedRows = n;
        sel.gridRows = n;
        svc->ShowTagInEditor(rec, sel);
    }

    QVariantList albumRow(const QString& key) {
        lib.master().setFiltered(false);
        // An empty list means the key has no album row.
        if (!lib.master().locate("index", key))
            return {};
        return lib.master().record();
    }
    QVariantList songRow(const QString& file) {
        lib.songs().setFiltered(false);
        if (!lib.songs().locate("filename", file))
            return {};
        return lib.songs().record();
    }
    int albumCount() {
        lib.master().setFiltered(false);
        return lib.master().recordCount();
    }

    QTemporaryDir tmp;
    QString music;
    FakeHost host;
    FakeHook hook;
    FakeUi ui;
    std::unique_ptr<kv::Settings> settings;
    LibraryService lib;
    TKRVLTag tag;
    std::unique_ptr<TTagEditService> svc;
};

// ------------------------------------------------------------ take rule

TEST_F(TagEditTest, TwelveSongsGetANewAlbumTitleAndKeepTheirOwnFields) {
    const QStringList files = makeAlbum("tides", "Tides", "Mara", 12);
    import(music);
    show(files.front(), 12);
    TTagEditorState& st = svc->state();
    ASSERT_TRUE(st.several);
    // With several songs the title box is disabled and the lyrics tab hidden, so per-song values
    // cannot be spread.
    EXPECT_FALSE(st.ID3Title.enabled);
    EXPECT_FALSE(st.lyricsTabVisible);
    TTagEditorState::type(st.ID3Album, "Harbour Lights");
    TTagEditorState::type(st.ID3Title, "typed but ignored"); // disabled with several songs

    // All twelve are written and no message is shown.
    EXPECT_EQ(svc->Save(files), 12);
    EXPECT_TRUE(host.messages.isEmpty());
    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const TTAGRec r = readFile(files[i]);
        EXPECT_EQ(r.Album, "Harbour Lights");
        EXPECT_EQ(r.Artist, "Mara");
        EXPECT_EQ(r.Title, QStringLiteral("Song %1").arg(i + 1));
        EXPECT_EQ(r.Track, QString::asprintf("%02d", i + 1));
        EXPECT_EQ(r.Lyrics, QStringLiteral("words of song %1").arg(i + 1));
        EXPECT_EQ(r.Comment, "ripped");
        EXPECT_EQ(r.Genre, "Jazz");
        EXPECT_EQ(r.Rating, 3);
        EXPECT_EQ(r.Tracks, "12") << "an unchanged empty tracks box is filled with the work-list size";
        const QVariantList row = songRow(files[i]);
        ASSERT_FALSE(row.isEmpty());
        EXPECT_EQ(row[S::album].toString(), "Harbour Lights");
        // The song row's index equals the album index written into the file, which links the row
        // to the tag.
        EXPECT_EQ(row[S::index].toString(), QString::fromLatin1(r.AlbumIndex));
        EXPECT_EQ(row[S::tracks].toString(), "12");
    }
    // The songs moved to the album row of the new key; the old row is gone.
    EXPECT_EQ(albumCount(), 1);
    const QVariantList album = albumRow(QString::fromLatin1(readFile(files[0]).AlbumIndex));
    ASSERT_FALSE(album.isEmpty());
    EXPECT_EQ(album[M::album].toString(), "Harbour Lights");
    EXPECT_EQ(album[M::artist].toString(), "Mara");
    EXPECT_EQ(album[M::directory].toString(), QDir(music + "/tides").absolutePath() + '/');
    EXPECT_EQ(ui.deleted.size(), 1);
    // Each file was released before its write and taken up after it.
    ASSERT_EQ(hook.calls.size(), 24);
    EXPECT_EQ(hook.calls[0], "release 01.mp3");
    EXPECT_EQ(hook.calls[1], "take up 01.mp3");
}

TEST_F(TagEditTest, TakeFilledWritesNonBlankPerSongBoxesEvenWithSeveralSongs) {
    const QStringList files = makeAlbum("a", "Blue", "X", 2);
    show(files.front(), 2);
    TTagEditorState& st = svc->state();
    st.ID3Title.text = "Filled Title"; // not typed: a tool filled it
    st.ID3Track.text = "07";
    st.ID3Genre.text = "  ";           // blank: the files keep theirs
    st.ID3Year.text = "1999";
    svc->beginWorkList(2);
    // Saved inside a work list of two with take-filled on: every non-blank box is written even in
    // several mode, and blank boxes leave the file's own value.
    ASSERT_TRUE(svc->SaveSongTag(files[1], true, true));
    svc->endWorkList();
    const TTAGRec r = readFile(files[1]);
    EXPECT_EQ(r.Title, "Filled Title");
    EXPECT_EQ(r.Track, "07");
    EXPECT_EQ(r.Genre, "Jazz");
    EXPECT_EQ(r.Year, "1999");

    // Without take filled the same untouched boxes are not taken.
    st.ID3Title.text = "Not Taken";
    st.ID3Year.text = "2001";
    // Without take-filled, boxes set without type() are not written: the title stays "Song 1" and
    // the year stays empty, as makeAlbum never sets one.
    ASSERT_TRUE(svc->SaveSongTag(files[0], true, false));
    EXPECT_EQ(readFile(files[0]).Title, "Song 1");
    EXPECT_EQ(readFile(files[0]).Year, "");
}

TEST_F(TagEditTest, ChangedEmptyBoxEmptiesAndUnchangedEmptyBoxKeeps) {
    const QStringList files = makeAlbum("a", "Blue", "X", 3);
    show(files.front(), 3);
    TTagEditorState& st = svc->state();
    TTagEditorState::type(st.ID3Comment, "");  // changed and empty: emptied everywhere
    st.ID3Genre.text.clear();                   // unchanged and empty: kept
    TTagEditorState::type(st.ID3Tracks, "");    // changed: no autofill
    st.ID3Rating.index = 0;                     // the empty entry
    st.ID3Rating.changed = true;
    EXPECT_EQ(svc->Save(files), 3);
    for (const QString& f : files) {
        const TTAGRec r = readFile(f);
        EXPECT_EQ(r.Comment, "");
        // HasComment reads false too, not only the text.
        EXPECT_FALSE(r.HasComment);
        EXPECT_EQ(r.Genre, "Jazz");
        EXPECT_EQ(r.Tracks, "");
        EXPECT_EQ(r.Rating, 0);
    }
}

TEST_F(TagEditTest, AlbumArtistButtonDecidesForEverySavedFile) {
    struct Case {
        const char* name;
        bool down;
        QString box;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"button up removes the album artist", false, "ignored", ""},
        {"button down with an empty box empties it", true, "", ""},
        {"button down writes the box, changed or not", true, "Various Artists", "Various Artists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        TTAGRec t;
        t.Album = "Blue";
        t.Artist = "X";
        t.AlbumArtist = "Old AA";
        const QString f1 = makeSong(c.name, "1.mp3", t);
        const QString f2 = makeSong(c.name, "2.mp3", t);
        show(f1, 2);
        // The button decides for both files, whatever their own "Old AA".
        svc->state().Bar_SaveAlbumArtist = c.down;
        svc->state().ID3AlbumArtist.text = c.box;
        EXPECT_EQ(svc->Save({f1, f2}), 2);
        EXPECT_EQ(readFile(f1).AlbumArtist, c.expected);
        EXPECT_EQ(readFile(f2).AlbumArtist, c.expected);
    }
}

TEST_F(TagEditTest, UntickingTagHasAlbumartRemovesPicturesAndUntouchedKeepsThem) {
    const QStringList files = makeAlbum("a", "Blue", "X", 2);
    for (const QString& f : files)
        embedPicture(f, jpegBytes(64, 64, Qt::red));
    show(files.front(), 2);
    ASSERT_TRUE(svc->state().ID3HasArt.checked);
    ASSERT_TRUE(svc->state().ID3HasArt.enabled);
    // A year is typed so the save writes something while the picture box stays untouched.
    TTagEditorState::type(svc->state().ID3Year, "2020");
    svc->Save(files);
    for (const QString& f : files)
        EXPECT_TRUE(readFile(f).HasArt) << "untouched box keeps the pictures";

    show(files.front(), 2);
    svc->state().ID3HasArt.checked = false;
    // Marked changed so the unticked box counts; the year written by the first save stays.
    svc->state().ID3HasArt.changed = true;
    svc->Save(files);
    for (const QString& f : files) {
        EXPECT_FALSE(readFile(f).HasArt);
        EXPECT_EQ(readFile(f).Year, "2020");
    }
}

TEST_F(TagEditTest, TogglesProperCaseNoCommentAndClearLyrics) {
    const QStringList files = makeAlbum("a", "blue NOTES", "the x", 1);
    show(files.front(), 1);
    TTagEditorState& st = svc->state();
    st.Bar_SaveProperCase = true;
    st.Bar_SaveNoComment = true;
    TTagEditorState::type(st.ID3Title, "a night in tunisia");
    EXPECT_EQ(svc->Save(files), 1);
    TTAGRec r = readFile(files[0]);
    EXPECT_EQ(r.Title, "A Night In Tunisia");
    EXPECT_EQ(r.Album, "Blue Notes") << "proper case applies to values from the file too";
    EXPECT_EQ(r.Artist, "The X");
    // NoComment empties the comment although its box was never touched.
    EXPECT_EQ(r.Comment, "");
    // The lyrics are still there after the save.
    EXPECT_TRUE(r.HasLyrics);

    show(files.front(), 1);
    // ClearLyrics removes the lyrics and leaves the title written before.
    svc->ClearLyrics(files);
    r = readFile(files[0]);
    EXPECT_FALSE(r.HasLyrics);
    EXPECT_EQ(r.Lyrics, "");
    EXPECT_EQ(r.Title, "A Night In Tunisia");
}

// ------------------------------------------------------------ library update

TEST_F(TagEditTest, MovingOneSongOfTwoAddsTheNewAlbumAndKeepsTheOld) {
    const QStringList files = makeAlbum("a", "Blue", "X", 2);
    import(music);
    ASSERT_EQ(albumCount(), 1);
    const QString oldKey = songRow(files[0])[S::index].toString();
    show(files[1], 1);
    // Changing the artist of one song out of two gives it a different album key.
    TTagEditorState::type(svc->state().ID3Artist, "Y");
    EXPECT_EQ(svc->Save({files[1]}), 1);
    EXPECT_EQ(albumCount(), 2);
    const QString newKey = songRow(files[1])[S::index].toString();
    EXPECT_NE(newKey, oldKey);
    EXPECT_EQ(songRow(files[0])[S::index].toString(), oldKey);
    const QVariantList newAlbum = albumRow(newKey);
    ASSERT_FALSE(newAlbum.isEmpty());
    EXPECT_EQ(newAlbum[M::artist].toString(), "Y");
    // The new album row copies its directory and organised flag from the old one.
    EXPECT_EQ(newAlbum[M::directory].toString(), albumRow(oldKey)[M::directory].toString());
    EXPECT_EQ(newAlbum[M::organized].toBool(), albumRow(oldKey)[M::organized].toBool());
    // The old album still has a song, so its row is not deleted.
    EXPECT_TRUE(ui.deleted.isEmpty());

    // Its last song leaving deletes the old album row.
    show(files[0], 1);
    TTagEditorState::type(svc->state().ID3Artist, "Y");
    svc->Save({files[0]});
    EXPECT_EQ(albumCount(), 1);
    EXPECT_TRUE(albumRow(oldKey).isEmpty());
    EXPECT_EQ(ui.deleted, QStringList{oldKey});
}

// Albums a work list adds are found again by the later songs of the same
// list, and an album the list empties is gone for its later songs.
TEST_F(TagEditTest, OneSaveMergesTwoAlbumsIntoANewOneAndBack) {
    const QStringList blue = makeAlbum("a", "Blue", "X", 2);
    const QStringList green = makeAlbum("b", "Green", "X", 2);
    import(music);
    ASSERT_EQ(albumCount(), 2);
    const QString blueKey = songRow(blue[0])[S::index].toString();
    const QString greenKey = songRow(green[0])[S::index].toString();
    const QStringList all = blue + green;
    show(all[0], all.size());
    TTagEditorState::type(svc->state().ID3Album, "Teal");
    // All four are saved in one list and end in a single album row.
    EXPECT_EQ(svc->Save(all), 4);
    ASSERT_EQ(albumCount(), 1);
    const QString tealKey = songRow(all[0])[S::index].toString();
    for (const QString& f : all)
        EXPECT_EQ(songRow(f)[S::index].toString(), tealKey) << f.toStdString();
    EXPECT_EQ(albumRow(tealKey)[M::album].toString(), "Teal");
    EXPECT_TRUE(albumRow(blueKey).isEmpty());
    EXPECT_TRUE(albumRow(greenKey).isEmpty());

    // Back to "Blue" in one list: the key deleted before is added again.
    show(all[0], all.size());
    TTagEditorState::type(svc->state().ID3Album, "Blue");
    EXPECT_EQ(svc->Save(all), 4);
    ASSERT_EQ(albumCount(), 1);
    // The album values that first gave blueKey give it again, and the row deleted by the first
    // save is added back.
    EXPECT_EQ(songRow(all[3])[S::index].toString(), blueKey);
    EXPECT_EQ(albumRow(blueKey)[M::album].toString(), "Blue");
}

// The album row follows every song of the list whose album values differ,
// as when each song is saved by itself: it ends with the last song's values.
TEST_F(TagEditTest, AlbumRowEndsWithTheLastSavedSongsValues) {
    const QStringList files = makeAlbum("a", "Blue", "X", 3);
    // The songs' years differ; the save leaves them as they are.
    for (int i = 0; i < files.size(); ++i) {
        TKRVLTag t;
        TTAGRec r = t.SetFileName(files[i]);
        r.Year = QString::number(1990 + i);
        t.WriteTags(r);
    }
    import(music);
    show(files[0], files.size());
    TTagEditorState::type(svc->state().ID3Genre, "Bebop");
    // Saved out of order: files[1], year 1991, is written last, so the album row ends with 1991
    // rather than 1992 from files[2].
    EXPECT_EQ(svc->Save({files[0], files[2], files[1]}), 3);
    ASSERT_EQ(albumCount(), 1);
    const QVariantList a = albumRow(songRow(files[0])[S::index].toString());
    EXPECT_EQ(a[M::genre].toString(), "Bebop");
    EXPECT_EQ(a[M::year].toString(), "1991");
    // The album row changed behind the editor's back between two saves is
    // written again by the next save.
    ASSERT_TRUE(lib.master().edit());
    // The genre is changed directly in the album table after the save.
    lib.master().setValue(M::genre, QStringLiteral("Other"));
    ASSERT_TRUE(lib.master().post());
    EXPECT_EQ(svc->Save({files[1]}), 1);
    // Saving one song of the album writes the editor's "Bebop" back over "Other".
    EXPECT_EQ(albumRow(songRow(files[0])[S::index].toString())[M::genre].toString(), "Bebop");
}

TEST_F(TagEditTest, SameKeyUpdatesTheAlbumRowInPlace) {
    const QStringList files = makeAlbum("a", "Blue", "X", 1);
    import(music);
    show(files[0], 1);
    TTagEditorState::type(svc->state().ID3Year, "1959");
    TTagEditorState::type(svc->state().ID3Genre, "Bebop");
    // Album rating 4, marked changed.
    svc->state().ID3Albumrating = {4, true};
    svc->Save(files);
    ASSERT_EQ(albumCount(), 1);
    const QVariantList a = albumRow(songRow(files[0])[S::index].toString());
    EXPECT_EQ(a[M::year].toString(), "1959");
    EXPECT_EQ(a[M::genre].toString(), "Bebop");
    EXPECT_EQ(a[M::rating].toInt(), 4);
    // The album rating reaches the song row as well.
    EXPECT_EQ(songRow(files[0])[S::albumrating].toInt(), 4);
}

TEST_F(TagEditTest, OldAlbumImagesAreRenamedAndTheNewAlbumGetsAThumbnail) {
    const QStringList files = makeAlbum("tides", "Tides", "Mara", 2);
    const QString folder = music + "/tides/";
    ASSERT_TRUE(kvtest::writeAll(folder + "Tides - front.jpg", jpegBytes(200, 200, Qt::blue)));
    ASSERT_TRUE(kvtest::writeAll(folder + "Tides - back.jpg", jpegBytes(100, 100, Qt::green)));
    ASSERT_TRUE(kvtest::writeAll(folder + "Mara - Tides - cd.jpg", jpegBytes(100, 100, Qt::yellow)));
    // A file of the new name exists already: the collision dialog decides.
    ASSERT_TRUE(kvtest::writeAll(folder + "Harbour - back.jpg", jpegBytes(50, 50, Qt::black)));
    import(music);
    // The collision answer is Rename, with "Harbour - back (old).jpg" as the name to use.
    ui.answer = {kv::tagedit::ImageCollisionChoice::Rename, "Harbour - back (old).jpg"};
    show(files[0], 2);
    TTagEditorState::type(svc->state().ID3Album, "Harbour");
    TTagEditorState::type(svc->state().ID3Artist, "Lena");
    svc->Save(files);

    EXPECT_TRUE(QFileInfo::exists(folder + "Harbour - front.jpg"));
    EXPECT_FALSE(QFileInfo::exists(folder + "Tides - front.jpg"));
    EXPECT_TRUE(QFileInfo::exists(folder + "Lena - Harbour - cd.jpg")) << "album, then artist replaced";
    EXPECT_TRUE(QFileInfo::exists(folder + "Harbour - back (old).jpg"));
    // The dialog gets the source, the wanted name, and a free numbered alternative, "Harbour -
    // back01.jpg".
    EXPECT_EQ(ui.collisions, QStringList{"Tides - back.jpg -> Harbour - back.jpg (Harbour - back01.jpg)"});
    EXPECT_FALSE(ui.rescans.isEmpty());
    ASSERT_EQ(albumCount(), 1);
    const QVariantList a = albumRow(songRow(files[0])[S::index].toString());
    const QImage thumb = QImage::fromData(a[M::image].toByteArray());
    ASSERT_FALSE(thumb.isNull());
    // The thumbnail is square, DefaultThumbnailSide on each side.
    EXPECT_EQ(thumb.width(), kv::import::DefaultThumbnailSide);
    EXPECT_EQ(thumb.height(), kv::import::DefaultThumbnailSide);
}

TEST_F(TagEditTest, TagPictureIsWrittenBesideTheSongForTheNewThumbnail) {
    const QStringList files = makeAlbum("x", "Tides", "Mara", 1);
    embedPicture(files[0], jpegBytes(120, 120, Qt::red));
    import(music);
    show(files[0], 1);
    TTagEditorState::type(svc->state().ID3Album, "Harbour");
    svc->Save(files);
    // The folder has no image file, so the embedded picture is written beside the song under the
    // new album's name.
    EXPECT_TRUE(QFileInfo::exists(music + "/x/Harbour - front.jpg"));
    const QVariantList a = albumRow(songRow(files[0])[S::index].toString());
    const QImage thumb = QImage::fromData(a[M::image].toByteArray());
    ASSERT_FALSE(thumb.isNull());
    // A red channel above 200 at the sampled pixel shows the thumbnail came from the red picture.
    EXPECT_GT(qRed(thumb.pixel(48, 48)), 200);
}

TEST_F(TagEditTest, FileNotInTheLibraryIsStillWritten) {
    const QStringList files = makeAlbum("loose", "Blue", "X", 1);
    show(files[0], 1);
    TTagEditorState::type(svc->state().ID3Album, "Red");
    EXPECT_EQ(svc->Save(files), 1);
    EXPECT_EQ(readFile(files[0]).Album, "Red");
    // The tag is written, but no album row is created for a file the library does not hold.
    EXPECT_EQ(albumCount(), 0);
}

TEST_F(TagEditTest, ReadOnlyLibraryAndMissingFilesWriteNothing) {
    const QStringList files = makeAlbum("a", "Blue", "X", 1);
    import(music);
    show(files[0], 1);
    TTagEditorState::type(svc->state().ID3Album, "Red");
    // A file that does not exist counts as no save.
    EXPECT_EQ(svc->Save({music + "/a/gone.mp3"}), 0);
    lib.master().setReadOnly(true);
    // With the album table read-only nothing is written, not even the file.
    EXPECT_EQ(svc->Save(files), 0);
    EXPECT_EQ(readFile(files[0]).Album, "Blue");
    // Restored so TearDown can shut the library down as usual.
    lib.master().setReadOnly(false);
}

// ------------------------------------------------------------ failures

TEST_F(TagEditTest, FailedWriteIsRetriedAfterStoppingPlayback) {
    const QStringList files = makeAlbum("a", "Blue", "X", 3);
    import(music);
    show(files[0], 3);
    TTagEditorState::type(svc->state().ID3Album, "Red");
    // The first file fails once (the player held it), the second always.
    QMap<QString, int> failures{{files[0], 1}, {files[1], 100}};
    // Write replaces the tag write. Each failure in the map is used up once per attempt, so
    // files[0] fails only its first attempt and files[1] fails every attempt.
    svc->Write = [&](TKRVLTag& t, const TTAGRec& rec) {
        if (failures.value(t.FileName()) > 0) {
            --failures[t.FileName()];
            return false;
        }
        t.WriteTags(rec);
        return t.LastWriteOk();
    };
    // Two of three are saved: files[1] fails again on its retry.
    EXPECT_EQ(svc->Save(files), 2);
    EXPECT_EQ(readFile(files[0]).Album, "Red");
    EXPECT_EQ(readFile(files[1]).Album, "Blue");
    EXPECT_EQ(readFile(files[2]).Album, "Red") << "the batch goes on after an error";
    // Only the file that still failed after its retry brings a message.
    EXPECT_EQ(host.messages, QStringList{"Error saving TAG to file!"});
    // Playback is stopped once before each retry, two in all.
    EXPECT_EQ(hook.calls.count("stop"), 2);
    // The library shows what each file holds.
    EXPECT_EQ(songRow(files[0])[S::album].toString(), "Red");
    EXPECT_EQ(songRow(files[1])[S::album].toString(), "Blue");
    // files[1] keeps the Blue album row beside the new Red one.
    EXPECT_EQ(albumCount(), 2);
}

// Saves run ahead on other threads: the results, the files and the library
// rows are those of saves one after the other, also with a read-only and a
// missing file in the middle of the list, and however many threads help.
TEST_F(TagEditTest, SavesAheadOnOtherThreadsFinishInOrderAroundFailingFiles) {
    for (const int workers : {0, 1, 3}) {
        SCOPED_TRACE(workers);
        const QString folder = QStringLiteral("ahead%1").arg(workers);
        const QStringList files = makeAlbum(folder, "Blue", "X", 8);
        import(music + '/' + folder);
        // Only read bits are left, so writing files[3] fails; files[5] is removed, so it is
        // missing.
        ASSERT_TRUE(QFile::setPermissions(files[3], QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        ASSERT_TRUE(QFile::remove(files[5]));
        show(files[0], 8);
        TTagEditorState::type(svc->state().ID3Album, "Red");
        host.messages.clear();
        hook.calls.clear();

        svc->beginWorkList(8);
        QList<bool> results;
        {
            // workers() reports the number of threads asked for, 0 included.
            kv::tagedit::SaveAhead ahead(*svc, tag, files, true, workers, 2);
            EXPECT_EQ(ahead.workers(), workers);
            // finish(i) is called in list order and returns that file's result.
            for (int i = 0; i < ahead.count(); ++i)
                results << ahead.finish(i);
        }
        svc->endWorkList();

        // The save fails at 3, the read-only file, and at 5, the missing one.
        EXPECT_EQ(results, (QList<bool>{true, true, true, false, true, false, true, true}));
        // The read-only file brings the only message; the missing file fails without one.
        EXPECT_EQ(host.messages, QStringList{"Error saving TAG to file!"});
        EXPECT_EQ(hook.calls, QStringList{"stop"}) << "only the read-only file was tried again";
        for (int i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(i);
            if (i == 5) {
                EXPECT_EQ(songRow(files[i])[S::album].toString(), "Blue") << "a missing file keeps its row";
                continue;
            }
            const TTAGRec r = readFile(files[i]);
            EXPECT_EQ(r.Album, i == 3 ? "Blue" : "Red");
            EXPECT_EQ(r.Title, QStringLiteral("Song %1").arg(i + 1));
            // Tracks are filled with the list size, 8, as "08"; the read-only file keeps its empty
            // tracks.
            EXPECT_EQ(r.Tracks, i == 3 ? "" : "08");
            const QVariantList row = songRow(files[i]);
            ASSERT_FALSE(row.isEmpty());
            EXPECT_EQ(row[S::album].toString(), r.Album);
            EXPECT_EQ(row[S::index].toString(), QString::fromLatin1(r.AlbumIndex));
            EXPECT_EQ(row[S::title].toString(), r.Title);
            // The stream values and the size come from the file as written.
            EXPECT_GT(r.Bitrate, 0);
            EXPECT_EQ(row[S::bitrate].toInt(), r.Bitrate);
            EXPECT_EQ(row[S::duration].toInt(), r.Duration);
            EXPECT_EQ(row[S::samplerate].toInt(), r.Samplerate);
            EXPECT_EQ(row[S::filesize].toLongLong(), QFileInfo(files[i]).size());
        }
        // The new album row, and the old one still carrying two songs.
        EXPECT_FALSE(albumRow(QString::fromLatin1(readFile(files[0]).AlbumIndex)).isEmpty());
        EXPECT_FALSE(albumRow(QString::fromLatin1(readFile(files[3]).AlbumIndex)).isEmpty());
    }
}

// A save given the library row its file is expected at takes that row only
// while it names the file: a row of another song, or one that is gone, is
// passed by and the song's own row found by name.
TEST_F(TagEditTest, SavesTakeTheGivenRowOnlyWhenItNamesTheFile) {
    const QStringList files = makeAlbum("rows", "Blue", "X", 4);
    import(music + "/rows");
    const auto rowOf = [&](const QString& file) {
        lib.songs().setFiltered(false);
        // Gives the bookmark of a song's row, or 0 when the file has no row.
        return lib.songs().locate("filename", file) ? lib.songs().bookmark() : qint64(0);
    };
    // The rows given per file are its own row, the row of files[3] (another song), a number that
    // names no row, and 0.
    const QList<qint64> rows = {rowOf(files[0]), rowOf(files[3]), 999999, 0};
    ASSERT_NE(rows[0], 0);
    ASSERT_NE(rows[1], 0);
    show(files[0], 4);
    TTagEditorState::type(svc->state().ID3Album, "Red");
    svc->beginWorkList(4);
    {
        kv::tagedit::SaveAhead ahead(*svc, tag, files, true, 1, 64, rows);
        for (int i = 0; i < ahead.count(); ++i)
            EXPECT_TRUE(ahead.finish(i)) << i;
    }
    svc->endWorkList();
    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const QVariantList row = songRow(files[i]);
        ASSERT_FALSE(row.isEmpty());
        EXPECT_EQ(row[S::album].toString(), "Red");
        EXPECT_EQ(row[S::title].toString(), QStringLiteral("Song %1").arg(i + 1)) << "each row keeps its own song";
    }
    // files[3] keeps the same row, and the count shows no rows were added.
    EXPECT_EQ(rowOf(files[3]), rows[1]);
    lib.songs().setFiltered(false);
    EXPECT_EQ(lib.songs().recordCount(), 4);
}

// ------------------------------------------------------------ editor fill

TEST_F(TagEditTest, ShowTagInEditorOneSongAndSeveral) {
    TTAGRec t;
    t.Album = "Blue";
    t.Artist = "X";
    t.Title = "One";
    t.Track = "01";
    t.Tracks = "09";
    t.Lyrics = "la la";
    const QString f = makeSong("a", "1.mp3", t);
    TKRVLTag reader;
    const TTAGRec rec = reader.SetFileName(f);
    TTagEditService::Selection sel;
    // A default Selection stands for a single song.
    svc->ShowTagInEditor(rec, sel);
    const TTagEditorState& st = svc->state();
    EXPECT_FALSE(st.several);
    EXPECT_EQ(st.status, "Selected file: " + rec.FileName);
    EXPECT_EQ(st.ID3Title.text, "One");
    EXPECT_EQ(st.ID3Track.text, "01");
    EXPECT_EQ(st.Lyrics.text, "la la");
    EXPECT_TRUE(st.ID3Haslyrics.checked);
    // The file has no picture, so the art box is disabled; in the pictures test it is enabled.
    EXPECT_FALSE(st.ID3HasArt.enabled);
    // The song has no album artist, so that box is hidden.
    EXPECT_FALSE(st.albumArtistVisible);

    struct Case {
        const char* name;
        TTagEditService::Selection sel;
        bool several;
    };
    // Several-songs mode needs more than one grid row, plus two selected rows, Ctrl held, or focus
    // on the album list. The folder case also passes the folder shown in the status.
    const std::vector<Case> cases = {
        {"two rows selected", {TTagEditService::Selection::SongGrid, 2, 5, false, false, {}}, true},
        {"ctrl held", {TTagEditService::Selection::SongGrid, 1, 5, true, false, {}}, true},
        {"album list focused with many songs", {TTagEditService::Selection::AlbumList, 1, 4, false, false, {}}, true},
        {"album list focused with one song", {TTagEditService::Selection::AlbumList, 1, 1, false, false, {}}, false},
        {"two selected in a one-row grid", {TTagEditService::Selection::SongGrid, 2, 1, false, false, {}}, false},
        {"folder: ctrl and shift", {TTagEditService::Selection::FolderFiles, 1, 3, true, true, "/m/"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        svc->ShowTagInEditor(rec, c.sel);
        EXPECT_EQ(st.several, c.several);
        EXPECT_EQ(st.ID3Title.enabled, !c.several);
        EXPECT_EQ(st.lyricsTabVisible, !c.several);
        if (c.several) {
            // In several mode the track box shows "--" and the title is empty.
            EXPECT_EQ(st.ID3Track.text, "--");
            EXPECT_TRUE(st.ID3Title.text.isEmpty());
        }
    }
    // The last case, a folder, sets the status.
    EXPECT_EQ(st.status, "Directory selected: /m/");
}

TEST_F(TagEditTest, AlbumArtistModeFollowsTheSongAndTheButton) {
    TTAGRec t;
    t.Album = "Blue";
    t.Artist = "X";
    t.AlbumArtist = "Band";
    const QString f = makeSong("a", "1.mp3", t);
    show(f, 1);
    TTagEditorState& st = svc->state();
    EXPECT_TRUE(st.albumArtistVisible);
    // A song with an album artist turns the mode on and fills the box.
    EXPECT_TRUE(st.Bar_SaveAlbumArtist);
    EXPECT_EQ(st.ID3AlbumArtist.text, "Band");
    // Turning the mode off empties the box.
    svc->SetAlbumArtistMode(false);
    EXPECT_FALSE(st.Bar_SaveAlbumArtist);
    EXPECT_TRUE(st.ID3AlbumArtist.text.isEmpty());
    svc->AlbumArtistButtonClicked(true);
    EXPECT_TRUE(st.albumArtistVisible);
    // The button fills the box with "Various Artists" but leaves it marked unchanged.
    EXPECT_EQ(st.ID3AlbumArtist.text, "Various Artists");
    EXPECT_FALSE(st.ID3AlbumArtist.changed);
}

TEST_F(TagEditTest, SuggestionListKeepsNineEntriesAndTheLastUnderKeyOne) {
    QStringList list;
    for (int i = 1; i <= 9; ++i)
        list = TTagEditService::RememberSuggestion("Moods", QStringLiteral("mood %1").arg(i), list);
    list = TTagEditService::RememberSuggestion("Moods", "tenth", list);
    // Remembering a value already in the list does not grow it.
    list = TTagEditService::RememberSuggestion("Moods", "mood 3", list); // already listed
    EXPECT_EQ(list.size(), 10);
    kv::IniFile& ini = settings->file();
    // The value remembered last is stored under key 1.
    EXPECT_EQ(ini.readString("Moods", "1"), "mood 3");
    EXPECT_EQ(ini.readString("Moods", "2"), "mood 1");
    EXPECT_EQ(ini.readString("Moods", "10"), "mood 9");
    // Nothing is stored past key 10.
    EXPECT_EQ(ini.readString("Moods", "11"), "");
    const QStringList loaded = TTagEditService::LoadSuggestions("Moods");
    // LoadSuggestions gives nine entries, and "tenth" is not among them.
    EXPECT_EQ(loaded.size(), 9);
    EXPECT_FALSE(loaded.contains("tenth"));
}

TEST(TagEditorLists, GenresRatingsAndTwoDigits) {
    const QStringList& g = kv::tagedit::EditorGenres();
    // The list holds 149 genre names, checked at four indices including the last, "Unknown".
    ASSERT_EQ(g.size(), 149);
    EXPECT_EQ(g[0], "Blues");
    EXPECT_EQ(g[123], "Acapella");
    EXPECT_EQ(g[141], "Cristian Rock");
    EXPECT_EQ(g[148], "Unknown");
    EXPECT_EQ(kv::tagedit::RatingEntries().size(), 6);
    // There are six rating entries; the last is five U+00B6 characters.
    EXPECT_EQ(kv::tagedit::RatingEntries()[5], QString(5, QChar(0x00B6)));
    EXPECT_EQ(kv::tagedit::TwoDigits(7), "07");
    EXPECT_EQ(kv::tagedit::TwoDigits(12), "12");
    // Only the last two digits are kept.
    EXPECT_EQ(kv::tagedit::TwoDigits(112), "12");
}

TEST(AlbumImageRename, ANewCaseOfTheNameIsARenameAndATwinIsAnotherFile) {
    QTemporaryDir dir;
    kv::platform::forgetVolumeFacts();
    if (kv::platform::folderFoldsCase(dir.path()))
        GTEST_SKIP() << "the temporary folder folds case";
    struct Case {
        const char* what;
        const char* twin; // another image under the new name, or null
        kv::tagedit::ImageCollisionChoice::Kind answer;
        bool renamed;
        QStringList after;
        QStringList asked;
    };
    using Choice = kv::tagedit::ImageCollisionChoice;
    // "tides.jpg" goes to "Tides.jpg". Alone, it is renamed. With a twin the dialog is asked:
    // Cancel leaves both files, and Overwrite replaces the twin. The result names the file that
    // now holds "image".
    const Case cases[] = {
        {"alone", nullptr, Choice::Cancel, true, {"Tides.jpg"}, {}},
        {"twin, cancelled", "Tides.jpg", Choice::Cancel, false, {"Tides.jpg", "tides.jpg"},
         {"tides.jpg -> Tides.jpg (Tides01.jpg)"}},
        {"twin, overwritten", "Tides.jpg", Choice::Overwrite, true, {"Tides.jpg"},
         {"tides.jpg -> Tides.jpg (Tides01.jpg)"}},
    };
    for (const Case& c : cases) {
        const QString folder = dir.filePath(QString::fromLatin1(c.what)) + '/';
        QDir().mkpath(folder);
        ASSERT_TRUE(kvtest::writeAll(folder + "tides.jpg", "image"));
        if (c.twin) {
            ASSERT_TRUE(kvtest::writeAll(folder + c.twin, "twin"));
        }
        FakeUi ui;
        ui.answer = {c.answer, {}};
        const QString result = kv::tagedit::RenameImageInFolder(folder + "tides.jpg", "Tides.jpg", &ui);
        EXPECT_EQ(result, folder + (c.renamed ? "Tides.jpg" : "tides.jpg")) << c.what;
        EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), c.after) << c.what;
        EXPECT_EQ(ui.collisions, c.asked) << c.what;
        // The renamed or kept file still holds "image", not the twin's content.
        EXPECT_EQ(kvtest::readAll(folder + (c.renamed ? "Tides.jpg" : "tides.jpg")), QByteArray("image")) << c.what;
    }
}

TEST(AlbumImageRename, NamesAndCollisions) {
    using kv::tagedit::RenamedImageName;
    // The old album is replaced by the new one wherever it matches, case ignored, and the old
    // artist by the new: "MARA - tides" becomes "Lena - Harbour".
    EXPECT_EQ(RenamedImageName("Tides - front.jpg", "Tides", "Harbour", "Mara", "Lena"), "Harbour - front.jpg");
    EXPECT_EQ(RenamedImageName("MARA - tides.png", "Tides", "Harbour", "Mara", "Lena"), "Lena - Harbour.png");
    // An old album with a separator does not match "a - b", so the name is unchanged.
    EXPECT_EQ(RenamedImageName("a - b.jpg", "a/b", "x", "", ""), "a - b.jpg");
    EXPECT_EQ(RenamedImageName("Tides.jpg", "Tides", "../../x", "", ""), "..-..-x.jpg")
        << "separators in the new title never leave the folder";
    // An empty new album leaves the name as it is.
    EXPECT_EQ(RenamedImageName("Tides.jpg", "Tides", "", "", ""), "Tides.jpg");

    QTemporaryDir dir;
    const QString a = dir.path() + "/a.jpg";
    const QString b = dir.path() + "/b.jpg";
    kvtest::writeAll(a, "AAA");
    kvtest::writeAll(b, "BBB");
    // The base ImageCollisionUi shows no dialog.
    kv::tagedit::ImageCollisionUi silent;
    EXPECT_EQ(kv::tagedit::RenameImageInFolder(a, "b.jpg", &silent), a) << "no dialog: both stay";
    EXPECT_EQ(kvtest::readAll(b), "BBB");
    // The first free numbered name is "b01.jpg".
    EXPECT_EQ(kv::tagedit::FreeNumberedName(b), dir.path() + "/b01.jpg");
    FakeUi ui;
    ui.answer = {kv::tagedit::ImageCollisionChoice::Overwrite, {}};
    // Overwrite moves a's content into b, and a is gone.
    EXPECT_EQ(kv::tagedit::RenameImageInFolder(a, "b.jpg", &ui), b);
    EXPECT_EQ(kvtest::readAll(b), "AAA");
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(kv::tagedit::RenameImageInFolder(b, "B.jpg", &ui), dir.path() + "/B.jpg") << "only the case changes";
    EXPECT_EQ(kvtest::readAll(dir.path() + "/B.jpg"), "AAA");
    // "../out.jpg" would leave the folder, so the image keeps its path.
    EXPECT_EQ(kv::tagedit::RenameImageInFolder(dir.path() + "/B.jpg", "../out.jpg", &ui), dir.path() + "/B.jpg");

    // An image whose name is not valid UTF-8 is renamed by its own bytes;
    // an existing target still goes through the collision dialog.
    const QByteArray odd = QFile::encodeName(dir.path()) + "/caf\xE9.jpg";
    // The raw name bytes become a QString path that still refers to that file.
    const QString oddName = kv::platform::pathFromNative(odd);
    ASSERT_TRUE(QFile::rename(dir.path() + "/B.jpg", dir.path() + "/plain.jpg"));
    // renamePath returns 0 on success.
    EXPECT_EQ(kv::platform::renamePath(dir.path() + "/plain.jpg", oddName), 0);
    const QString renamed = kv::tagedit::RenameImageInFolder(oddName, "Caf\u00e9 - front.jpg", &silent);
    EXPECT_EQ(renamed, dir.path() + "/Caf\u00e9 - front.jpg");
    EXPECT_EQ(kvtest::readAll(renamed), "AAA");
    kvtest::writeAll(dir.path() + "/c.jpg", "CCC");
    EXPECT_EQ(kv::platform::renamePath(dir.path() + "/c.jpg", oddName), 0);
    EXPECT_EQ(kv::tagedit::RenameImageInFolder(oddName, "Caf\u00e9 - front.jpg", &silent), oddName)
        << "no dialog: both stay";
    EXPECT_EQ(kvtest::readAll(renamed), "AAA");
    ui.answer = {kv::tagedit::ImageCollisionChoice::Overwrite, {}};
    // Overwrite replaces "AAA" with "CCC" and removes the odd-named file.
    EXPECT_EQ(kv::tagedit::RenameImageInFolder(oddName, "Caf\u00e9 - front.jpg", &ui), renamed);
    EXPECT_EQ(kvtest::readAll(renamed), "CCC");
    EXPECT_FALSE(kv::platform::fileExists(oddName));
}

} // namespace

// ------------------------------------------------------------ tools and work lists

// A tool's record (measured gains, parsed names) goes through SaveSongTag:
// only what the tool set changes, the library row follows the file, the
// toggles apply, and the editor keeps what the user typed.
TEST_F(TagEditTest, SaveToolRecordWritesTheToolsValuesAndLeavesTheEditorAlone) {
    TTAGRec t;
    t.Album = "Blue";
    t.Artist = "X";
    t.AlbumArtist = "Compiled";
    t.Title = "One";
    t.Comment = "ripped";
    t.Lyrics = "la la";
    const QString f1 = makeSong("tool", "1.mp3", t);
    t.AlbumArtist.clear();
    t.Title = "Two";
    const QString f2 = makeSong("tool", "2.mp3", t);
    import(music);
    show(f2, 2);
    TTagEditorState::type(svc->state().ID3Album, "Typed but not saved");
    ASSERT_FALSE(svc->state().Bar_SaveAlbumArtist);

    // Each record is read from the file with only its gain and peak changed.
    for (const QString& f : {f1, f2}) {
        TTAGRec rec = readFile(f);
        rec.TrackGain = f == f1 ? -312 : 245;
        rec.TrackPeak = "0.500000";
        EXPECT_TRUE(svc->SaveToolRecord(f, rec, true));
    }
    const TTAGRec r1 = readFile(f1);
    EXPECT_EQ(r1.TrackGain, -312);
    EXPECT_EQ(r1.TrackPeak, "0.500000");
    EXPECT_EQ(r1.Album, "Blue") << "the typed album is not the tool's";
    EXPECT_EQ(r1.AlbumArtist, "Compiled") << "each file keeps its own album artist";
    EXPECT_EQ(r1.Title, "One");
    EXPECT_EQ(r1.Lyrics, "la la");
    EXPECT_EQ(r1.Comment, "ripped");
    EXPECT_EQ(readFile(f2).AlbumArtist, "");
    EXPECT_EQ(readFile(f2).TrackGain, 245);
    EXPECT_EQ(songRow(f1)[S::volume].toInt(), -312) << "the library row follows the file";
    EXPECT_EQ(songRow(f2)[S::volume].toInt(), 245);
    // The typed box and its changed flag survive the tool saves.
    EXPECT_EQ(svc->state().ID3Album.text, "Typed but not saved");
    EXPECT_TRUE(svc->state().ID3Album.changed);

    // The tool bar toggles apply as for any save.
    svc->state().Bar_SaveNoComment = true;
    // With NoComment on, even a record read straight from the file loses its comment.
    EXPECT_TRUE(svc->SaveToolRecord(f1, readFile(f1), false));
    EXPECT_EQ(readFile(f1).Comment, "");
    EXPECT_TRUE(svc->state().Bar_SaveNoComment);
}

// Save over a work list: every entry made current and written in order,
// the playing file released around each write, the stop question between
// entries, and the renumber rules seeing each entry's position.
TEST_F(TagEditTest, SaveOverAWorkListStopsWhenAskedAndRenumbersByPosition) {
    const QStringList files = makeAlbum("wl", "Blue", "X", 3);
    import(music);
    show(files[0], 3);
    // The work list is built over a table view of the library and the fixture's tag object.
    kv::library::TableWorkListView view(lib);
    kv::library::TWorkList work(lib, view, tag);

    QList<int> positions;
    svc->state().Bar_RenumberSongs = true;
    // The Renumber hook records each entry's position and sets the track from it, giving 10, 11
    // and 12.
    svc->Renumber = [&](TTAGRec& rec) {
        positions << svc->workListPosition();
        rec.Track = QString::asprintf("%02d", 10 + svc->workListPosition());
        return false;
    };
    // Saving over the work list writes all three files.
    EXPECT_EQ(svc->Save(work), 3);
    EXPECT_EQ(positions, QList<int>({0, 1, 2}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readFile(files[i]).Track, QString::asprintf("%02d", 10 + i));
    // Six calls are a release and a take up for each of the three files.
    EXPECT_EQ(hook.calls.size(), 6);
    EXPECT_EQ(hook.calls.value(0), "release 01.mp3");
    EXPECT_EQ(hook.calls.value(1), "take up 01.mp3");
    EXPECT_TRUE(work.isEmpty()) << "FinishWorkList ran";
    EXPECT_FALSE(svc->inWorkList());
    svc->Renumber = {};
    svc->state().Bar_RenumberSongs = false;

    // Escape during the first entry; the user confirms the stop.
    hook.calls.clear();
    TTagEditorState::type(svc->state().ID3Year, "1999");
    // The stop question will be answered yes.
    host.yes = true;
    // Write raises the stop request during the first entry's write.
    svc->Write = [&](TKRVLTag& t, const TTAGRec& rec) {
        kv::mainState().FStopRequested = true;
        t.WriteTags(rec);
        return t.LastWriteOk();
    };
    // Only the first file is written, since the stop is acted on between entries.
    EXPECT_EQ(svc->Save(work), 1);
    EXPECT_EQ(readFile(files[0]).Year, "1999");
    EXPECT_NE(readFile(files[1]).Year, "1999") << "stopped between the songs";
    EXPECT_EQ(songRow(files[0])[S::year].toString(), "1999");
    // The request is cleared once the stop has been handled.
    EXPECT_FALSE(kv::mainState().FStopRequested);
}
