/*
 * Checks the TagText helpers one table at a time: track and total normalisation, gain parsing and
 * formatting in hundredths of a dB, boolean texts, the album key hash, clearing a TTAGRec, and
 * accent repair. Each table row pairs an input with the exact output expected.
 */
#include "tags/core/TagText.h"

#include <gtest/gtest.h>

using namespace kv::tags;

TEST(TagText, NormaliseNumber) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"7/12", "07"}, {"107", "07"}, {"0", ""},    {"00", "00"}, {"7", "07"},    {"12", "12"},
                 {"", ""},       {"112/20", "12"}, {"/5", ""}, {"3/", "03"}, {"0/12", ""}, {"2023", "23"}};
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseNumber(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TagText, NormaliseTotal) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"7/12", "12"}, {"3/5", "05"}, {"3/0", ""},   {"7", ""},     {"100", ""},  {"101", "01"},
                 {"200", "01"},  {"201", "02"}, {"1512", "15"}, {"abc", ""}, {"", ""},     {"1/", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseTotal(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TagText, ParseGain) {
    const struct {
        const char* in;
        int out;
    } cases[] = {{"-6.50 dB", -650}, {"+3,20 DB", 320}, {"  1.5db ", 150}, {"", 0},        {"dB", 0},
                 {"9999", 9999},     {"9999 dB", 9999}, {"abc", 0},        {"-0.004", 0}, {"2.25", 225},
                 {"1e400", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseGain(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST(TagText, FormatGain) {
    EXPECT_EQ(FormatGain(-650), QStringLiteral("-6.50 dB"));
    EXPECT_EQ(FormatGain(0), QStringLiteral("0.00 dB"));
    EXPECT_EQ(FormatGain(1234), QStringLiteral("12.34 dB"));
    EXPECT_EQ(FormatGain(-5), QStringLiteral("-0.05 dB"));
    // 9999 is the value ClearTagRec puts in both gains, and FormatGain writes nothing for it.
    EXPECT_EQ(FormatGain(9999), QString());
    // What FormatGain writes, ParseGain reads back.
    for (int v : {-1500, -650, -1, 0, 7, 250, 1800})
        EXPECT_EQ(ParseGain(FormatGain(v)), v);
}

TEST(TagText, BooleanTexts) {
    // "True" and "t" in any case read as true; a leading space or "1" reads as false.
    EXPECT_TRUE(TextToBool(QStringLiteral("True")));
    EXPECT_TRUE(TextToBool(QStringLiteral("t")));
    EXPECT_TRUE(TextToBool(QStringLiteral("TRUE")));
    EXPECT_FALSE(TextToBool(QStringLiteral("False")));
    EXPECT_FALSE(TextToBool(QString()));
    EXPECT_FALSE(TextToBool(QStringLiteral(" True")));
    EXPECT_FALSE(TextToBool(QStringLiteral("1")));
    EXPECT_EQ(BoolToText(true), QStringLiteral("True"));
    EXPECT_EQ(BoolToText(false), QStringLiteral("False"));
}

// Keys computed by hand with a standard CRC-32 (zlib) over the Windows-1252
// bytes, without its final inversion.
TEST(TagText, AlbumIndex) {
    EXPECT_EQ(MakeAlbumIndex(QString(), QStringLiteral("The Beatles"), QStringLiteral("Abbey Road")),
              QByteArray("3086A43F"));
    // Case does not matter, and the album artist wins over the artist.
    EXPECT_EQ(MakeAlbumIndex(QStringLiteral("THE BEATLES"), QStringLiteral("Ringo"), QStringLiteral("ABBEY road")),
              QByteArray("3086A43F"));
    EXPECT_EQ(MakeAlbumIndex(QStringLiteral("Various Artists"), QString(), QStringLiteral("Now 1")),
              QByteArray("E33D9207"));
    EXPECT_EQ(MakeAlbumIndex(QString(), QStringLiteral("Bjö"), QStringLiteral("DÉBUT")), QByteArray("66EF8898"));
    EXPECT_EQ(MakeAlbumIndex(QString(), QStringLiteral("A"), QString()), QByteArray("7E288C42"));
    // Always eight digits, leading zeros kept.
    EXPECT_EQ(MakeAlbumIndex(QString(), QStringLiteral("A2"), QStringLiteral("X")), QByteArray("0D89CE64"));
    // A character the code page cannot hold hashes as "?".
    EXPECT_EQ(MakeAlbumIndex(QString(), QStringLiteral("Ω"), QStringLiteral("X")), QByteArray("41518094"));
    EXPECT_EQ(MakeAlbumIndex(QString(), QString(), QString()), QByteArray("00000000"));
    EXPECT_EQ(AlbumKeyHash(QByteArray()), 0xFFFFFFFFu);
    EXPECT_EQ(AlbumKeyHash("X"), AlbumKeyHash("x")); // A-Z folded while hashing
}

TEST(TagText, ClearTagRecKeepsTheSharedList) {
    TTAGRec rec;
    rec.Title = QStringLiteral("t");
    rec.TrackGain = 5;
    rec.AlbumIndex = "12345678";
    // Clearing empties text and key, sets both gains to 9999 and the version to "----", and leaves
    // Accessed valid.
    ClearTagRec(rec);
    ASSERT_TRUE(rec.Extra);
    EXPECT_EQ(rec.TagVersion, QStringLiteral("----"));
    EXPECT_EQ(rec.TrackGain, 9999);
    EXPECT_EQ(rec.AlbumGain, 9999);
    EXPECT_TRUE(rec.Title.isEmpty());
    EXPECT_TRUE(rec.AlbumIndex.isEmpty());
    EXPECT_TRUE(rec.Accessed.isValid());
    rec.Extra->append(QStringLiteral("APE|a|b"));
    // copy shares Extra with rec. The second clear empties that shared list in place rather than
    // giving rec a new one, so copy sees it empty.
    const TTAGRec copy = rec;
    ClearTagRec(rec);
    EXPECT_EQ(copy.Extra.get(), rec.Extra.get());
    EXPECT_TRUE(copy.Extra->isEmpty());
}

TEST(TagText, RepairAccentsKeepsUnicode) {
    // "Ã©" (UTF-8 of é read byte by byte) is repaired; Greek text survives.
    EXPECT_EQ(RepairAccents(QStringLiteral("CafÃ© Ωμέγα")), QStringLiteral("Café Ωμέγα"));
    EXPECT_EQ(RepairAccents(QStringLiteral("plain")), QStringLiteral("plain"));
}
