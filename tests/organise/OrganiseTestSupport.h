#pragma once

#include "app/AppContext.h"
#include "import/Importer.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "organise/move/Organiser.h"
#include "support/TagFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace orgtest {

// Refusals answer No.
struct FakeHost : kvtest::RecordingHost {
    FakeHost() { refusal = No; }
};

// Records what organising asks of the window; hooks let a test act at a song.
class FakeUi : public kv::organise::OrganiseUi {
public:
    QStringList shown;
    QStringList released;
    QStringList messages;
    QList<kv::organise::CollisionInfo> collisions;
    kv::organise::CollisionChoice::Action collisionAction = kv::organise::CollisionChoice::Rename;
    int stopAtSong = -1; // ConfirmStop says yes before this many songs were shown
    std::function<void(int, const QString&)> onShow;

    void ShowWorkItem(int index, const QString& file, int) override {
        shown << file;
        if (onShow)
            onShow(index, file);
    }
    void ReleaseFile(const QString& file) override { released << file; }
    bool ConfirmStop() override { return stopAtSong >= 0 && shown.size() >= stopAtSong; }
    void ShowMessage(const QString& text) override { messages << text; }
    kv::organise::CollisionChoice AskCollision(const kv::organise::CollisionInfo& info) override {
        collisions << info;
        return {collisionAction, info.proposedName};
    }
};

struct SongSpec {
    QString file; // relative to the folder given
    QString artist;
    QString album;
    QString track;
    QString title;
    QString albumArtist = {};
};

// A copy of the MP3 fixture with the given tags; `padding` bytes of extra
// tag data make the file larger.
inline QString makeSong(const QString& root, const SongSpec& s, int padding = 0,
                        const char* fixture = "audio/tone.mp3") {
    return kvtest::writeTaggedSong(
        root + '/' + s.file,
        [&](kv::tags::TTAGRec& rec) {
            rec.Artist = s.artist;
            rec.Album = s.album;
            rec.Track = s.track;
            rec.Title = s.title;
            rec.AlbumArtist = s.albumArtist;
            rec.Year = QStringLiteral("2001");
            rec.Genre = QStringLiteral("Rock");
            if (padding > 0)
                rec.Comment = QString(padding, u'x');
        },
        fixture);
}

// Stand-in naming rules: base/ARTIST/ALBUM/TRACK - TITLE.ext, a separator
// in a value made "-". `raw` leaves values as they are (to see that the
// organiser itself keeps files inside the base folder).
inline kv::organise::NamingRules fakeNaming(bool raw = false) {
    kv::organise::NamingRules n = kv::organise::NamingRules::Default();
    n.buildPath = [raw](const QString& base, const QString&, const QString& source, const kv::tags::TTAGRec& r) {
        if (r.Artist.trimmed().isEmpty() || r.Album.trimmed().isEmpty())
            return QStringLiteral("1");
        const auto clean = [raw](QString v) { return raw ? v : v.replace(u'/', u'-'); };
        const QString artist = r.AlbumArtist.isEmpty() ? r.Artist : r.AlbumArtist;
        return base + '/' + clean(artist) + '/' + clean(r.Album) + '/' + r.Track + " - " + clean(r.Title) + '.' +
               QFileInfo(source).suffix().toLower();
    };
    return n;
}

class OrganiseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The trash of these tests stays in the temporary folder.
        QDir().mkpath(tmp.path() + "/xdg");
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.path() + "/xdg"));
        inbox = tmp.path() + "/inbox";
        base = tmp.path() + "/Music";
        QDir().mkpath(inbox);
        QDir().mkpath(base);
        kv::setHost(&host);
        libFile = tmp.path() + "/lib.edb";
        ASSERT_TRUE(lib.newLibrary(libFile)) << lib.lastError().toStdString();
    }
    void TearDown() override {
        lib.shutdown();
        kv::setHost(nullptr);
        kv::mainState().FStopRequested = false;
    }

    void import(const QString& folder) {
        kv::import::TImporter imp(lib);
        imp.LogFolder = tmp.path();
        imp.Options = {true, false, false, false};
        const auto r = imp.AddFolder(folder);
        ASSERT_TRUE(r.refused.isEmpty());
    }

    // Three songs of one album in the inbox, imported.
    void threeSongs() {
        for (int i = 1; i <= 3; ++i)
            makeSong(inbox + "/Tides", {QString("%1.mp3").arg(i), "Nightjar", "Tides", QString("0%1").arg(i),
                                        QString("Song %1").arg(i)});
        import(inbox);
    }

    std::unique_ptr<kv::organise::TOrganiser> organiser(FakeUi* u = nullptr, bool raw = false) {
        auto o = std::make_unique<kv::organise::TOrganiser>(lib, u ? u : &ui);
        o->Naming = fakeNaming(raw);
        o->Options = kv::organise::OrganiseOptions{};
        o->Options.deleteEmptyFolder = true;
        return o;
    }

    // Every stored file name of "songs".
    QStringList songFiles() {
        QStringList out;
        auto& t = lib.songs();
        t.setFiltered(false);
        t.refresh();
        for (int r = 0; r < t.recordCount(); ++r)
            out << t.valueAt(r, kv::library::songs::filename).toString();
        out.sort();
        return out;
    }
    QList<QVariantList> albums() {
        QList<QVariantList> out;
        auto& t = lib.master();
        t.setFiltered(false);
        t.refresh();
        for (int r = 0; r < t.recordCount(); ++r) {
            QVariantList row;
            for (int f = 0; f < kv::library::master::FieldCount; ++f)
                row << t.valueAt(r, f);
            out << row;
        }
        return out;
    }
    // Every row points at an existing file and every song has its album row.
    void expectConsistent() {
        QSet<QString> keys;
        for (const auto& a : albums())
            keys.insert(a[kv::library::master::index].toString());
        auto& t = lib.songs();
        t.setFiltered(false);
        t.refresh();
        for (int r = 0; r < t.recordCount(); ++r) {
            const QString f = t.valueAt(r, kv::library::songs::filename).toString();
            EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
            EXPECT_TRUE(keys.contains(t.valueAt(r, kv::library::songs::index).toString())) << f.toStdString();
        }
    }
    void reopen() {
        lib.shutdown();
        ASSERT_TRUE(lib.openLibrary(libFile)) << lib.lastError().toStdString();
    }

    QTemporaryDir tmp;
    QString inbox;
    QString base;
    QString libFile;
    FakeHost host;
    FakeUi ui;
    kv::library::LibraryService lib;
};

} // namespace orgtest
