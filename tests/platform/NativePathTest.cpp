/*
 * Checks that paths go between raw bytes and QString with no loss: valid UTF-8 decodes as text,
 * every other byte becomes one escape unit that nativePath turns back into the same byte, and
 * displayPath shows escapes as U+FFFD. The NativeFiles fixture then creates, with raw POSIX calls,
 * a folder and a file whose names are not UTF-8, and checks that the file helpers, the trash
 * included, reach them by their true bytes. SetUp makes the names and decodes them into root,
 * folder and file; TearDown removes everything by bytes.
 */
#include "platform/FileSystem.h"
#include "platform/NativePath.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv::platform;

namespace {

// Builds a string from raw UTF-16 units, so the tables can write lone surrogates that no UTF-8
// decoding produces.
QString esc(std::initializer_list<char16_t> units) {
    QString s;
    for (char16_t u : units)
        s += QChar(u);
    return s;
}

} // namespace

struct EscapeCase {
    const char* what;
    QByteArray bytes;
    QString text; // what the bytes decode to
};

TEST(NativePath, DecodesValidTextAndEscapesEveryOtherByte) {
    // As the rows show, each byte outside a valid sequence becomes the unit 0xDC00 plus that byte,
    // e.g. 0xE9 gives 0xDCE9; overlong forms, encoded surrogates and code points above U+10FFFF
    // are escaped byte by byte, not decoded.
    const EscapeCase cases[] = {
        {"empty", QByteArray(), QString()},
        {"ascii", "song 01.mp3", "song 01.mp3"},
        {"two-byte", "caf\xC3\xA9", QString::fromUtf8("caf\xC3\xA9")},
        {"three-byte", "\xE2\x82\xAC", QString(QChar(0x20AC))},
        {"four-byte (pair)", "\xF0\x9F\x8E\xB5", QString::fromUtf8("\xF0\x9F\x8E\xB5")},
        {"latin-1 e acute", "caf\xE9.mp3", "caf" + esc({0xDCE9}) + ".mp3"},
        {"0xFF 0xFE", "\xFF\xFE", esc({0xDCFF, 0xDCFE})},
        {"stray continuation", "a\x80z", "a" + esc({0xDC80}) + "z"},
        {"lead byte cut short at the end", "ab\xC3", "ab" + esc({0xDCC3})},
        {"three-byte cut short", "\xE2\x82", esc({0xDCE2, 0xDC82})},
        {"three-byte cut by ascii", "\xE2\x82x", esc({0xDCE2, 0xDC82}) + "x"},
        {"overlong slash", "\xC0\xAF", esc({0xDCC0, 0xDCAF})},
        {"overlong three-byte", "\xE0\x80\xAF", esc({0xDCE0, 0xDC80, 0xDCAF})},
        {"encoded surrogate", "\xED\xB2\x80", esc({0xDCED, 0xDCB2, 0xDC80})},
        {"above U+10FFFF", "\xF4\x90\x80\x80", esc({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"valid around invalid", "\xC3\xA9\xFF\xC3\xA9", QString::fromUtf8("\xC3\xA9") + esc({0xDCFF}) + QString::fromUtf8("\xC3\xA9")},
        {"cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2", esc({0xDCCF, 0xDCF0, 0xDCE8, 0xDCE2, 0xDCE5, 0xDCF2})},
    };
    for (const EscapeCase& c : cases) {
        const QString text = pathFromNative(c.bytes);
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(nativePath(text), c.bytes) << c.what;
        // hasEscapedBytes is true exactly for the rows whose bytes are not valid UTF-8.
        EXPECT_EQ(hasEscapedBytes(text), !c.bytes.isValidUtf8()) << c.what;
        // Shown with U+FFFD for each escaped byte, and never invalid UTF-8.
        const QString shown = displayPath(text);
        EXPECT_FALSE(hasEscapedBytes(shown)) << c.what;
        EXPECT_TRUE(shown.toUtf8().isValidUtf8()) << c.what;
        // Same length: each escaped unit is replaced one for one and valid text is left as it is.
        EXPECT_EQ(shown.size(), text.size()) << c.what;
    }
}

TEST(NativePath, EveryByteStringSurvivesTheRoundTrip) {
    // A fixed seed makes any failing byte string come back on every run.
    QRandomGenerator rng(20261216);
    for (int i = 0; i < 4000; ++i) {
        // Lengths 0 to 23, since the upper bound of bounded is exclusive.
        QByteArray bytes(static_cast<qsizetype>(rng.bounded(0, 24)), Qt::Uninitialized);
        for (char& b : bytes) {
            // Lean on the bytes that make and break UTF-8 sequences.
            const quint32 r = rng.bounded(0, 4);
            // On average one byte in four is printable ASCII 0x20 to 0x7E; the others lie in 0x80
            // to 0xFF.
            b = static_cast<char>(r == 0 ? rng.bounded(0x20, 0x7F) : rng.bounded(0x80, 0x100));
        }
        if (bytes.contains('\0'))
            continue;
        // Printed as hex so a failing string can be read.
        ASSERT_EQ(nativePath(pathFromNative(bytes)), bytes) << bytes.toHex().constData();
    }
}

TEST(NativePath, SurrogatesThatDecodingNeverMakesAreWrittenAsReplacement) {
    // A lone high surrogate, a lone low surrogate outside the escape range,
    // and a proper pair.
    EXPECT_EQ(nativePath(esc({'a', 0xD800, 'b'})), QByteArray("a\xEF\xBF\xBD" "b"));
    // 0xDC10 would stand for byte 0x10, which is valid ASCII and so never escaped; like the lone
    // high surrogate it is written as the three bytes of U+FFFD.
    EXPECT_EQ(nativePath(esc({0xDC10})), QByteArray("\xEF\xBF\xBD"));
    EXPECT_EQ(nativePath(esc({0xD83C, 0xDFB5})), QByteArray("\xF0\x9F\x8E\xB5"));
    // A valid pair is written as its four-byte form, and an escape unit after it still turns back
    // into its raw byte 0xE9.
    EXPECT_EQ(nativePath(esc({0xD83C, 0xDFB5, 0xDCE9})), QByteArray("\xF0\x9F\x8E\xB5\xE9"));
    EXPECT_EQ(displayPath(QStringLiteral("plain")), QStringLiteral("plain"));
}

// ---------------------------------------------------------------- file access

class NativeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
        // "/Älbum\xFF/caf\xE9.mp3" with the folder name in Latin-1.
        folderBytes = nativePath(root) + "/\xC4lbum\xFF";
        fileBytes = folderBytes + "/caf\xE9.mp3";
        // Made with mkdir and open on the raw bytes, so the names exist exactly as written here.
        ASSERT_EQ(::mkdir(folderBytes.constData(), 0755), 0);
        const int fd = ::open(fileBytes.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "hello", 5), 5);
        ::close(fd);
        // Decoded once, so each test works on QStrings that carry escape units for the bytes that
        // are not UTF-8.
        folder = pathFromNative(folderBytes);
        file = pathFromNative(fileBytes);
    }
    void TearDown() override {
        // QTemporaryDir cannot remove names it cannot encode.
        std::error_code ec;
        // QTemporaryDir cannot remove these names, so everything goes by its bytes; the error_code
        // overload reports failure in ec instead of throwing from TearDown.
        std::filesystem::remove_all(std::filesystem::path(nativePath(root).toStdString()), ec);
    }
    QTemporaryDir tmp;
    QString root, folder, file;
    QByteArray folderBytes, fileBytes;
};

TEST_F(NativeFiles, StatusOpenAndListGoByTheTrueBytes) {
    // Qt's own classes look for another name.
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(fileExists(file));
    EXPECT_TRUE(isFile(file));
    EXPECT_FALSE(isDir(file));
    EXPECT_TRUE(isDir(folder));
    EXPECT_EQ(fileSize(file), 5);
    // A missing file reads as size -1.
    EXPECT_EQ(fileSize(folder + "/missing.mp3"), -1);
    const PathStatus st = pathStatus(file);
    EXPECT_TRUE(st.exists && st.isFile && st.modified.isValid());
    // The path goes up through ".." and back down by the folder's escaped name, and must resolve
    // to the same canonical path.
    EXPECT_EQ(canonicalPath(folder + "/../" + QDir(folder).dirName() + "/" + QFileInfo(file).fileName()),
              canonicalPath(file));
    EXPECT_EQ(nativePath(canonicalPath(file)).endsWith("/\xC4lbum\xFF/caf\xE9.mp3"), true);

    QFile f;
    ASSERT_TRUE(openFile(f, file, QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "hello");
    EXPECT_EQ(readFile(file), "hello");
    // With a limit of 2 bytes the 5-byte file is not read and the result is empty.
    EXPECT_EQ(readFile(file, 2), QByteArray()) << "larger than the limit";

    EXPECT_EQ(listFolder(folder), QStringList{QFileInfo(file).fileName()});
    // Dirs lists only the folder, and Files finds nothing at root, since the file sits one level
    // down.
    EXPECT_EQ(listFolder(root, ListKind::Dirs), QStringList{QDir(folder).dirName()});
    EXPECT_TRUE(listFolder(root, ListKind::Files).isEmpty());
}

TEST_F(NativeFiles, WriteRenameCopyAndRemoveKeepEveryByte) {
    // The unit 0xDCE9 becomes raw byte 0xE9 in the folder name, as the stat on the byte path below
    // confirms.
    const QString sub = folder + "/d" + QChar(0xDCE9) + "ep/x";
    // makeDirs creates both missing levels.
    ASSERT_TRUE(makeDirs(sub));
    struct stat st {};
    EXPECT_EQ(::stat(nativePath(sub).constData(), &st), 0);

    QFile out;
    const QString written = sub + "/new" + QChar(0xDCFF) + ".txt";
    ASSERT_TRUE(openFile(out, written, QIODevice::WriteOnly));
    out.write("abc");
    out.close();
    EXPECT_EQ(readFile(written), "abc");
    EXPECT_EQ(::stat((folderBytes + "/d\xE9" "ep/x/new\xFF.txt").constData(), &st), 0);

    // Copy with permissions and time; a second copy to the same place fails.
    ASSERT_TRUE(setPermissions(file, 0640));
    ASSERT_TRUE(setModified(file, QDateTime::fromSecsSinceEpoch(1500000000)));
    const QString copy = sub + "/" + QFileInfo(file).fileName();
    ASSERT_TRUE(copyFile(file, copy));
    // A copy onto an existing file fails.
    EXPECT_FALSE(copyFile(file, copy));
    EXPECT_EQ(readFile(copy), "hello");
    EXPECT_EQ(pathStatus(copy).mode, 0640u);
    EXPECT_EQ(pathStatus(copy).modified, QDateTime::fromSecsSinceEpoch(1500000000));

    const QString moved = folder + "/moved" + QString(QChar(0xDCFE)) + ".mp3";
    // renamePath returns 0 on success and nonzero once the source is gone.
    EXPECT_EQ(renamePath(copy, moved), 0);
    EXPECT_FALSE(fileExists(copy));
    EXPECT_TRUE(fileExists(moved));
    EXPECT_NE(renamePath(copy, moved), 0) << "the source is gone";
    EXPECT_TRUE(removeFile(moved));
    EXPECT_FALSE(fileExists(moved));
    // removeDir refuses a folder that still has entries.
    EXPECT_FALSE(removeDir(folder)) << "not empty";
}

TEST_F(NativeFiles, TrashTakesNamesThatAreNotUtf8WithTheirBytesInTheRecord) {
    // Saved so that Restore puts it back when the test leaves by any path, a failed ASSERT
    // included, and unsets it when the saved value is null.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // The trash then lives under root/data/Trash, inside the temporary folder.
    qputenv("XDG_DATA_HOME", nativePath(root + "/data"));
    struct Restore {
        QByteArray value;
        ~Restore() {
            if (value.isNull())
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", value);
        }
    } restore{dataHome};

    ASSERT_TRUE(moveToTrash(file));
    EXPECT_FALSE(fileExists(file));
    const QByteArray trash = nativePath(root) + "/data/Trash";
    struct stat st {};
    EXPECT_EQ(::stat((trash + "/files/caf\xE9.mp3").constData(), &st), 0);
    const QByteArray info = readFile(pathFromNative(trash + "/info/caf\xE9.mp3.trashinfo"));
    ASSERT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.constData();
    // Path percent-encodes each byte above 0x7F, so the record stays valid UTF-8 while keeping the
    // true bytes of the name.
    EXPECT_TRUE(info.contains("/%C4lbum%FF/caf%E9.mp3\n")) << info.constData();
    EXPECT_TRUE(info.contains("\nDeletionDate=")) << info.constData();
    EXPECT_TRUE(info.isValidUtf8());

    // A second file of the same name gets a name of its own in the trash.
    const int fd = ::open(fileBytes.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(moveToTrash(file));
    // The second file of the same name got its own entry in both files and info.
    EXPECT_EQ(listFolder(pathFromNative(trash + "/files")).size(), 2);
    EXPECT_EQ(listFolder(pathFromNative(trash + "/info")).size(), 2);

    // A folder with such a name goes as a whole.
    ASSERT_TRUE(moveToTrash(folder));
    EXPECT_FALSE(isDir(folder));
    // With the folder gone, a second move fails.
    EXPECT_FALSE(moveToTrash(folder)) << "nothing left to move";
}
