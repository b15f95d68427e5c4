// Frame classes: names, pictures and image recognition, frames kept byte for
// byte, flags carried between versions.

#include "Id3v2TestUtil.h"

#include "tags/formats/id3v2/Id3v2.h"

#include <QTemporaryDir>

#include <attachedpictureframe.h>

#include <gtest/gtest.h>

using namespace kv::tags;
using namespace id3test;

// The name tables give an empty string both for an unknown four-letter id and for a three-letter
// id. Picture type 21, one past the last listed type 20, falls back to the same "Other" name as
// type 0.
TEST(Id3v2Frames, NameTable) {
    // The expected short name keeps its trailing space, so trimming the table entry would fail
    // this line.
    EXPECT_EQ(Id3v2FrameShortName("TRDA"), "Recorded in ");
    EXPECT_EQ(Id3v2FrameShortName("APIC"), "Picture");
    EXPECT_EQ(Id3v2FrameDescription("APIC"), "Attached picture");
    EXPECT_EQ(Id3v2FrameDescription("TXXX"), "User defined text information frame");
    EXPECT_EQ(Id3v2FrameShortName("WXXX"), "User URL");
    EXPECT_EQ(Id3v2FrameShortName("ZZZZ"), "");
    EXPECT_EQ(Id3v2FrameShortName("TIT"), "");
    EXPECT_EQ(Id3v2PictureTypeName(0), "Other");
    EXPECT_EQ(Id3v2PictureTypeName(3), "Cover (front)");
    EXPECT_EQ(Id3v2PictureTypeName(20), "Publisher/Studio logotype");
    EXPECT_EQ(Id3v2PictureTypeName(21), "Other");
    // The factory picks the class of the layout.
    EXPECT_TRUE(dynamic_cast<TTxxxTag*>(CreateId3v2Frame("TIT2").get()));
    // TXXX gets the class of WXXX, not the class of TIT2, and USLT gets the class of COMM. The
    // factory groups ids by body layout, so a new id must go to the class whose layout its body
    // has.
    EXPECT_TRUE(dynamic_cast<TWXXXTag*>(CreateId3v2Frame("TXXX").get()));
    EXPECT_TRUE(dynamic_cast<TWXXXTag*>(CreateId3v2Frame("WXXX").get()));
    EXPECT_TRUE(dynamic_cast<TCOMMTag*>(CreateId3v2Frame("USLT").get()));
    EXPECT_TRUE(dynamic_cast<TAPICTag*>(CreateId3v2Frame("APIC").get()));
    EXPECT_TRUE(dynamic_cast<TWURLTag*>(CreateId3v2Frame("WOAR").get()));
    EXPECT_TRUE(dynamic_cast<TPRIVTag*>(CreateId3v2Frame("PRIV").get()));
    // GEOB has no class of its own and gets the fallback class, which a later test shows keeping
    // such frames byte for byte.
    EXPECT_TRUE(dynamic_cast<TUnknownTag*>(CreateId3v2Frame("GEOB").get()));
}

TEST(Id3v2Frames, LoadPictureRecognisesImages) {
    QTemporaryDir dir;
    // Builds "BM" followed by four 32-bit little-endian words, the first being the size the file
    // declares, then pads or cuts to total. bmp(60, 60) declares exactly its length; bmp(61, 60)
    // claims one byte more than it holds and is rejected.
    auto bmp = [](std::uint32_t declaredSize, std::uint32_t total) {
        QByteArray b("BM");
        for (std::uint32_t v : {declaredSize, 0u, 54u, 40u})
            b.append(char(v)).append(char(v >> 8)).append(char(v >> 16)).append(char(v >> 24));
        b.resize(total, '\0');
        return b;
    };
    // result is LoadPicture's return code as the cases use it: 0 for a recognised image and 2 for
    // bytes it does not recognise. mime is the type expected afterwards, empty on any failure.
    struct Case {
        const char* what;
        QByteArray bytes;
        int result;
        const char* mime;
    };
    // Literals with embedded NULs pass their length, because the QByteArray(const char*)
    // constructor stops at the first zero byte.
    const std::vector<Case> cases = {
        {"bmp", bmp(60, 60), 0, "image/ms-bmp"},
        {"bmp with a wrong size field", bmp(61, 60), 2, ""},
        {"jfif", QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0rest", 15), 0, "image/jpeg"},
        {"exif", QByteArray("\xFF\xD8\xFF\xE1\0\x10" "Exif\0rest", 15), 0, "image/jpeg"},
        {"jpeg without a marker name", QByteArray("\xFF\xD8\xFF\xDB\0\x10xxxx\0rest", 15), 2, ""},
        {"gif", QByteArray("GIF89a rest"), 0, "image/gif"},
        {"tiff big endian", QByteArray("MM\0\x2A rest", 8), 0, "image/tiff"},
        {"tiff little endian", QByteArray("II\x2A\0 rest", 8), 0, "image/tiff"},
        {"png", QByteArray("\x89PNG\r\n\x1A\n rest", 13), 0, "image/png"},
        {"text", QByteArray("hello, world"), 2, ""},
        {"empty", QByteArray(), 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("img");
        kvtest::writeAll(path, c.bytes);
        // A fresh frame per case keeps an earlier case's MIME type or data from showing through a
        // failed load.
        TAPICTag pic;
        EXPECT_EQ(pic.LoadPicture(path), c.result);
        EXPECT_EQ(pic.Mime(), QString::fromLatin1(c.mime));
        // Only a successful load is expected to hold the file's bytes unchanged as picture data.
        if (c.result == 0) {
            EXPECT_EQ(pic.Data(), c.bytes);
        }
    }
    TAPICTag pic;
    // A path that does not exist gives 1, distinct from the 2 of a file that exists but is no
    // known image.
    EXPECT_EQ(pic.LoadPicture(dir.filePath("missing.jpg")), 1);
}

TEST(Id3v2Frames, AddPictureAndReadItBack) {
    QTemporaryDir dir;
    const QString image = dir.filePath("cover.png");
    const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(2000, '\x5A');
    kvtest::writeAll(image, png);
    const QString path = sineFixture(dir, "lame-v23.mp3");
    const QByteArray audio = audioOf(path);
    {
        // The inner scope destroys the tag object after the save, so the checks below see only
        // what reached the file.
        TID3v2Class cls(path);
        auto pic = std::make_unique<TAPICTag>();
        ASSERT_EQ(pic->LoadPicture(image), 0);
        pic->SetPictureType(3);
        pic->SetDesc(QStringLiteral("Vorderseite ü"));
        // SetMime lowercases the type, so "IMAGE/PNG" is kept and read back as "image/png".
        pic->SetMime("IMAGE/PNG");
        EXPECT_EQ(pic->Mime(), "image/png");
        cls.AddFrame(std::move(pic));
        EXPECT_TRUE(cls.SaveTag());
    }
    TagLibView v(path);
    const auto list = v.tag()->frameListMap()["APIC"];
    ASSERT_EQ(list.size(), 1u);
    auto* ap = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(list.front());
    ASSERT_TRUE(ap);
    EXPECT_EQ(tl(ap->mimeType()), "image/png");
    // Picture type 3, set above, is what TagLib calls a front cover.
    EXPECT_EQ(ap->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    EXPECT_EQ(tl(ap->description()), QStringLiteral("Vorderseite ü"));
    EXPECT_EQ(QByteArray(ap->picture().data(), int(ap->picture().size())), png);
    EXPECT_EQ(v.text("TIT2"), "Lame Title"); // the other frames stay
    EXPECT_EQ(audioOf(path), audio);

    // Our classes see it too; setters mark a change only when the value differs.
    TID3v2Class cls(path);
    // FindFrame returns a negative index when no frame has the id, hence the ASSERT before
    // Frame(i).
    const int i = cls.FindFrame("APIC");
    ASSERT_GE(i, 0);
    auto* pic = dynamic_cast<TAPICTag*>(cls.Frame(i));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->PictureTypeName(), "Cover (front)");
    EXPECT_EQ(pic->Data(), png);
    // Setting the values the frame already holds must leave Changed false, so an untouched frame
    // is not rebuilt on save.
    pic->SetPictureType(3);
    pic->SetDesc(QStringLiteral("Vorderseite ü"));
    pic->SetMime("image/png");
    EXPECT_FALSE(pic->Changed);
    pic->SetPictureType(4);
    EXPECT_TRUE(pic->Changed);
    // The TID3v2 reader is a separate route from TID3v2Class, and it also counts the one picture.
    TID3v2 id3;
    id3.ReadTag(path);
    EXPECT_EQ(id3.PictureCount(), 1);
}

TEST(Id3v2Frames, UnknownFramesAndFlagsAcrossVersions) {
    QTemporaryDir dir;
    // v2.4 frames with status flags (tag alter preservation 0x40, read only
    // 0x10) and a grouped frame (format flag 0x40, group byte first).
    const QByteArray geob = QByteArray("\0mime\0file\0desc\0payload\xFF\0", 25);
    // The group byte 0x07 comes before the text body, so a reader that did not skip it would see
    // the wrong text.
    const QByteArray grouped = QByteArray("\x07", 1) + text("grouped text");
    // 0x50 is the two status flags above combined (0x40 | 0x10). The TIT3 frame carries only the
    // grouping flag.
    const QByteArray body = frame(4, "GEOB", geob, 0x50, 0) + frame(4, "TIT3", grouped, 0, 0x40) +
                            frame(4, "TIT2", text("T"));
    const QString path = fileWithTag(dir, tag(4, body, 40));
    // TagLib reading the title confirms the handmade tag is well formed before our classes touch
    // it.
    EXPECT_EQ(TagLibView(path).text("TIT2"), "T"); // the crafted tag is valid
    {
        TID3v2Class cls(path);
        ASSERT_EQ(cls.FrameCount(), 3);
        // Frame(1) is the grouped TIT3, and its text must not include the group byte.
        EXPECT_EQ(dynamic_cast<TTxxxTag*>(cls.Frame(1))->Text, "grouped text");
        cls.SetVersion(4);
        EXPECT_TRUE(cls.SaveTag());
    }
    // Same version: byte for byte.
    EXPECT_TRUE(kvtest::readAll(path).contains(frame(4, "GEOB", geob, 0x50, 0) + frame(4, "TIT3", grouped, 0, 0x40)));
    {
        TID3v2Class cls(path);
        // Converting to v2.3 forces each kept frame's header into that version's layout.
        cls.SetVersion(3);
        EXPECT_TRUE(cls.SaveTag());
    }
    // v2.3: the same flags in that version's places, the group byte kept.
    const QByteArray b = kvtest::readAll(path);
    // In v2.3 the same two status flags sit at 0x80 and 0x20, giving 0xA0. On failure the message
    // shows the whole file as hex.
    EXPECT_TRUE(b.contains(frame(3, "GEOB", geob, 0xA0, 0))) << b.toHex().toStdString();
    // Grouping moves from 0x40 to 0x20 in the second flag byte, and the body, group byte included,
    // is unchanged.
    EXPECT_TRUE(b.contains(frame(3, "TIT3", grouped, 0, 0x20)));
    TagLibView v(path);
    EXPECT_EQ(v.version(), 3);
    EXPECT_EQ(v.text("TIT2"), "T");
    // Reading the v2.3 file back still yields three frames, with the group byte still stripped
    // from the text.
    TID3v2Class back(path);
    ASSERT_EQ(back.FrameCount(), 3);
    EXPECT_EQ(dynamic_cast<TTxxxTag*>(back.Frame(1))->Text, "grouped text");
}

// Changed frames are built straight into the tag: header and body bytes as
// each version stores them, one byte-order mark for a v2.3 text joined from
// several values, one per value in v2.4.
TEST(Id3v2Frames, ChangedFramesAreBuiltAsTheVersionStoresThem) {
    // The "lead" prefix checks that AppendTo appends after existing bytes rather than replacing
    // them. Only the frame's bytes are returned.
    const auto built = [](const TTag& f, int version) {
        QByteArray out("lead");
        f.AppendTo(out, version);
        EXPECT_TRUE(out.startsWith("lead"));
        // The same bytes as the frame's own header and body.
        const QByteArray body = f.WriteBody(version);
        // AppendTo must equal WriteHeader over the body's size followed by WriteBody, so the two
        // ways of building a frame stay in step.
        EXPECT_EQ(out.mid(4), f.WriteHeader(version, std::uint32_t(body.size())) + body);
        return out.mid(4);
    };
    const auto bytes = [](std::initializer_list<int> b) {
        QByteArray out;
        for (int c : b)
            out.append(char(c));
        return out;
    };
    // The frame holds two values, "a" and capital omega. In v2.3 the size 9 is the encoding byte
    // 1, one FF FE mark, then "a/Ω" as three UTF-16LE units (1+2+6). In v2.4 the size 5 is
    // encoding 3, "a", a NUL separator and the two UTF-8 bytes of omega.
    TTxxxTag values(QByteArrayLiteral("TPE1"));
    values.SetText(QStringLiteral("a"));
    values.Values << QString(QChar(0x3A9));
    struct Case {
        const TTag* frame;
        int version;
        QByteArray expected;
    };
    // Every character of "Ünï" exists in Latin-1, so encoding 0 is chosen and the body is 1 + 3 =
    // 4 bytes.
    TTxxxTag latin(QByteArrayLiteral("TALB"));
    latin.SetText(QString::fromUtf8("Ünï"));
    // The language "de" is padded with a space to three bytes. In v2.3 the size 14 is encoding 1,
    // language 3, marked "d" 4, a two-byte terminator 2 and marked omega 4. In v2.4 the size 8 is
    // 1 + 3 + "d" + NUL + two UTF-8 bytes.
    TCOMMTag comm(QByteArrayLiteral("COMM"));
    comm.Set("de", QStringLiteral("d"), QString(QChar(0x3A9)));
    // The fields are set directly instead of through SetText, so the frame is flagged changed but
    // has no value list.
    TTxxxTag empty(QByteArrayLiteral("TIT2"));
    empty.Changed = true;
    empty.Text = QStringLiteral("x");
    const Case cases[] = {
        {&values, 3, bytes({'T', 'P', 'E', '1', 0, 0, 0, 9, 0, 0, 1, 0xFF, 0xFE, 'a', 0, '/', 0, 0xA9, 0x03})},
        {&values, 4, bytes({'T', 'P', 'E', '1', 0, 0, 0, 5, 0, 0, 3, 'a', 0, 0xCE, 0xA9})},
        {&latin, 3, bytes({'T', 'A', 'L', 'B', 0, 0, 0, 4, 0, 0, 0, 0xDC, 'n', 0xEF})},
        {&comm, 3, bytes({'C', 'O', 'M', 'M', 0, 0, 0, 14, 0, 0, 1, 'd', 'e', ' ', 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF,
                          0xFE, 0xA9, 0x03})},
        {&comm, 4, bytes({'C', 'O', 'M', 'M', 0, 0, 0, 8, 0, 0, 3, 'd', 'e', ' ', 'd', 0, 0xCE, 0xA9})},
        // No value list: the text alone.
        {&empty, 3, bytes({'T', 'I', 'T', '2', 0, 0, 0, 2, 0, 0, 0, 'x'})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(built(*c.frame, c.version).toHex(' '), c.expected.toHex(' ')) << c.frame->ID.constData() << " v"
                                                                                  << c.version;
    // A body of 200 bytes: a syncsafe size in v2.4, a plain one in v2.3.
    TTxxxTag longer(QByteArrayLiteral("TIT2"));
    // 199 characters plus the encoding byte make a 200-byte body. v2.4 stores the size syncsafe as
    // 1×128 + 72, bytes 01 48; v2.3 stores it plain as 0xC8.
    longer.SetText(QString(199, u'x'));
    EXPECT_EQ(built(longer, 4).left(8), bytes({'T', 'I', 'T', '2', 0, 0, 1, 0x48}));
    EXPECT_EQ(built(longer, 3).left(8), bytes({'T', 'I', 'T', '2', 0, 0, 0, 0xC8}));
}
