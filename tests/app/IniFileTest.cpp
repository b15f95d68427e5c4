/*
 * Tests IniFile on files in a fresh temporary directory. The cases cover case-insensitive sections
 * and keys, the rules for reading integers and booleans, and reading the file anew on each read.
 * They also cover numbered lists, keeping foreign content, quoting and legacy encoding, unreadable
 * and unwritable files, deletion, nested batches that defer writing, and saving through symbolic
 * and hard links. kvtest::writeAll and readAll work on the raw bytes, so a test can set up a file
 * or check what the store wrote behind its back.
 */
#include "app/IniFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using kv::IniFile;
using kvtest::readAll;
using kvtest::writeAll;

namespace {

struct IniFixture : ::testing::Test {
    QTemporaryDir dir;
    // The file lies in the fixture's own directory and does not exist until a test writes it, so
    // every test starts from nothing.
    QString path() const { return dir.filePath(QStringLiteral("korvalune.ini")); }
};

} // namespace

TEST_F(IniFixture, SectionsAndKeysIgnoreCase) {
    // Two sections differing only in case act as one: both keys are read under any spelling and
    // listed in file order.
    ASSERT_TRUE(writeAll(path(), "[settings]\r\nLastView=2\r\n[Settings]\r\nScan Type=3\r\n"));
    IniFile ini(path());
    EXPECT_EQ(ini.readInteger("Settings", "lastview", 1), 2);
    EXPECT_EQ(ini.readInteger("SETTINGS", "scan type", 0), 3);
    EXPECT_EQ(ini.readSectionKeys("settings"), (QStringList{"LastView", "Scan Type"}));
    // A write to a key that exists under the other spelling updates it in place.
    ini.writeInteger("SETTINGS", "LASTVIEW", 3);
    EXPECT_EQ(ini.readInteger("settings", "LastView", 1), 3);
    // A count of 1 shows the line kept its original spelling LastView; a rewrite as LASTVIEW would
    // give 0.
    EXPECT_EQ(readAll(path()).count("astView"), 1);
}

TEST_F(IniFixture, IntegerAndBooleanRules) {
    struct Case {
        const char* value;
        int asInt;  // read with default 42
        bool asBool; // read with default true
    };
    // Integers take a sign, surrounding blanks and hex as $10 = 16 or 0x1F = 31. Trailing text,
    // decimals, a lone sign and values past int range fall back to 42. A parsed number reads as a
    // boolean true unless it is 0, and an unparsed value gives the default, so only "0" reads
    // false here.
    const Case cases[] = {
        {"5", 5, true},          {"0", 0, false},        {"1", 1, true},       {"-7", -7, true},
        {"abc", 42, true},       {"", 42, true},         {"12abc", 42, true},  {" 8 ", 8, true},
        {"$10", 16, true},       {"0x1F", 31, true},     {"99999999999", 42, true}, {"+3", 3, true},
        {"-", 42, true},         {"1.5", 42, true},
    };
    IniFile ini(path());
    for (const Case& c : cases) {
        ini.writeString("Player", "Value", QString::fromLatin1(c.value));
        EXPECT_EQ(ini.readInteger("Player", "Value", 42), c.asInt) << c.value;
        EXPECT_EQ(ini.readBool("Player", "Value", true), c.asBool) << c.value;
    }
    // "abc" read as a boolean with default false stays false.
    ini.writeString("Player", "Value", "abc");
    EXPECT_FALSE(ini.readBool("Player", "Value", false));
    // Booleans written by the store read back the same.
    ini.writeBool("Player", "Flag", true);
    EXPECT_TRUE(ini.readBool("Player", "Flag", false));
    EXPECT_EQ(ini.readString("Player", "Flag"), "1");
    ini.writeBool("Player", "Flag", false);
    EXPECT_FALSE(ini.readBool("Player", "Flag", true));
}

TEST_F(IniFixture, AbsentFileReadsDefaultsAndIsCreatedByFirstWrite) {
    IniFile ini(path());
    EXPECT_EQ(ini.readInteger("Settings", "Time Out", 10000), 10000);
    EXPECT_EQ(ini.readString("Settings", "Version", "0000.00.00.0"), "0000.00.00.0");
    // Reads alone leave the file uncreated.
    EXPECT_FALSE(QFile::exists(path()));
    ini.flush();
    EXPECT_FALSE(QFile::exists(path())) << "flush of an empty store creates nothing";
    ini.writeString("Settings", "Version", "1.00.00.1");
    EXPECT_TRUE(QFile::exists(path()));
}

TEST_F(IniFixture, EveryReadSeesTheFile) {
    IniFile ini(path());
    ini.writeInteger("Player", "Volume", 50);
    // Another process changes the file: the next read sees it.
    QByteArray data = readAll(path());
    // The blank added after 70 also checks that the reread value is trimmed.
    data.replace("Volume=50", "Volume=70 ");
    ASSERT_TRUE(writeAll(path(), data));
    EXPECT_EQ(ini.readInteger("Player", "Volume", 100), 70);
}

TEST_F(IniFixture, NumberedListsSkipBlanks) {
    // Keys 2 and 3 are blank and skipped, 4 is trimmed to Calm, and 7 is still read with 5 and 6
    // absent, so a gap does not end the list.
    ASSERT_TRUE(writeAll(path(), "[Moods]\n1=Happy\n2=   \n3=\n4= Calm \n7=Late\n"));
    IniFile ini(path());
    EXPECT_EQ(ini.readNumberedList("Moods", 10), (QStringList{"Happy", "Calm", "Late"}));
    // Written with true as the third argument, the keys come out as 01 and 02.
    ini.writeNumberedList("Last filters", {"a", "b"}, true);
    EXPECT_EQ(ini.readString("Last filters", "01"), "a");
    EXPECT_EQ(ini.readString("Last filters", "02"), "b");
    // Rewriting with one entry leaves only c, so the earlier 02 entry is removed, not kept.
    ini.writeNumberedList("Last filters", {"c"}, true);
    EXPECT_EQ(ini.readNumberedList("Last filters", 99, true), QStringList{"c"});
}

TEST_F(IniFixture, WritesKeepForeignContentAndUnicode) {
    // The comment line and the untouched [Grid] section must stay byte for byte at the head of the
    // file after the writes.
    ASSERT_TRUE(writeAll(path(), "; comment\n[Grid]\nState=AAAA\n\n[Settings]\nTime Out=5\n"));
    IniFile ini(path());
    ini.writeString("Album Artists", "1", QStringLiteral("Björk – 東京"));
    ini.writeInteger("Settings", "Time Out", 6);
    const QByteArray data = readAll(path());
    EXPECT_TRUE(data.startsWith("; comment\n[Grid]\nState=AAAA\n"));
    EXPECT_TRUE(data.contains("Time Out=6"));
    IniFile again(path());
    EXPECT_EQ(again.readString("album artists", "1"), QStringLiteral("Björk – 東京"));
    // Line breaks cannot enter a value.
    ini.writeString("Settings", "Multi", "a\r\nb");
    // CR and LF each become a blank, giving two blanks between a and b.
    EXPECT_EQ(IniFile(path()).readString("Settings", "Multi"), "a  b");
}

// A value whose blanks at either end or surrounding quotes the reader would
// take away is written in quotes, so every save keeps it as it was read.
TEST_F(IniFixture, ValuesKeepTheirBlanksAndQuotesThroughSaves) {
    // Each value sits in double quotes, one with a tab before the closing quote; after an
    // unrelated save, each must read back with the quotes removed and its inner blanks kept.
    ASSERT_TRUE(writeAll(path(), "[Options]\nTab=\"quoted\t\"\nLead=\"  two\"\nPlain=\"x\"\n"));
    IniFile ini(path());
    ASSERT_TRUE(ini.writeString("Options", "Other", "1"));
    const struct {
        const char* key;
        QString value;
    } cases[] = {{"Tab", QStringLiteral("quoted\t")}, {"Lead", QStringLiteral("  two")}, {"Plain", QStringLiteral("x")}};
    for (const auto& c : cases)
        EXPECT_EQ(IniFile(path()).readString("Options", c.key), c.value) << c.key;
    // Values written by the program itself.
    for (const QString& v : {QStringLiteral(" lead"), QStringLiteral("trail "), QStringLiteral("\"in quotes\""),
                             QStringLiteral("'single'"), QStringLiteral("half\"")}) {
        // Leading or trailing blanks, surrounding double quotes and a lone trailing quote must
        // each survive a write and a fresh read unchanged.
        ASSERT_TRUE(ini.writeString("Values", "v", v));
        EXPECT_EQ(IniFile(path()).readString("Values", "v"), v);
    }
    // A value that needs no quotes is saved bare, so the quotes around x in the original file are
    // dropped.
    EXPECT_TRUE(readAll(path()).contains("Plain=x\n"));
}

TEST_F(IniFixture, OldWindows1252FileIsRead) {
    ASSERT_TRUE(writeAll(path(), "[Groups]\n1=Caf\xE9\n"));
    // Byte 0xE9 alone is not valid UTF-8, so the file is decoded as Windows-1252, where it is é.
    EXPECT_EQ(IniFile(path()).readString("Groups", "1"), QStringLiteral("Café"));
}

TEST_F(IniFixture, BinaryFileBehavesEmptyAndIsNeverOverwritten) {
    // Builds 4096 bytes of a repeating pattern spread over many byte values, including NUL at i =
    // 0, so the content cannot pass as text.
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) & 0xFF);
    ASSERT_TRUE(writeAll(path(), garbage));
    IniFile ini(path());
    EXPECT_EQ(ini.readInteger("Settings", "Time Out", 10000), 10000);
    ini.flush();
    EXPECT_EQ(readAll(path()), garbage) << "flush leaves a foreign file alone";
    // The first write sets the foreign file aside under path plus .unreadable and starts a new
    // file, which holds no NUL bytes.
    ini.writeInteger("Player", "Volume", 80);
    EXPECT_EQ(ini.readInteger("Player", "Volume", 100), 80);
    EXPECT_EQ(readAll(path() + ".unreadable"), garbage) << "the foreign file is set aside, not lost";
    EXPECT_FALSE(readAll(path()).contains('\0'));
}

TEST_F(IniFixture, UnwritableLocationFailsQuietly) {
    // Even root cannot create files in /proc.
    IniFile ini(QStringLiteral("/proc/korvalune-test.ini"));
    // The write reports failure, and the read then returns the default because the failed value
    // was not kept.
    EXPECT_FALSE(ini.writeInteger("Player", "Volume", 5));
    EXPECT_EQ(ini.readInteger("Player", "Volume", 100), 100);
}

TEST_F(IniFixture, DeleteKeyAndSection) {
    IniFile ini(path());
    ini.writeString("File manager", "Library path", "/music");
    // Both spellings fill one section, and deletion and erasing match names ignoring case, so
    // deleting one key leaves its neighbour.
    ini.writeString("file manager", "Playlist path", "/lists");
    ini.deleteKey("FILE MANAGER", "library PATH");
    EXPECT_FALSE(ini.valueExists("File manager", "Library path"));
    EXPECT_TRUE(ini.valueExists("File manager", "Playlist path"));
    ini.eraseSection("File Manager");
    EXPECT_FALSE(ini.sectionExists("File manager"));
}

TEST_F(IniFixture, BatchWritesReachTheFileOnceAtTheEnd) {
    IniFile ini(path());
    ini.writeInteger("Player", "Volume", 10);
    {
        // Writes stay in memory until the outermost batch ends; the inner batch closing does not
        // write the file, as the Volume=20 check below shows.
        IniFile::Batch batch(ini);
        ini.writeInteger("Player", "Volume", 20);
        ini.writeString("Settings", "Version", "1.00.00.1");
        {
            IniFile::Batch inner(ini);
            ini.writeBool("Player", "Visible", true);
        }
        // Held in memory: readable through the store, not yet in the file.
        EXPECT_EQ(ini.readInteger("Player", "Volume", 0), 20);
        EXPECT_TRUE(ini.readBool("Player", "Visible", false));
        EXPECT_FALSE(readAll(path()).contains("Volume=20"));
    }
    const QByteArray data = readAll(path());
    EXPECT_TRUE(data.contains("Volume=20"));
    EXPECT_TRUE(data.contains("Version=1.00.00.1"));
    EXPECT_TRUE(data.contains("Visible=1"));
}

TEST_F(IniFixture, SettingsFileReachedThroughLinksStaysLinkedAndKeepsItsMode) {
    QDir(dir.path()).mkdir(QStringLiteral("dotfiles"));
    const QString real = dir.filePath(QStringLiteral("dotfiles/korvalune.ini"));
    // The settings path is a symbolic link to dotfiles/korvalune.ini, which is readable and
    // writable by its owner only and has a second hard link, backup.ini. The save must rewrite
    // that file in place: the link stays a link, both names see LastView=3, group and other read
    // stay off, and dotfiles still holds just its two files.
    ASSERT_TRUE(writeAll(real, "[Settings]\nLastView=2\n"));
    ASSERT_TRUE(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(QFile::link(real, path()));
    // A second hard link of the real file sees the same settings.
    const QString twin = dir.filePath(QStringLiteral("dotfiles/backup.ini"));
    ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(twin).constData()), 0);
    IniFile ini(path());
    ini.writeInteger("Settings", "LastView", 3);
    EXPECT_TRUE(QFileInfo(path()).isSymLink()) << "the link stays a link";
    EXPECT_EQ(IniFile(real).readInteger("Settings", "LastView", 0), 3);
    EXPECT_EQ(IniFile(twin).readInteger("Settings", "LastView", 0), 3);
    EXPECT_EQ(QFileInfo(real).permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOwner),
              QFile::WriteOwner);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("dotfiles"))).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "no temporary file left";
}
