/*
 * Checks how sixteen tag-version switches map to and from their option string: the box names and
 * their character positions, decoding a string into flags, encoding flags back, and round trips.
 * flagsOf builds expected flags from box names looked up in tagVersionBoxNames, so every case is
 * written by name rather than by index. The positions skip 4 and 9, which hold the '-' separators,
 * so sixteen switches spread over characters 0 to 17.
 */
#include "ui/options/TagVersions.h"

#include <gtest/gtest.h>

#include <set>

using namespace kv::ui;

namespace {

// An unknown name fails the test through EXPECT_GE and is left out, so the array is never indexed
// with -1.
TagVersionFlags flagsOf(std::initializer_list<const char*> on) {
    TagVersionFlags f{};
    for (const char* name : on) {
        const int i = tagVersionBoxNames().indexOf(QString::fromLatin1(name));
        EXPECT_GE(i, 0) << name;
        if (i >= 0)
            f[static_cast<std::size_t>(i)] = true;
    }
    return f;
}

} // namespace

// Positions run in three groups: indices 0-3 map to 0-3, indices 4-7 to 5-8, and indices 8-15 to
// 10-17. For example, MP3_ID3v2 at index 12 maps to 14, and OGG_OGGTag at index 8 maps to 10.
TEST(TagVersions, BoxNamesAndPositionsCoverTheStringWithoutTheSeparators) {
    const QStringList& names = tagVersionBoxNames();
    ASSERT_EQ(names.size(), 16);
    EXPECT_EQ(names.front(), "APE_APETag");
    EXPECT_EQ(names.back(), "MP3_APETag");
    std::set<int> positions;
    for (int i = 0; i < kTagVersionBoxes; ++i)
        positions.insert(tagVersionPosition(i));
    EXPECT_EQ(positions.size(), 16u);
    EXPECT_FALSE(positions.count(4));
    EXPECT_FALSE(positions.count(9));
    EXPECT_EQ(*positions.rbegin(), 17);
    EXPECT_EQ(tagVersionPosition(names.indexOf("MP3_ID3v2")), 14);
    EXPECT_EQ(tagVersionPosition(names.indexOf("OGG_OGGTag")), 10);
    // Indices outside 0..15 on either side give -1 rather than a position.
    EXPECT_EQ(tagVersionPosition(-1), -1);
    EXPECT_EQ(tagVersionPosition(16), -1);
}

// Any character but '1' decodes as off, including a trailing '-' at position 17. Characters past
// position 17, as in the last case, are ignored.
TEST(TagVersions, DecodeTable) {
    struct Case {
        const char* text;
        std::initializer_list<const char*> on;
    };
    const Case cases[] = {
        {"1001-1001-1001111-", {"APE_APETag", "APE_Delete", "FLA_FLATag", "FLA_Delete", "OGG_OGGTag", "OGG_Delete",
                                "MP3_ID3v2", "MP3_ID3v1", "MP3_Delete"}},
        {"1001-1001-10011110", {"APE_APETag", "APE_Delete", "FLA_FLATag", "FLA_Delete", "OGG_OGGTag", "OGG_Delete",
                                "MP3_ID3v2", "MP3_ID3v1", "MP3_Delete"}},
        {"0000-0000-0000000-", {}},
        {"0000-0000-00000001", {"MP3_APETag"}},
        {"0110-0110-0110010-", {"APE_ID3v2", "APE_ID3v1", "FLA_ID3v2", "FLA_ID3v1", "OGG_ID3v2", "OGG_ID3v1", "MP3_ID3v1"}},
        // The separators carry no switch even when they hold '1'.
        {"00001000010000000-", {}},
        // Only '1' means on; short and garbage strings switch the rest off.
        {"", {}},
        {"11", {"APE_APETag", "APE_ID3v2"}},
        {"yes!-true-2222222x", {}},
        {"1111-1111-111111111111", {"APE_APETag", "APE_ID3v2", "APE_ID3v1", "APE_Delete", "FLA_FLATag", "FLA_ID3v2",
                                    "FLA_ID3v1", "FLA_Delete", "OGG_OGGTag", "OGG_ID3v2", "OGG_ID3v1", "OGG_Delete",
                                    "MP3_ID3v2", "MP3_ID3v1", "MP3_Delete", "MP3_APETag"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeTagVersions(QString::fromLatin1(c.text)), flagsOf(c.on)) << c.text;
}

// Encoding fills a "0000-0000-0000000-" template, so the separators stay '-'. Position 17 turns to
// '1' only for MP3_APETag and otherwise keeps its '-'.
TEST(TagVersions, EncodeStartsFromTheTemplate) {
    EXPECT_EQ(encodeTagVersions(TagVersionFlags{}), "0000-0000-0000000-");
    // Position 17 stays '-' while MP3_APETag is off.
    EXPECT_EQ(encodeTagVersions(flagsOf({"MP3_ID3v2", "MP3_ID3v1", "MP3_Delete"})), "0000-0000-0000111-");
    EXPECT_EQ(encodeTagVersions(flagsOf({"MP3_APETag"})), "0000-0000-00000001");
    TagVersionFlags all{};
    all.fill(true);
    EXPECT_EQ(encodeTagVersions(all), "1111-1111-11111111");
}

// The strings below use '-' at position 17 whenever MP3_APETag is off, so they come back
// unchanged. The string with a '0' there instead comes back with '-'.
TEST(TagVersions, RoundTrip) {
    for (const char* text : {"1001-1001-1001111-", "0000-0000-0000000-", "1111-1111-11111111", "0101-1010-0110100-",
                             "1001-1001-10011011"})
        EXPECT_EQ(encodeTagVersions(decodeTagVersions(QString::fromLatin1(text))), text);
    // The tag class's own default comes back in the dialog's spelling.
    EXPECT_EQ(encodeTagVersions(decodeTagVersions("1001-1001-10011110")), "1001-1001-1001111-");
    // Every single switch lands on its own position and nowhere else.
    for (int i = 0; i < kTagVersionBoxes; ++i) {
        // A single flag giving exactly one '1', at its own position, shows that no two boxes share
        // a character.
        TagVersionFlags f{};
        f[static_cast<std::size_t>(i)] = true;
        const QString text = encodeTagVersions(f);
        EXPECT_EQ(text.count(u'1'), 1);
        EXPECT_EQ(text.indexOf(u'1'), tagVersionPosition(i));
        EXPECT_EQ(decodeTagVersions(text), f);
    }
}
