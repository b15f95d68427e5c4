#include "library/engine/Collation.h"
#include "library/engine/Database.h"
#include "library/engine/FieldDefs.h"
#include "library/engine/Sqlite.h"
#include "library/engine/Table.h"
#include "platform/NativePath.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using namespace kv::db;

namespace {

int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Texts that exercise every path of the comparison: plain ASCII, case only,
// prefixes, accents before and after the first difference, characters
// outside the basic plane, and the empty text.
const QStringList kTexts = {
    QString(),
    QStringLiteral("a"),
    QStringLiteral("A"),
    QStringLiteral("ab"),
    QStringLiteral("abc"),
    QStringLiteral("ABD"),
    QStringLiteral("[x]"),
    QStringLiteral("_x"),
    QStringLiteral("Zebra"),
    QStringLiteral("zebra 2"),
    QStringLiteral("/music/Album/01.mp3"),
    QStringLiteral("/MUSIC/album/01.MP3"),
    QStringLiteral("/music/Album/01.mp4"),
    // Long equal runs, then an accent or a case difference.
    QString::fromUtf8("/music/Album/Café"),
    QString::fromUtf8("/music/Album/cafe"),
    QString::fromUtf8("/music/Album/Caf"),
    QString::fromUtf8("/music/album/CAFÉ/x"),
    QString::fromUtf8("Émile et Zoë/A"),
    QString::fromUtf8("émile et zoë/b"),
    QString::fromUtf8("Émile"),
    QString::fromUtf8("éMILE"),
    QString::fromUtf8("Emile"),
    QString::fromUtf8("Emilé"),
    QString::fromUtf8("emil"),
    QString::fromUtf8("f"),
    QString::fromUtf8("zoë"),
    QString::fromUtf8("ZOE"),
    QString::fromUtf8("abé"),
    QString::fromUtf8("ac"),
    QString::fromUtf8("ΣΟΦΙΑ"),
    QString::fromUtf8("σοφια"),
    QString::fromUtf8("\xF0\x9F\x8E\xB5 song"),
    QString::fromUtf8("\xF0\x9F\x8E\xB6"),
    QString::fromUtf8("日本語"),
};

struct Fixture {
    QTemporaryDir dir;
    Database db{QStringLiteral("text")};
    Table table{db, QStringLiteral("names")};

    Fixture() {
        db.setFileName(dir.filePath(QStringLiteral("text.edb")));
        EXPECT_TRUE(db.open());
        const TableDef def{QStringLiteral("names"),
                           {{QStringLiteral("name"), FieldType::String, 100, false},
                            {QStringLiteral("n"), FieldType::Integer, 0, false}},
                           {{QStringLiteral("name"), {QStringLiteral("name")}, IndexUnique | IndexCaseInsensitive}}};
        EXPECT_TRUE(table.create(def));
        EXPECT_TRUE(table.open());
    }
};

} // namespace

TEST(EngineText, TheUtf8FormOfTheCollationOrdersExactlyLikeTheUnicodeOne) {
    for (const QString& a : kTexts)
        for (const QString& b : kTexts) {
            const QByteArray ua = a.toUtf8();
            const QByteArray ub = b.toUtf8();
            EXPECT_EQ(sign(compareNoCaseUtf8(ua.constData(), static_cast<int>(ua.size()), ub.constData(),
                                             static_cast<int>(ub.size()))),
                      sign(compareNoCase(a, b)))
                << a.toStdString() << " vs " << b.toStdString();
        }
}

TEST(EngineText, TextsKeepTheirCharactersAndTheCaseInsensitiveIndexHolds) {
    Fixture f;
    // Texts equal without regard to case share one place in the unique
    // index: the second of each pair is refused.
    QStringList kept;
    {
        Transaction tx = f.db.transaction();
        int n = 0;
        for (const QString& t : kTexts) {
            QString error;
            if (f.table.append({t, ++n}, &error))
                kept << t;
            else
                EXPECT_TRUE(error.contains(QStringLiteral("UNIQUE"), Qt::CaseInsensitive)) << error.toStdString();
        }
        ASSERT_TRUE(tx.commit());
    }
    for (const char* refused : {"A", "/MUSIC/album/01.MP3", "éMILE", "σοφια"}) {
        EXPECT_FALSE(kept.contains(QString::fromUtf8(refused))) << refused;
    }
    EXPECT_TRUE(kept.contains(QString::fromUtf8("Emile"))); // accents count
    EXPECT_TRUE(kept.contains(QString::fromUtf8("zoë")));
    EXPECT_TRUE(kept.contains(QString::fromUtf8("ZOE")));

    // Read back from the file in the index's order: the same characters,
    // ordered as the comparison orders them.
    f.table.close();
    ASSERT_TRUE(f.table.open());
    ASSERT_TRUE(f.table.setCurrentIndex(QStringLiteral("name")));
    QStringList stored;
    for (int r = 0; r < f.table.recordCount(); ++r)
        stored << f.table.valueAt(r, 0).toString();
    QStringList expected = kept;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const QString& a, const QString& b) { return compareNoCase(a, b) < 0; });
    EXPECT_EQ(stored, expected);

    // Look-ups without regard to case, through the index.
    EXPECT_TRUE(f.table.locate(QStringLiteral("name"), QString::fromUtf8("ÉMILE")));
    EXPECT_EQ(f.table.text(QStringLiteral("name")), QString::fromUtf8("Émile"));
    EXPECT_TRUE(f.table.locate(QStringLiteral("name"), QStringLiteral("/music/ALBUM/01.mp3")));
    EXPECT_FALSE(f.table.locate(QStringLiteral("name"), QStringLiteral("/music/album/02.mp3")));

    Statement check(f.db.handle(), QStringLiteral("PRAGMA integrity_check"));
    ASSERT_EQ(check.step(), SQLITE_ROW);
    EXPECT_EQ(check.columnText(0), QStringLiteral("ok"));
}

TEST(EngineText, AStatementUsedAgainAndAgainBindsEachTextAfresh) {
    Fixture f;
    // One cached insert for every row; each text must be the one bound for
    // that row, never a left-over of an earlier one.
    {
        Transaction tx = f.db.transaction();
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(f.table.append({QString::fromUtf8("n°%1 ").arg(i) + QString(i % 7, QChar(u'x')), i}));
        ASSERT_TRUE(tx.commit());
    }
    Statement st(f.db.handle(), QStringLiteral("SELECT name, n FROM names ORDER BY n"));
    int i = 0;
    while (st.step() == SQLITE_ROW) {
        EXPECT_EQ(st.columnText(0), QString::fromUtf8("n°%1 ").arg(i) + QString(i % 7, QChar(u'x')));
        EXPECT_EQ(st.columnInt(1), i);
        ++i;
    }
    EXPECT_EQ(i, 300);

    // A null text binds NULL; an empty one an empty text; other values as
    // their text.
    Statement kinds(f.db.handle(), QStringLiteral("SELECT typeof(?1), typeof(?2), ?2 = '', ?3"));
    kinds.bind(1, QVariant());
    kinds.bind(2, QString(QLatin1String("")));
    kinds.bind(3, QString::fromUtf8("ü"));
    ASSERT_EQ(kinds.step(), SQLITE_ROW);
    EXPECT_EQ(kinds.columnText(0), QStringLiteral("null"));
    EXPECT_EQ(kinds.columnText(1), QStringLiteral("text"));
    EXPECT_EQ(kinds.columnInt(2), 1);
    EXPECT_EQ(kinds.columnText(3), QString::fromUtf8("ü"));
    // After a reset the same statement takes new texts.
    kinds.reset();
    kinds.bind(1, QStringLiteral("again"));
    kinds.bind(2, QStringLiteral("x"));
    kinds.bind(3, QStringLiteral("third"));
    ASSERT_EQ(kinds.step(), SQLITE_ROW);
    EXPECT_EQ(kinds.columnText(0), QStringLiteral("text"));
    EXPECT_EQ(kinds.columnInt(2), 0);
    EXPECT_EQ(kinds.columnText(3), QStringLiteral("third"));
}

TEST(EngineText, NamesThatAreNotUtf8AreStoredAsTheirBytesAndKeptApart) {
    Fixture f;
    using kv::platform::nativePath;
    using kv::platform::pathFromNative;
    // Names differing only in a byte that is not UTF-8 are different names:
    // the unique index must keep them all, case-insensitively as ever.
    const QList<QByteArray> bytes = {
        "/music/caf\xE9.mp3", "/music/caf\xE8.mp3", "/music/CAF\xE9.mp3", "/music/caf\xC3\xA9.mp3",
        "/music/\xC0lbum\xFF/01.mp3", "/music/\xC0lbum\xFE/01.mp3", "/music/x\xED\xB2\x80", "/music/x\xEF\xBF\xBD",
    };
    QStringList kept;
    {
        Transaction tx = f.db.transaction();
        int n = 0;
        for (const QByteArray& b : bytes) {
            QString error;
            if (f.table.append({pathFromNative(b), ++n}, &error))
                kept << pathFromNative(b);
            else
                EXPECT_TRUE(error.contains(QStringLiteral("UNIQUE"), Qt::CaseInsensitive)) << error.toStdString();
        }
        ASSERT_TRUE(tx.commit());
    }
    // Only the upper-case twin of the first name is refused.
    EXPECT_EQ(kept.size(), bytes.size() - 1);
    EXPECT_FALSE(kept.contains(pathFromNative(QByteArray("/music/CAF\xE9.mp3"))));

    // The file holds the true bytes.
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(f.db.handle(), "SELECT name FROM names ORDER BY n", -1, &raw, nullptr), SQLITE_OK);
    QList<QByteArray> stored;
    while (sqlite3_step(raw) == SQLITE_ROW)
        stored << QByteArray(static_cast<const char*>(sqlite3_column_blob(raw, 0)), sqlite3_column_bytes(raw, 0));
    sqlite3_finalize(raw);
    QList<QByteArray> expected = bytes;
    expected.removeAt(2);
    EXPECT_EQ(stored, expected);

    // Read back through the table: every byte is still there, and a look-up
    // finds the one name (any case), not its neighbour.
    f.table.close();
    ASSERT_TRUE(f.table.open());
    ASSERT_TRUE(f.table.setCurrentIndex(QStringLiteral("name")));
    QList<QByteArray> back;
    for (int r = 0; r < f.table.recordCount(); ++r)
        back << nativePath(f.table.valueAt(r, 0).toString());
    std::sort(back.begin(), back.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(back, expected);
    ASSERT_TRUE(f.table.locate(QStringLiteral("name"), pathFromNative(QByteArray("/MUSIC/CAF\xE8.mp3"))));
    EXPECT_EQ(nativePath(f.table.text(QStringLiteral("name"))), QByteArray("/music/caf\xE8.mp3"));

    Statement check(f.db.handle(), QStringLiteral("PRAGMA integrity_check"));
    ASSERT_EQ(check.step(), SQLITE_ROW);
    EXPECT_EQ(check.columnText(0), QStringLiteral("ok"));
}

TEST(EngineText, TheCollationIsATotalOrderOverAnyBytes) {
    // Antisymmetric and transitive over valid and invalid byte strings alike,
    // so that an index never holds a contradiction.
    const QList<QByteArray> samples = {
        "", "a", "A", "caf\xE9", "CAF\xE9", "caf\xE8", "caf\xC3\xA9", "caf", "\xFF", "\xFE", "\xFF\xFE", "z\xFF",
        "Z", "\xC3\xA9", "\xED\xB2\x80", "\xEF\xBF\xBD", "\xC0\xAF", "abc\x80", "ABC", "abd",
    };
    const auto cmp = [](const QByteArray& a, const QByteArray& b) {
        return sign(compareNoCaseUtf8(a.constData(), static_cast<int>(a.size()), b.constData(),
                                      static_cast<int>(b.size())));
    };
    for (const QByteArray& a : samples)
        for (const QByteArray& b : samples) {
            EXPECT_EQ(cmp(a, b), -cmp(b, a)) << a.toHex().constData() << " " << b.toHex().constData();
            if (kv::platform::pathFromNative(a).compare(kv::platform::pathFromNative(b), Qt::CaseInsensitive) != 0) {
                EXPECT_NE(cmp(a, b), 0) << a.toHex().constData() << " " << b.toHex().constData();
            }
            for (const QByteArray& c : samples)
                if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
                    EXPECT_LE(cmp(a, c), 0) << a.toHex().constData() << " " << b.toHex().constData() << " "
                                            << c.toHex().constData();
                }
        }
}
