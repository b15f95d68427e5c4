/*
 * Tests the free helpers of the app layer: duration, sample-rate and size text, entity decoding
 * and URL escaping, extensions, repair of UTF-8 read as Windows-1252, the temporary folder,
 * stored-path resolution across volumes, stop confirmation and timed waiting. Some helpers read
 * global state (settings, host, mainState). Those tests set it first and reset it at the end so
 * later tests see none of it.
 */
#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/TextCodec.h"
#include "app/Utilities.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

TEST(Utilities, FormatDuration) {
    struct Case {
        qint64 ms;
        bool withMs;
        const char* text;
    };
    // Traces: 61005 ms is 1 minute, 1 second and 5 ms, giving "1:01.005". Hours appear only from
    // 3600000. Minutes lose their leading zero without hours ("0:59") but are padded after them
    // ("1:01:01"). A negative time shows as "0:00".
    const Case cases[] = {
        {59999, false, "0:59"},        {3600000, false, "1:00:00"}, {61005, true, "1:01.005"},
        {0, false, "0:00"},            {0, true, "0:00.000"},       {3599999, false, "59:59"},
        {3661001, true, "1:01:01.001"}, {36000000, false, "10:00:00"}, {-5, false, "0:00"},
        {600000, false, "10:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDuration(c.ms, c.withMs), QString::fromLatin1(c.text)) << c.ms;
}

TEST(Utilities, FormatSampleRate) {
    // Shown in thousands with one decimal that is cut, not rounded: 22050 gives "22.0" and 11025
    // gives "11.0". Rates such as 8000 and 192000 print in other forms, pinned as listed.
    const std::pair<int, const char*> cases[] = {
        {44100, "44.1"}, {48000, "48.0"}, {22050, "22.0"}, {8000, "8000"}, {11025, "11.0"},
        {96000, "96.0"}, {192000, "192000"}, {0, "0"}, {1000000, "1000"},
    };
    for (const auto& [hz, text] : cases)
        EXPECT_EQ(FormatSampleRate(hz), QString::fromLatin1(text)) << hz;
}

TEST(Utilities, EntitiesAndUrlEscapes) {
    // Entity names match in any letter case, and &nbsp; becomes a plain space.
    EXPECT_EQ(DecodeEntities("A&nbsp;&QUOT;b&quot; &amp; c &lt;d&gt;"), "A \"b\" & c <d>");
    // &amp; is replaced before &lt;, so the "&lt;" it produces is decoded as well.
    EXPECT_EQ(DecodeEntities("&amp;lt;"), "<") << "decoded twice by the fixed order";
    EXPECT_EQ(DecodeEntities("caf&eacute;"), "caf&eacute;") << "other entities stay";
    // "/" is kept. Other punctuation and spaces become percent escapes with uppercase hex.
    EXPECT_EQ(EscapeUrlText("AC/DC: It's \"Live\", R&B"), "AC/DC%3A%20It%27s%20%22Live%22%2C%20R%26B");
    EXPECT_TRUE(IsPlainLink("http://example.com/a.jpg"));
    // The query part makes a link not plain.
    EXPECT_FALSE(IsPlainLink("http://example.com/redir?u=x"));
}

TEST(Utilities, LowerExtension) {
    // Dots in folder names are ignored, backslashes count as separators too, and a trailing dot
    // gives ".".
    EXPECT_EQ(LowerExtension("/music/A.B/Song.MP3"), ".mp3");
    EXPECT_EQ(LowerExtension("/music/A.B/Song"), "");
    EXPECT_EQ(LowerExtension("C:\\x.y\\Track.FlAc"), ".flac");
    EXPECT_EQ(LowerExtension("name."), ".");
}

TEST(Utilities, ToAnsiTextRepairsUtf8ReadByteByByte) {
    // UTF-8 bytes of "é" read as two Windows-1252 characters "Ã©".
    const QString broken = fromCp1252(QByteArray("Caf\xC3\xA9 Ol\xC3\xA9"));
    // Each two-character "Ã©" pair becomes the single byte of "é" in Windows-1252.
    EXPECT_EQ(ToAnsiText(broken), QByteArray("Caf\xE9 Ol\xE9"));
    struct Case {
        QByteArray in; // Windows-1252 bytes of the input text
        QByteArray out;
    };
    const Case cases[] = {
        {"\xC3\xA7", "\xE7"}, {"\xE4\xA7", "\xE7"}, {"\xC3\xB9", "u"},   {"\xE4\xB9", "u"},
        {"\xC2\xB4", "'"},    {"\xC3\x20", "\xE0"}, {"\xC3\xA1", "\xE1"}, {"\xC3\xAD", "\xED"},
        {"\xE4\x9C", "\xDC"}, {"\xC3\x96", "\xD6"}, {"\xE4\xB8", "\xF8"}, {"plain text", "plain text"},
        // Each rule works on the result of the earlier ones.
        {"\xC3\xC3\xA9", "\xC3\xE9"},
    };
    // Inputs are given as code-page bytes and turned into text with fromCp1252 first. The hex of
    // the input is printed on failure.
    for (const Case& c : cases)
        EXPECT_EQ(ToAnsiText(fromCp1252(c.in)), c.out) << c.in.toHex().toStdString();
    // Characters outside the code page become '?'.
    EXPECT_EQ(ToAnsiText(QStringLiteral("東京 €")), QByteArray("?? \x80"));
}

TEST(Utilities, FileSizes) {
    QTemporaryDir dir;
    ASSERT_TRUE(kvtest::writeAll(dir.filePath("a.bin"), QByteArray(5000, 'x')));
    EXPECT_EQ(FileSizeOf(dir.filePath("a.bin")), 5000);
    // A folder and a missing file both count as size 0.
    EXPECT_EQ(FileSizeOf(dir.path()), 0);
    EXPECT_EQ(FileSizeOf(dir.filePath("missing")), 0);
    // 5000 / 1024 is about 4.9, shown as 4, so the kilobytes are cut. The two trailing spaces
    // belong to the text.
    EXPECT_EQ(FormatSizeKb(dir.filePath("a.bin")), "4kb  ");
    // Even an invalid QDateTime gives a valid local time.
    EXPECT_TRUE(FileTimeToLocal(QDateTime()).isValid());
}

TEST(Utilities, TempFolderFollowsLocalDirectories) {
    QTemporaryDir dir;
    Settings s(dir.filePath("korvalune.ini"), nullptr);
    setSettings(&s);
    mainState().FDataFolder = dir.path() + "/";
    // LocalDirectories is on by default, so the temporary folder sits under the data folder.
    EXPECT_EQ(TempFolder(), dir.path() + "/temp/");
    s.set(keys::LocalDirectories, false);
    // With LocalDirectories off, it moves to a folder ending in "/korvalune/" instead.
    EXPECT_FALSE(TempFolder().contains("/temp/"));
    EXPECT_TRUE(TempFolder().endsWith("/korvalune/"));
    setSettings(nullptr);
    mainState().FDataFolder.clear();
}

TEST(Utilities, ResolveStoredPathSubstitutesVolumeRoots) {
    QTemporaryDir dir;
    // Two "volumes": <tmp>/vol1/ (gone) and <tmp>/vol2/ (holding the library).
    const QString vol1 = dir.path() + "/vol1/";
    const QString vol2 = dir.path() + "/vol2/";
    QDir().mkpath(vol2 + "Music/Album");
    ASSERT_TRUE(kvtest::writeAll(vol2 + "Music/Album/song.mp3", "x"));
    // Stands in for the volume lookup: paths under vol1 or vol2 get that root, anything else gets
    // "/".
    const auto rootOf = [&](const QString& p) {
        if (p.startsWith(vol1))
            return vol1;
        if (p.startsWith(vol2))
            return vol2;
        return QStringLiteral("/");
    };
    const QString stored = vol1 + "Music/Album/song.mp3";
    const QString library = vol2 + "library.edb";
    // With the virtual drive flag off, the stored path comes back unchanged even though no file is
    // there.
    EXPECT_EQ(ResolveStoredPath(stored, library, false, rootOf), stored) << "only with the virtual drive on";
    // The missing file's root vol1 is swapped for vol2, the root of the library file, and the file
    // exists there.
    EXPECT_EQ(ResolveStoredPath(stored, library, true, rootOf), vol2 + "Music/Album/song.mp3");
    EXPECT_EQ(ResolveStoredFolder(vol1 + "Music/Album", library, true, rootOf), vol2 + "Music/Album");
    // When the swapped path does not exist either, the original is kept.
    EXPECT_EQ(ResolveStoredPath(vol1 + "Music/none.mp3", library, true, rootOf), vol1 + "Music/none.mp3");
    EXPECT_EQ(ResolveStoredPath("", library, true, rootOf), "");
    const QString existing = vol2 + "Music/Album/song.mp3";
    EXPECT_EQ(ResolveStoredPath(existing, library, true, rootOf), existing);
}

namespace {

class AskingHost final : public AppHost {
public:
    void ShowCenteredMessage(const QString&) override {}
    bool AskYesNo(const QString& text) override {
        asked << text;
        return answer;
    }
    Answer AskYesNoCancel(const QString& text) override {
        asked << text;
        return answer ? Yes : Cancel;
    }
    QStringList asked;
    bool answer = true;
};

} // namespace

TEST(Utilities, ConfirmStopAsksOnlyAfterEscape) {
    AskingHost h;
    setHost(&h);
    mainState().FStopRequested = false;
    // Nothing was requested, so no question is asked and the answer is false.
    EXPECT_FALSE(ConfirmStop());
    EXPECT_TRUE(h.asked.isEmpty());
    mainState().FStopRequested = true;
    EXPECT_TRUE(ConfirmStop());
    EXPECT_EQ(h.asked, QStringList{"Do you want to stop processing files?"});
    EXPECT_FALSE(mainState().FStopRequested);
    mainState().FStopRequested = true;
    h.answer = false;
    EXPECT_FALSE(ConfirmStop());
    // The request flag is cleared whether the answer was yes or no.
    EXPECT_FALSE(mainState().FStopRequested) << "cleared whatever the answer";
    setHost(nullptr);
}

TEST(Utilities, WaitPumpingWaits) {
    QElapsedTimer t;
    t.start();
    WaitPumping(0, true);
    WaitPumping(30, true);
    WaitPumping(10, false);
    // 30 ms plus 10 ms were waited. Testing for at least 35 leaves room for timer coarseness.
    EXPECT_GE(t.elapsed(), 35);
}
