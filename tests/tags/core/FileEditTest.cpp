// Saving through one shared view of a file: the staged view reads as the file
// will be, the commit writes exactly that (in place or by an atomic rewrite)
// and leaves a file that changed after it was read alone; the dispatcher's
// writers on the shared view produce the same files as each writer working
// on the file by itself.

#include "tags/core/FileBlocks.h"
#include "tags/core/FileEdit.h"
#include "tags/core/KRVLTag.h"
#include "tags/formats/ape/APETag.h"
#include "tags/formats/id3v1/ID3v1.h"

#include "TagTestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

#include <functional>

using namespace kv::tags;
using namespace kvtest;

namespace {

// Builds deterministic bytes from the seed. The `i >> 9` term shifts the pattern every 512 bytes,
// so slices taken at different offsets, and bytes built from different seeds, do not match by
// accident.
QByteArray patterned(qsizetype size, char seed) {
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = static_cast<char>(seed + i * 7 + (i >> 9));
    return b;
}

// One staged change, applied both to the edit and to a plain model of the file.
struct Op {
    bool head; // replaceHead(oldLength = n) or replaceTail(offset = size - n)
    // The number of old bytes replaced. At the head it is the old length; at the tail it is the
    // count cut from the end, staged as offset size - n.
    qsizetype n;
    // The new content. It may be empty, which removes the old bytes.
    QByteArray bytes;
};

// Mirrors an op on a plain byte array. The head case keeps everything after the first n bytes; the
// tail case keeps everything but the last n. For example, 12000 bytes with a tail op of n = 128
// and 200 new bytes give 12072.
void applyToModel(QByteArray& model, const Op& op) {
    if (op.head)
        model = op.bytes + model.mid(op.n);
    else
        model = model.left(model.size() - op.n) + op.bytes;
}

} // namespace

// Each case lists its staged ops and the Result commit must return. Ops that change only the tail,
// or leave the head at the same length, are expected in place. Any change of the head's length is
// expected to be rewritten.
TEST(TagFileEdit, StagedChangesReadAndLandAsTheModelSays) {
    const struct Case {
        const char* name;
        std::vector<Op> ops;
        TagFileEdit::Result expected;
    } cases[] = {
        {"nothing", {}, TagFileEdit::Result::Unchanged},
        {"same bytes back", {{true, 100, {}}, {false, 128, {}}}, TagFileEdit::Result::Unchanged}, // filled below
        {"head same size", {{true, 300, patterned(300, 'h')}}, TagFileEdit::Result::InPlace},
        {"tail replaced", {{false, 128, patterned(128, 't')}}, TagFileEdit::Result::InPlace},
        {"tail grows", {{false, 0, patterned(128, 'g')}}, TagFileEdit::Result::InPlace},
        {"tail cut", {{false, 500, {}}}, TagFileEdit::Result::InPlace},
        {"tail twice", {{false, 128, patterned(200, 'a')}, {false, 50, patterned(10, 'b')}},
         TagFileEdit::Result::InPlace},
        {"head and tail", {{true, 300, patterned(300, 'x')}, {false, 128, patterned(700, 'y')}},
         TagFileEdit::Result::InPlace},
        {"head grows", {{true, 300, patterned(4396, 'G')}, {false, 128, patterned(128, 'T')}},
         TagFileEdit::Result::Rewritten},
        {"head goes", {{true, 300, {}}}, TagFileEdit::Result::Rewritten},
        {"head added", {{true, 0, patterned(1024, 'N')}}, TagFileEdit::Result::Rewritten},
        {"head twice", {{true, 300, patterned(200, 'p')}, {true, 100, patterned(400, 'q')}},
         TagFileEdit::Result::Rewritten},
    };
    // A file the head block holds whole, and one with head, gap and tail.
    for (const qsizetype fileSize : {qsizetype(12000), qsizetype(300000)}) {
        for (const Case& c0 : cases) {
            // A copy, so the placeholder ops of "same bytes back" can be replaced without touching
            // the table.
            Case c = c0;
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("f.bin"));
            const QByteArray original = patterned(fileSize, 'o');
            ASSERT_TRUE(writeAll(path, original));
            // These ops can only be built once the original bytes exist. Putting back exactly the
            // same bytes must commit as Unchanged.
            if (std::string(c.name) == "same bytes back") {
                c.ops = {{true, 100, original.left(100)}, {false, 128, original.right(128)}};
            }
            const std::string what = std::string(c.name) + " / " + std::to_string(fileSize);

            TagFileBlocks blocks;
            // A new file in a temporary directory, so the blocks are expected to be writable.
            ASSERT_TRUE(blocks.openForEdit(path)) << what;
            EXPECT_TRUE(blocks.writable()) << what;
            TagFileEdit edit(blocks, path);
            QByteArray model = original;
            for (const Op& op : c.ops) {
                const bool staged =
                    op.head ? edit.replaceHead(op.n, op.bytes) : edit.replaceTail(edit.size() - op.n, op.bytes);
                ASSERT_TRUE(staged) << what;
                applyToModel(model, op);
                // After every op, both the size and the whole content must match the model, not
                // just the final state.
                ASSERT_EQ(edit.size(), model.size()) << what;
                ASSERT_EQ(edit.readAt(0, edit.size()), model) << what;
            }
            // Pieces across the boundaries read as the model does, as copies
            // and as views (small pieces lie inside one part).
            for (const qsizetype at : {qsizetype(0), qsizetype(250), model.size() / 2, model.size() - 300,
                                       model.size() - 128, model.size() - 3}) {
                if (at >= 0 && at < model.size()) {
                    // mid and readAt both stop at the end, so a read of 700 bytes at size - 3
                    // gives 3 bytes on both sides.
                    EXPECT_EQ(edit.readAt(at, 700), model.mid(at, 700)) << what << " at " << at;
                    for (const qsizetype n : {qsizetype(3), qsizetype(128), qsizetype(700)})
                        EXPECT_EQ(edit.viewAt(at, n), model.mid(at, n)) << what << " view at " << at << " " << n;
                }
            }
            // Views at the end of the file or at a negative offset must be empty, like reads.
            EXPECT_TRUE(edit.viewAt(model.size(), 10).isEmpty()) << what;
            EXPECT_TRUE(edit.viewAt(-1, 10).isEmpty()) << what;
            // Taken before the commit, so an Unchanged result can be shown to leave the
            // modification time as it was.
            const QDateTime before = QFileInfo(path).lastModified();
            EXPECT_EQ(edit.commit(), c.expected) << what << ": " << edit.errorString().toStdString();
            EXPECT_EQ(readAll(path), model) << what;
            if (c.expected == TagFileEdit::Result::Unchanged) {
                EXPECT_EQ(QFileInfo(path).lastModified(), before) << what;
            }
            // After an in-place or unchanged commit, the blocks object must describe the file as
            // it now is and still match the disk. A rewritten file is not checked here.
            if (c.expected != TagFileEdit::Result::Rewritten) {
                // The blocks hold the file as it now is.
                EXPECT_EQ(blocks.size(), model.size()) << what;
                EXPECT_EQ(blocks.readAt(0, model.size()), model) << what;
                EXPECT_TRUE(blocks.unchangedOnDisk()) << what;
            }
        }
    }
}

TEST(TagFileEdit, RefusesStagingOutsideTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    ASSERT_TRUE(writeAll(path, patterned(5000, 'r')));
    TagFileBlocks blocks;
    ASSERT_TRUE(blocks.openForEdit(path));
    TagFileEdit edit(blocks, path);
    // 5001 lies past the 5000-byte file, and negative offsets or lengths are refused.
    EXPECT_FALSE(edit.replaceTail(5001, "x"));
    EXPECT_FALSE(edit.replaceTail(-1, "x"));
    EXPECT_FALSE(edit.replaceHead(-1, "x"));
    ASSERT_TRUE(edit.replaceTail(4000, "tail"));
    // The tail is staged from offset 4000, so a head that replaces 4500 old bytes would overlap
    // it.
    EXPECT_FALSE(edit.replaceHead(4500, "x")); // reaches into the staged tail
    ASSERT_TRUE(edit.replaceHead(200, "head"));
    // After the head is staged, the edited file starts with the 4-byte "head", so an offset of 2
    // falls inside it.
    EXPECT_FALSE(edit.replaceTail(2, "x")); // inside the staged head
    EXPECT_EQ(edit.readAt(edit.size(), 10), QByteArray());
    EXPECT_EQ(edit.readAt(-5, 10), QByteArray());
    // The 4 head bytes, old bytes 200 to 4000 (3800 of them), and the 4 tail bytes.
    EXPECT_EQ(edit.size(), 4 + 3800 + 4);
}

// Whatever happened to the file after it was read, the commit writes nothing.
TEST(TagFileEdit, FileChangedAfterItWasReadIsLeftAlone) {
    const struct {
        const char* name;
        std::function<void(const QString&)> change;
    } changes[] = {
        {"truncated", [](const QString& p) { QFile(p).resize(3000); }},
        {"grown",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(patterned(100, 'z'));
         }},
        {"rewritten in place",
         [](const QString& p) {
             // The same size and the same name, so only the content and the modification time show
             // that the file changed.
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write(patterned(64, 'w'));
             f.close();
             // An older modification time, whatever the clock's resolution.
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000), QFileDevice::FileModificationTime);
         }},
        {"replaced by another file",
         [](const QString& p) {
             // The new file has the same 8000-byte size but is a different file under the same
             // name.
             const QString other = p + QStringLiteral(".new");
             ASSERT_TRUE(writeAll(other, patterned(8000, 'n')));
             ASSERT_TRUE(QFile::remove(p));
             ASSERT_TRUE(QFile::rename(other, p));
         }},
    };
    for (const auto& c : changes) {
        // Growing the head from 100 to 5000 bytes takes the rewrite path; an equal size takes the
        // in-place path. Both must refuse.
        for (const bool growHead : {false, true}) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("f.mp3"));
            ASSERT_TRUE(writeAll(path, patterned(8000, 'o')));
            TagFileBlocks blocks;
            ASSERT_TRUE(blocks.openForEdit(path));
            TagFileEdit edit(blocks, path);
            ASSERT_TRUE(edit.replaceHead(100, patterned(growHead ? 5000 : 100, 'h')));
            ASSERT_TRUE(edit.replaceTail(edit.size() - 128, patterned(128, 't')));
            // The change comes after staging and before the commit, which is the window the commit
            // must detect.
            c.change(path);
            const QByteArray changed = readAll(path);
            EXPECT_EQ(edit.commit(), TagFileEdit::Result::Failed) << c.name << " " << growHead;
            EXPECT_FALSE(edit.errorString().isEmpty());
            EXPECT_EQ(readAll(path), changed) << c.name << " " << growHead;
            // Hidden files are listed too, so a temporary file left by a refused rewrite would be
            // counted.
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
        }
    }
}

TEST(TagFileEdit, ReadOnlyFileIsReadButNeverWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.mp3"));
    const QByteArray original = patterned(6000, 'o');
    ASSERT_TRUE(writeAll(path, original));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    TagFileBlocks blocks;
    ASSERT_TRUE(blocks.openForEdit(path));
    // openForEdit still succeeds on a read-only file; it only reports that the file is not
    // writable.
    EXPECT_FALSE(blocks.writable());
    EXPECT_EQ(blocks.readAt(0, 6000), original);
    {
        // Staging the tail's own bytes needs no write, so even a read-only file commits as
        // Unchanged. The scope ends this edit before the next one is made on the same blocks.
        TagFileEdit same(blocks, path);
        ASSERT_TRUE(same.replaceTail(5872, original.right(128)));
        EXPECT_EQ(same.commit(), TagFileEdit::Result::Unchanged);
    }
    TagFileEdit edit(blocks, path);
    ASSERT_TRUE(edit.replaceTail(5872, patterned(128, 't')));
    // A real change to a read-only file fails, and the bytes stay as they were.
    EXPECT_EQ(edit.commit(), TagFileEdit::Result::Failed);
    EXPECT_EQ(readAll(path), original);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

TEST(TagFileBlocks, BlocksOfTheSameFileStateAreTakenOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.mp3"));
    ASSERT_TRUE(writeAll(path, patterned(200000, 'o')));
    TagFileBlocks read;
    ASSERT_TRUE(read.open(path));
    // The handle is closed but the blocks are kept. openForEdit given `&read` takes them over when
    // the file has not changed since.
    read.releaseHandle();
    const QByteArray head = read.head();
    TagFileBlocks edit;
    ASSERT_TRUE(edit.openForEdit(path, &read));
    EXPECT_EQ(edit.head(), head);
    // 200000 bytes reaches past the head and tail blocks, so this also checks reads of the middle
    // after the takeover.
    EXPECT_EQ(edit.readAt(0, 200000), patterned(200000, 'o'));

    // Changed in between: read again.
    TagFileBlocks again;
    ASSERT_TRUE(again.open(path));
    again.releaseHandle();
    // The file shrinks after the handle is released, so the earlier blocks must not be taken over.
    // The new open must see 150000 bytes, and a read of 200000 bytes is cut to that size.
    QFile(path).resize(150000);
    TagFileBlocks fresh;
    ASSERT_TRUE(fresh.openForEdit(path, &again));
    EXPECT_EQ(fresh.size(), 150000);
    EXPECT_EQ(fresh.readAt(0, 200000), patterned(200000, 'o').left(150000));
}

// ---------------------------------------------------------------------------
// The dispatcher's writers on the shared view.

namespace {

// A fixture MP3 set up by one of the layouts below.
QString makeLayout(const QTemporaryDir& dir, const QString& name, const QString& layout) {
    // The setup writes by name with the file-block path off, so the starting files do not depend
    // on the view that the tests compare.
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"), name);
    TKRVLTag t;
    t.Resolve = [](const QString& s) { return s; };
    t.UseFileBlocks = false;
    if (layout == u"plain")
        return path;
    if (layout == u"ape+v1") {
        TAPETag ape;
        ape.SetTitle(QStringLiteral("from ape"));
        ape.SetArtist(QStringLiteral("Artist"));
        // An extra APE item whose value is plain text under that key.
        ape.SetItem(QStringLiteral("Cover Art (Front)"), QStringLiteral("not really a picture"));
        EXPECT_TRUE(ape.WriteTag(path));
        TID3v1 v1;
        v1.SetTitle(QStringLiteral("from v1"));
        v1.SetLyrics(QStringLiteral("la la"));
        EXPECT_TRUE(v1.Save(path));
        return path;
    }
    // "v2+v1": an ID3v2.3 tag with padding and an ID3v1 tag.
    t.SetTagVersions(QStringLiteral("1001-1001-1001111-"));
    // A read then a write under this versions string, which builds the "v2+v1" layout from the
    // fixture.
    TTAGRec rec = t.SetFileName(path);
    rec.Title = QStringLiteral("Title");
    rec.Artist = QStringLiteral("Artist");
    rec.Album = QStringLiteral("Old album");
    rec.Comment = QStringLiteral("ripped");
    t.WriteTags(rec);
    EXPECT_TRUE(t.LastWriteOk());
    return path;
}

// Reads, applies the edit, writes, reports the result through `ok`, and returns the record the tag
// object holds after the write.
TTAGRec saveWith(const QString& path, bool view, const QString& versions, const std::function<void(TTAGRec&)>& edit,
                 bool& ok) {
    TKRVLTag t;
    t.Resolve = [](const QString& s) { return s; };
    t.UseFileBlocks = view;
    t.SetTagVersions(versions);
    TTAGRec rec = t.SetFileName(path);
    edit(rec);
    t.WriteTags(rec);
    ok = t.LastWriteOk();
    TTAGRec back = t.Record();
    // The list is copied out of the tag object, and a null list becomes empty. expectSameTags
    // dereferences Extra without checking it.
    back.Extra = std::make_shared<QStringList>(back.Extra ? *back.Extra : QStringList());
    return back;
}

// A smaller field set than a full record comparison. Extra is dereferenced, so both records need a
// non-null list.
void expectSameTags(const TTAGRec& a, const TTAGRec& b, const std::string& w) {
#define KV_SAME(field) EXPECT_EQ(a.field, b.field) << w << ": " #field
    KV_SAME(Bitrate); KV_SAME(Samplerate); KV_SAME(Duration); KV_SAME(Channelmode); KV_SAME(Size);
    KV_SAME(Rating); KV_SAME(AlbumRating); KV_SAME(TrackGain); KV_SAME(Artist); KV_SAME(Album);
    KV_SAME(AlbumArtist); KV_SAME(Title); KV_SAME(Year); KV_SAME(TagVersion); KV_SAME(Genre); KV_SAME(HasLyrics);
    KV_SAME(HasComment); KV_SAME(HasArt); KV_SAME(Track); KV_SAME(Tracks); KV_SAME(Comment); KV_SAME(Lyrics);
    KV_SAME(AlbumIndex);
#undef KV_SAME
    EXPECT_EQ(*a.Extra, *b.Extra) << w << ": Extra";
}

} // namespace

// For each layout, versions string and edit: the shared view and the by-name writers must leave
// identical files and the same success. The audio must be unchanged, and the returned record must
// match a fresh read.
TEST(KRVLTagSave, SharedViewWritesWhatEachWriterWrites) {
    const QString longText(6000, u'c');
    const struct {
        const char* layout;
        const char* versions;
        std::function<void(TTAGRec&)> edit;
        const char* what;
    } cases[] = {
        {"v2+v1", "1001-1001-1001111-", [](TTAGRec& r) { r.Album = QStringLiteral("New album"); }, "album in place"},
        {"plain", "1001-1001-1001111-", [](TTAGRec& r) { r.Album = QStringLiteral("New album"); },
         "ID3v2 and ID3v1 added to a file without tags"},
        {"v2+v1", "1001-1001-1001111-", [longText](TTAGRec& r) { r.Comment = longText; },
         "tag grows past its padding"},
        {"v2+v1", "1001-1001-1001111-", [longText](TTAGRec& r) { r.Lyrics = longText; },
         "Lyrics3 block grows the tail"},
        {"ape+v1", "0000-0000-00000111", [](TTAGRec& r) { r.Album = QStringLiteral("Ape album"); },
         "APE and ID3v1 both written"},
        {"ape+v1", "1001-1001-1001111-", [](TTAGRec& r) { r.Album = QStringLiteral("v2 album"); },
         "APE removed, ID3v2 added"},
        {"v2+v1", "1001-1001-1000111-", [](TTAGRec& r) { r.Album = QStringLiteral("no v2"); },
         "ID3v2 removed, APE added"},
        {"v2+v1", "1001-1001-1001001-", [](TTAGRec& r) { r.Album = QStringLiteral("no v1"); }, "ID3v1 removed"},
        {"v2+v1", "1001-1001-1001111-", [](TTAGRec&) {}, "nothing changed"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString viewFile = makeLayout(dir, QStringLiteral("view.mp3"), QString::fromLatin1(c.layout));
        const QString plainFile = makeLayout(dir, QStringLiteral("plain.mp3"), QString::fromLatin1(c.layout));
        // The two starting files are checked to be byte-equal, so any later difference comes from
        // the save path alone.
        ASSERT_EQ(readAll(viewFile), readAll(plainFile)) << c.what;
        const QByteArray audio = audioHash(viewFile);
        const QString versions = QString::fromLatin1(c.versions);
        bool viewOk = false, plainOk = false;
        const TTAGRec viewRec = saveWith(viewFile, true, versions, c.edit, viewOk);
        const TTAGRec plainRec = saveWith(plainFile, false, versions, c.edit, plainOk);
        EXPECT_TRUE(viewOk) << c.what;
        EXPECT_EQ(viewOk, plainOk) << c.what;
        EXPECT_EQ(readAll(viewFile), readAll(plainFile)) << c.what;
        EXPECT_EQ(audioHash(viewFile), audio) << c.what;
        expectSameTags(viewRec, plainRec, c.what);
        // What the record says the file holds is what a fresh read finds.
        TKRVLTag fresh;
        fresh.Resolve = [](const QString& s) { return s; };
        fresh.SetTagVersions(versions);
        TTAGRec again = fresh.SetFileName(viewFile);
        // The list is copied as in saveWith, so the comparison does not share it with the tag
        // object.
        again.Extra = std::make_shared<QStringList>(*again.Extra);
        expectSameTags(viewRec, again, std::string(c.what) + " (read again)");
        EXPECT_EQ(viewRec.Accessed, again.Accessed) << c.what;
        // The record's Size must be the file's size on disk after the save.
        EXPECT_EQ(viewRec.Size, static_cast<std::int32_t>(QFileInfo(viewFile).size())) << c.what;
    }
}

TEST(KRVLTagSave, SavedAlbumReadsBackInTagLib) {
    QTemporaryDir dir;
    const QString path = makeLayout(dir, QStringLiteral("song.mp3"), QStringLiteral("v2+v1"));
    const qint64 size = QFileInfo(path).size();
    TKRVLTag t;
    t.Resolve = [](const QString& s) { return s; };
    TTAGRec rec = t.SetFileName(path);
    // Albums of different lengths, down to one character, must all be saved without changing the
    // file's size.
    for (const char* album : {"Second album", "Third album title", "4"}) {
        rec.Album = QString::fromLatin1(album);
        t.WriteTags(rec);
        ASSERT_TRUE(t.LastWriteOk()) << album;
        EXPECT_EQ(t.Record().Album, QString::fromLatin1(album));
        EXPECT_EQ(QFileInfo(path).size(), size) << "saved in place";
        TagLib::MPEG::File f(QFile::encodeName(path).constData());
        ASSERT_TRUE(f.isValid());
        EXPECT_EQ(QString::fromStdWString(f.ID3v2Tag()->album().toWString()), QString::fromLatin1(album));
        EXPECT_EQ(QString::fromStdWString(f.ID3v1Tag()->album().toWString()), QString::fromLatin1(album));
        // Read again, so the next round starts from the file as this save left it.
        rec = t.SetFileName(path);
    }
}

// The file changes after the tag object read it and before the save: the
// save works on the file as it then is, as a save after a fresh read does.
TEST(KRVLTagSave, FileChangedBetweenReadAndSaveIsSavedAsItNowIs) {
    const struct {
        const char* what;
        std::function<void(const QString&)> change;
    } changes[] = {
        {"ID3v1 cut off", [](const QString& p) { QFile(p).resize(QFileInfo(p).size() - 128); }},
        {"APE tag added",
         [](const QString& p) {
             TAPETag ape;
             ape.SetTitle(QStringLiteral("from elsewhere"));
             ASSERT_TRUE(ape.WriteTag(p));
         }},
        {"ID3v2 grown by another program",
         [](const QString& p) {
             // Another tag object, working by name, grows the ID3v2 tag with a 9000-character
             // memo.
             TKRVLTag other;
             other.Resolve = [](const QString& s) { return s; };
             other.UseFileBlocks = false;
             TTAGRec r = other.SetFileName(p);
             r.Memo = QString(9000, u'm');
             other.WriteTags(r);
         }},
        {"audio and ID3v1 cut off", [](const QString& p) { QFile(p).resize(6000); }},
        // The ID3v2 header then claims more than the file holds: no ID3v2
        // write, as after a fresh read.
        {"cut inside the ID3v2 tag", [](const QString& p) { QFile(p).resize(2000); }},
    };
    for (const auto& c : changes) {
        QTemporaryDir dir;
        const QString path = makeLayout(dir, QStringLiteral("song.mp3"), QStringLiteral("v2+v1"));
        TKRVLTag t;
        t.Resolve = [](const QString& s) { return s; };
        t.SetTagVersions(QStringLiteral("1001-1001-1001111-"));
        TTAGRec rec = t.SetFileName(path);
        rec.Album = QStringLiteral("Saved album");
        // The change comes after the read and before the save, so the record was built from the
        // file as it was before the change.
        c.change(path);
        // The copy is taken after the change, so both saves start from the same bytes.
        const QString copy = dir.filePath(QStringLiteral("copy.mp3"));
        ASSERT_TRUE(QFile::copy(path, copy));
        t.WriteTags(rec);
        const bool ok = t.LastWriteOk();
        // The same record saved onto a copy of the changed file by the
        // writers working on the file by name.
        TKRVLTag plain;
        plain.Resolve = [](const QString& s) { return s; };
        plain.UseFileBlocks = false;
        plain.SetTagVersions(QStringLiteral("1001-1001-1001111-"));
        // The plain object's own read is discarded. What it writes is the edited record, pointed
        // at the copy.
        plain.SetFileName(copy);
        TTAGRec same = rec;
        same.FileName = copy;
        plain.WriteTags(same);
        EXPECT_EQ(ok, plain.LastWriteOk()) << c.what;
        // Only the cut inside the ID3v2 tag is expected to fail, and it must fail for both
        // writers.
        EXPECT_EQ(ok, std::string(c.what) != "cut inside the ID3v2 tag") << c.what;
        // Whether the save succeeded or not, the two files must end up byte-equal.
        EXPECT_EQ(readAll(path), readAll(copy)) << c.what;
        EXPECT_EQ(t.Record().Album, plain.Record().Album) << c.what;
    }
}
