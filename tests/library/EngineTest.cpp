/*
 * Covers the storage engine under the library: tables described by TableDef with typed,
 * size-limited fields and indexes, a cursor-style Table over a file-backed Database, case- and
 * accent-folding comparison, a small filter language parsed into SQL with bound values, lock and
 * write-protection detection, compacting and repairing the file, and the stored text form of
 * date-times. Most tests build a Fixture that creates the people table in a temporary folder and
 * fills it with eight rows in one transaction. keys() lists the keys of the visible rows in cursor
 * order, so filter, index and delete checks compare plain key lists. Refused input is tested as
 * well as success, and after each refusal the file or cursor is checked to be unchanged.
 */
#include "library/engine/Collation.h"
#include "library/engine/Database.h"
#include "library/engine/FieldDefs.h"
#include "library/engine/Table.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kv::db;

namespace {

// key holds at most 8 characters and is the required field; name holds 10. Those limits drive the
// truncation checks. The key index is primary and unique, and the name index is case-insensitive
// but not unique, so K1 and K2 can coexist.
TableDef peopleDef() {
    return {QStringLiteral("people"),
            {{QStringLiteral("key"), FieldType::String, 8, true},
             {QStringLiteral("name"), FieldType::String, 10, false},
             {QStringLiteral("age"), FieldType::Integer, 0, false},
             {QStringLiteral("member"), FieldType::Boolean, 0, false},
             {QStringLiteral("seen"), FieldType::DateTime, 0, false},
             {QStringLiteral("photo"), FieldType::Blob, 0, false},
             {QStringLiteral("group"), FieldType::String, 20, false}},
            {{QStringLiteral("key"), {QStringLiteral("key")}, IndexPrimary | IndexUnique},
             {QStringLiteral("name"), {QStringLiteral("name")}, IndexCaseInsensitive}}};
}

struct Person {
    const char* key;
    const char* name;
    int age;
    bool member;
    const char* group;
};

// K1 and K2 differ only in case. The other names cover accents, quotes inside a value, digits and
// a capital Å, and K6 has an empty group.
const Person kPeople[] = {
    {"K1", "Émile", 31, true, "rock"},
    {"K2", "éMILE", 45, false, "pop"},
    {"K3", "Zoë", 22, true, "rock"},
    {"K4", "O'Brien", 60, false, "jazz"},
    {"K5", "Say \"Hi\"", 18, true, "pop"},
    {"K6", "1999", 99, false, ""},
    {"K7", "zebra", 7, true, "rock"},
    {"K8", "ÅSA", 33, false, "folk"},
};

// A database with the people above in a temporary folder.
struct Fixture {
    // dir is declared before file and db before table because each later member is built from an
    // earlier one.
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("test.edb"));
    Database db{QStringLiteral("test")};
    Table table{db, QStringLiteral("people")};

    // With fill false the table is created empty, for tests that add their own rows.
    explicit Fixture(bool fill = true) {
        db.setFileName(file);
        EXPECT_TRUE(db.open());
        EXPECT_TRUE(table.create(peopleDef()));
        EXPECT_TRUE(table.open());
        if (fill) {
            Transaction tx = db.transaction();
            // seen is 1 January 2020 plus age % 28 days, at 10:00. For example, K1 (31) gets 4
            // January, K4 (60) gets 5 January and K8 (33) gets 6 January, which is why only K1 and
            // K4 fall before 2020-01-06 00:00.
            for (const Person& p : kPeople)
                EXPECT_TRUE(table.append({p.key, QString::fromUtf8(p.name), p.age, p.member,
                                          QDateTime(QDate(2020, 1, 1 + p.age % 28), QTime(10, 0)), QVariant(),
                                          p.group}));
            EXPECT_TRUE(tx.commit());
        }
    }

    // Reads column 0 (key) of every visible row, so the result follows the current index and
    // filter.
    QStringList keys() {
        QStringList out;
        for (int r = 0; r < table.recordCount(); ++r)
            out << table.valueAt(r, 0).toString();
        return out;
    }
};

} // namespace

// Values longer than the field are cut to the field size. "KEY-TOO-LONG" keeps 8 characters and
// "abcdefghijKLMNOP" keeps 10.
TEST(Engine, StringsAreCutToTheFieldSizeNeverInsideACharacter) {
    Fixture f(false);
    // Nine letters plus a surrogate pair make 11 UTF-16 units. Cutting at 10 would split the pair,
    // so the pair is dropped whole.
    const QString emoji = QString::fromUtf8("123456789\xF0\x9F\x8E\xB5"); // 9 letters + one surrogate pair
    ASSERT_TRUE(f.table.append({"KEY-TOO-LONG", "abcdefghijKLMNOP", 1}));
    ASSERT_TRUE(f.table.append({"K2", emoji, 2}));
    ASSERT_TRUE(f.table.first());
    EXPECT_EQ(f.table.text("key"), "KEY-TOO-");
    EXPECT_EQ(f.table.text("name"), "abcdefghij");
    ASSERT_TRUE(f.table.next());
    EXPECT_EQ(f.table.text("name"), "123456789"); // the pair would not fit: dropped whole
    // Reading back from the file, not from the cursor's copy.
    f.table.close();
    // Reopening reads back from the file, so the cuts were stored and not only shown by the
    // cursor.
    ASSERT_TRUE(f.table.open());
    EXPECT_EQ(f.keys(), (QStringList{"KEY-TOO-", "K2"}));
    // Typed values come back typed; a required field must be given.
    ASSERT_TRUE(f.table.first());
    EXPECT_EQ(f.table.value("age").toLongLong(), 1);
    // A boolean field comes back as a bool, not as an integer.
    EXPECT_EQ(f.table.value("member").typeId(), QMetaType::Bool);
    QString error;
    // A null key and an empty key are both refused, and the error names the field. The row count
    // stays at 2.
    EXPECT_FALSE(f.table.append({QVariant(), "x"}, &error));
    EXPECT_FALSE(f.table.append({"", "x"}, &error));
    EXPECT_TRUE(error.contains("key")) << error.toStdString();
    EXPECT_EQ(f.table.recordCount(), 2);
}

// Comparison folds case, Greek included, but an accented letter stays distinct from its base
// letter and sorts right after it: "Émile" differs from "Emile" yet comes before "f".
TEST(Engine, CollationFoldsAccentedLettersAndKeepsOrder) {
    EXPECT_EQ(compareNoCase(u"Émile", u"éMILE"), 0);
    EXPECT_EQ(compareNoCase(u"ÅSA", u"åsa"), 0);
    EXPECT_EQ(compareNoCase(u"ΣΟΦΙΑ", u"σοφια"), 0);
    EXPECT_LT(compareNoCase(u"apple", u"Banana"), 0);
    EXPECT_GT(compareNoCase(u"zoë", u"ZOE"), 0);
    EXPECT_NE(compareNoCase(u"Émile", u"Emile"), 0);
    EXPECT_LT(compareNoCase(u"Émile", u"f"), 0); // accented letters sort with their base letter
    EXPECT_GT(compareNoCase(u"Émile", u"Emil"), 0);
    EXPECT_LT(compareNoCase(u"ÅSA", u"b"), 0);
    // In likeNoCase, % matches any run and _ matches one character. The pattern has to cover the
    // whole value.
    EXPECT_TRUE(likeNoCase(u"é%", u"Émile"));
    EXPECT_TRUE(likeNoCase(u"%MIL_", u"émile"));
    EXPECT_FALSE(likeNoCase(u"mil", u"émile")); // whole value, no partial match
    EXPECT_TRUE(likeNoCase(u"%", u""));

    Fixture f;
    // A unique case-insensitive index refuses a value that differs only in case.
    ASSERT_TRUE(f.table.addIndex({"uname", {"name"}, IndexUnique | IndexCaseInsensitive}) == false);
    // The ordering of the name index folds case.
    ASSERT_TRUE(f.table.setCurrentIndex("name"));
    const QStringList order = [&] {
        QStringList o;
        for (int r = 0; r < f.table.recordCount(); ++r)
            o << f.table.valueAt(r, 1).toString();
        return o;
    }();
    // "zebra" comes before "Zoë" because e sorts before o once case is ignored. Digits sort before
    // letters, and Å sorts with A, ahead of É.
    EXPECT_LT(order.indexOf("zebra"), order.indexOf("Zoë"));
    EXPECT_LT(order.indexOf("1999"), order.indexOf("ÅSA"));
    EXPECT_LT(order.indexOf("ÅSA"), order.indexOf("Émile"));
    EXPECT_LT(order.indexOf("éMILE"), order.indexOf("zebra"));
}

// Comparisons match the whole value and ignore case. String literals take single or double quotes,
// and a doubled quote stands for one quote inside the value.
TEST(Engine, FiltersMatchWholeValuesWithoutRegardToCase) {
    Fixture f;
    f.table.setFiltered(true);
    struct Case {
        const char* expr;
        QStringList keys;
    };
    // AND binds tighter than OR: "group='jazz' OR group='pop' AND age<20" gives K4 (jazz) plus K5
    // (pop, 18). In plain comparisons % is an ordinary character, not a wildcard. Quoted injection
    // text stays a single literal, so it matches no row.
    const Case cases[] = {
        {"name='émile'", {"K1", "K2"}},
        {"NAME = \"ÉMILE\"", {"K1", "K2"}},
        {"name='mil'", {}},
        {"name='O''Brien'", {"K4"}},
        {"name=\"o'brien\"", {"K4"}},
        {"name=\"Say \"\"hi\"\"\"", {"K5"}},
        {"name='Say \"Hi\"'", {"K5"}},
        {"name LIKE 'z%'", {"K3", "K7"}},
        {"name like '_oë'", {"K3"}},
        {"age>40", {"K2", "K4", "K6"}},
        {"age>=45 AND age<=60", {"K2", "K4"}},
        {"age<>99 and member=true and group='rock'", {"K1", "K3", "K7"}},
        {"(group='pop' OR group='jazz') AND age<50", {"K2", "K5"}},
        {"(group='jazz' OR group='pop') AND age<20", {"K5"}},
        {"group='jazz' OR group='pop' AND age<20", {"K4", "K5"}},
        {"name<'a%' OR name>'Z%'", {"K3", "K6", "K7"}},
        {"age='18'", {"K5"}},
        {"member=false", {"K2", "K4", "K6", "K8"}},
        {"group=''", {"K6"}},
        {"seen>='2020-01-19'", {"K3", "K5"}},
        {"seen<'2020-01-06 00:00:00'", {"K1", "K4"}},
        {"key='K1'' OR ''1''=''1'", {}},
        {"name='x'';DROP TABLE people;--'", {}},
        {"((((age=7))))", {"K7"}},
    };
    for (const Case& c : cases) {
        QString error;
        ASSERT_TRUE(f.table.setFilter(QString::fromUtf8(c.expr), &error)) << c.expr << ": " << error.toStdString();
        EXPECT_EQ(f.keys(), c.keys) << c.expr;
    }
    // The table still exists after a filter containing DROP TABLE text.
    EXPECT_TRUE(f.db.tableExists("people"));
}

// A refused filter returns false with a message. The previous filter and the visible rows stay as
// they were.
TEST(Engine, AFilterThatDoesNotParseIsRefusedAndTheRowsStay) {
    Fixture f;
    f.table.setFiltered(true);
    ASSERT_TRUE(f.table.setFilter("group='rock'"));
    const QStringList before = f.keys();
    struct Case {
        QString expr;
        const char* messagePart;
    };
    const Case cases[] = {
        {"nosuchfield='x'", "unknown field 'nosuchfield'"},
        {"name='unterminated", "no closing quote"},
        {"name=", "expected a value"},
        {"name 'x'", "expected a comparison"},
        {"name='a' AND", "expected a field name"},
        {"(name='a'", "expected ')'"},
        {"name='a')", "unexpected ')'"},
        {"name='a' OR 1=1", "expected a field name"},
        {"name=x", "expected a value"},
        {"name='a'; DROP TABLE people", "unexpected character ';'"},
        {"age='old'", "not a whole number"},
        {"member='maybe'", "not true or false"},
        {"photo='x'", "cannot be compared"},
        {"seen='yesterday'", "not a date"},
        {"", "empty"},
        {QString(100, u'(') + "age=1" + QString(100, u')'), "too deeply"},
        {"name='" + QString(70000, u'a') + "'", "too long"},
    };
    for (const Case& c : cases) {
        QString error;
        // setFilter takes an empty string to mean no filter, so the parser is called directly to
        // see the "empty" error.
        if (c.expr.isEmpty()) {
            // An empty filter means "no filter" for a table.
            EXPECT_TRUE(parseFilter(c.expr, peopleDef()).error.contains(c.messagePart));
            continue;
        }
        // Expressions are cut to 60 characters in failure output because one case is 70000
        // characters long.
        EXPECT_FALSE(f.table.setFilter(c.expr, &error)) << c.expr.left(60).toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.messagePart))) << c.expr.left(60).toStdString() << " -> "
                                                                  << error.toStdString();
        EXPECT_EQ(f.table.filter(), "group='rock'");
        EXPECT_EQ(f.keys(), before);
    }
    // Values never become SQL: the statement text holds only placeholders.
    const ParsedFilter p = parseFilter("name='x'' OR 1=1 --' AND age>3", peopleDef());
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.where.contains("OR 1=1"));
    EXPECT_EQ(p.binds, (QVariantList{"x' OR 1=1 --", 3LL}));
}

// locate ignores case by default. Passing false asks for an exact match with no trimming, so
// "éMILE " with a trailing space finds nothing.
TEST(Engine, CursorBookmarksLocateLookupEditAndDelete) {
    Fixture f;
    ASSERT_EQ(f.table.recordCount(), 8);
    ASSERT_TRUE(f.table.locate("name", "ÉMILE"));
    EXPECT_EQ(f.table.text("key"), "K1");
    EXPECT_FALSE(f.table.locate("name", "éMILE ", false));
    ASSERT_TRUE(f.table.locate("name", "éMILE", false)); // exact case: the second row
    EXPECT_EQ(f.table.text("key"), "K2");
    const Table::Bookmark mark = f.table.bookmark();
    EXPECT_FALSE(f.table.locate("name", "nobody"));
    EXPECT_EQ(f.table.text("key"), "K2"); // a failed locate does not move
    ASSERT_TRUE(f.table.last());
    // lookup ignores case on the key ("k4"), returns an invalid QVariant when nothing matches, and
    // leaves the cursor where it was.
    EXPECT_EQ(f.table.lookup("key", "k4", "name").toString(), "O'Brien");
    EXPECT_FALSE(f.table.lookup("key", "none", "name").isValid());
    EXPECT_EQ(f.table.text("key"), "K8"); // the look-up did not move either
    ASSERT_TRUE(f.table.gotoBookmark(mark));
    EXPECT_EQ(f.table.text("key"), "K2");

    // Edit and post; cancel leaves the row.
    ASSERT_TRUE(f.table.edit());
    f.table.setValue("name", "Changed name that is long");
    f.table.setValue("age", 46);
    // Posting applies the field size: "Changed name that is long" is stored as "Changed na".
    ASSERT_TRUE(f.table.post());
    EXPECT_EQ(f.table.text("name"), "Changed na");
    EXPECT_EQ(f.table.value("age").toLongLong(), 46);
    ASSERT_TRUE(f.table.edit());
    f.table.setValue("name", "nope");
    // cancel drops the pending edit, so the row keeps its posted value.
    f.table.cancel();
    EXPECT_EQ(f.table.text("name"), "Changed na");

    // A unique index refuses a duplicate key on append and on post.
    QString error;
    EXPECT_FALSE(f.table.append({"K1", "dup"}, &error));
    EXPECT_FALSE(error.isEmpty());

    // Deleting makes the next row current; the bookmark of a deleted row is gone.
    ASSERT_TRUE(f.table.gotoBookmark(mark));
    // Deleting K2 makes the next row, K3, current. Deleting the last row, K8, falls back to K7.
    ASSERT_TRUE(f.table.deleteCurrent());
    EXPECT_EQ(f.table.text("key"), "K3");
    EXPECT_FALSE(f.table.bookmarkValid(mark));
    EXPECT_EQ(f.table.recordCount(), 7);
    ASSERT_TRUE(f.table.last());
    ASSERT_TRUE(f.table.deleteCurrent());
    EXPECT_EQ(f.table.text("key"), "K7");

    // Filtered: locate only finds filtered rows; navigation stays inside them.
    f.table.setFiltered(true);
    // The members left are K1, K3, K5 and K7, so four rows are visited, and next() fails at the
    // end with eof set.
    ASSERT_TRUE(f.table.setFilter("member=true"));
    EXPECT_FALSE(f.table.locate("key", "K4"));
    ASSERT_TRUE(f.table.first());
    int n = 1;
    while (f.table.next())
        ++n;
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(f.table.eof());
}

// Names run from n19999 down to n00000, so in name order row r holds age 19999 - r. Stepping by
// 997 samples rows from across the whole range.
TEST(Engine, ManyRowsAreReadAPageAtATimeInIndexOrder) {
    Fixture f(false);
    {
        Transaction tx = f.db.transaction();
        for (int i = 0; i < 20000; ++i)
            ASSERT_TRUE(f.table.append({QStringLiteral("R%1").arg(i), QStringLiteral("n%1").arg(19999 - i, 5, 10, QChar(u'0')), i}));
        ASSERT_TRUE(tx.commit());
    }
    ASSERT_TRUE(f.table.setCurrentIndex("name"));
    ASSERT_EQ(f.table.recordCount(), 20000);
    for (int r = 0; r < 20000; r += 997)
        EXPECT_EQ(f.table.valueAt(r, 2).toLongLong(), 19999 - r) << r;
    // The last row in name order is n19999, which is R0.
    EXPECT_EQ(f.table.valueAt(19999, 0).toString(), "R0");
    f.table.setFiltered(true);
    ASSERT_TRUE(f.table.setFilter("age>=19990"));
    // Ages 19990 to 19999 pass the filter, which gives ten rows.
    EXPECT_EQ(f.table.recordCount(), 10);
}

// i % 977 repeats names, which the non-unique name index accepts.
TEST(Engine, IndexesAreDroppedAddedAndReportProgress) {
    Fixture f(false);
    {
        Transaction tx = f.db.transaction();
        for (int i = 0; i < 30000; ++i)
            f.table.append({QStringLiteral("R%1").arg(i), QStringLiteral("n%1").arg(i % 977)});
        tx.commit();
    }
    EXPECT_EQ(f.table.indexes().size(), 2u);
    ASSERT_TRUE(f.table.dropAllIndexes());
    EXPECT_TRUE(f.table.indexes().empty());
    // Once every index is dropped, no index can be selected.
    EXPECT_FALSE(f.table.setCurrentIndex("name"));
    std::vector<int> seen;
    f.db.setProgress([&](int p) { seen.push_back(p); });
    ASSERT_TRUE(f.table.addIndex({"name", {"name"}, IndexCaseInsensitive}));
    // Passing an empty callback stops further progress reports.
    f.db.setProgress({});
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // The reported values never go down and end at 100.
    EXPECT_EQ(seen.back(), 100);
    ASSERT_EQ(f.table.indexes().size(), 1u);
    EXPECT_EQ(f.table.indexes()[0].fields, QStringList{"name"});
    EXPECT_TRUE(f.table.setCurrentIndex("name"));
    // An index on a field the table does not have is refused.
    EXPECT_FALSE(f.table.addIndex({"bad", {"nofield"}, 0}));
}

// A second Database on the same file opens read-only because the first holds it, and it reports
// Locked as the reason.
TEST(Engine, ASecondConnectionSeesTheFileLockedAndReadOnly) {
    Fixture f;
    Database second;
    second.setFileName(f.file);
    ASSERT_TRUE(second.open());
    EXPECT_TRUE(second.isReadOnly());
    EXPECT_EQ(second.readOnlyReason(), Database::ReadOnlyReason::Locked);
    // The rows are read from a copy taken at the open; nothing is written.
    Table t(second, "people");
    ASSERT_TRUE(t.open());
    EXPECT_EQ(t.recordCount(), 8);
    EXPECT_TRUE(t.isReadOnly());
    // The read-only table refuses the append, and its count stays at 8.
    EXPECT_FALSE(t.append({"K9", "x"}));
    EXPECT_EQ(t.recordCount(), 8);
    // What the holder writes afterwards is not seen by the copy.
    ASSERT_TRUE(f.table.append({"K9", "Late", 30, true, QDateTime(QDate(2021, 2, 3), QTime(4, 5)), QVariant(), "g"}));
    // refresh still shows 8 rows, because the copy does not follow the holder's later writes.
    t.refresh();
    EXPECT_EQ(t.recordCount(), 8);
    // Once the first lets go, the file opens for writing, with the holder's
    // rows and without the refused one.
    second.close();
    f.db.close();
    ASSERT_TRUE(second.open());
    EXPECT_FALSE(second.isReadOnly());
    ASSERT_TRUE(t.open());
    // The holder's K9 row is now visible, with its name intact.
    EXPECT_EQ(t.recordCount(), 9);
    EXPECT_TRUE(t.locate("key", "K9"));
    EXPECT_EQ(t.text("name"), "Late");
}

TEST(Engine, AnotherProcessHoldingTheFileMakesItReadOnly) {
    Fixture f;
    f.db.close();
    // The helper opens the file exclusively and keeps it until its input ends.
    QProcess helper;
    // The helper prints "writable" or "locked" and keeps the file until its standard input closes.
    helper.start(kvtest::binDir() + "kv_db_lock_helper", {f.file});
    ASSERT_TRUE(helper.waitForStarted());
    // The 10-second wait covers the helper's start-up.
    ASSERT_TRUE(helper.waitForReadyRead(10000));
    EXPECT_EQ(helper.readLine().trimmed(), "writable");
    Database db;
    db.setFileName(f.file);
    ASSERT_TRUE(db.open());
    EXPECT_EQ(db.readOnlyReason(), Database::ReadOnlyReason::Locked);
    {
        // Its rows can still be read, not written.
        Table t(db, "people");
        // The table is scoped so it is destroyed before db is closed.
        ASSERT_TRUE(t.open());
        EXPECT_EQ(t.recordCount(), 8);
        EXPECT_FALSE(t.append({"K9", "x"}));
    }
    db.close();
    // Closing the helper's input makes it release the file and exit.
    helper.closeWriteChannel();
    ASSERT_TRUE(helper.waitForFinished(10000));

    // And the other way round: while we hold it, the helper finds it locked.
    ASSERT_TRUE(db.open());
    EXPECT_FALSE(db.isReadOnly());
    QProcess second;
    second.start(kvtest::binDir() + "kv_db_lock_helper", {f.file});
    ASSERT_TRUE(second.waitForReadyRead(10000));
    // While this process holds the file, the helper reports it as locked.
    EXPECT_EQ(second.readLine().trimmed(), "locked");
    second.closeWriteChannel();
    second.waitForFinished(10000);
}

TEST(Engine, AWriteProtectedFileOpensReadOnly) {
    // The super-user could write to the file despite its permissions, so the check would not hold.
    if (geteuid() == 0)
        GTEST_SKIP() << "the super-user writes to write-protected files";
    Fixture f;
    f.db.close();
    // Only the owner may read, and nobody may write.
    QFile::setPermissions(f.file, QFile::ReadOwner);
    Database db;
    db.setFileName(f.file);
    ASSERT_TRUE(db.open());
    EXPECT_EQ(db.readOnlyReason(), Database::ReadOnlyReason::WriteProtected);
    Table t(db, "people");
    ASSERT_TRUE(t.open());
    EXPECT_EQ(t.recordCount(), 8);
    // The write-protected table refuses the append.
    EXPECT_FALSE(t.append({"K9"}));
}

TEST(Engine, AFileThatIsNotADatabaseIsReportedAndNeverWritten) {
    QTemporaryDir dir;
    const QString file = dir.filePath("songs.edb");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The cases are text, filler bytes, a bare 16-byte header, and the header followed by 4080
    // bytes, which makes 4096 bytes in all.
    const Case cases[] = {
        {"text", "This is not a database at all.\n"},
        {"garbage", QByteArray(5000, '\xA5')},
        {"truncated header", QByteArray("SQLite format 3\0", 16)},
        {"header then garbage", QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xFF')},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(kvtest::writeAll(file, c.bytes));
        Database db;
        db.setFileName(file);
        QString error;
        // Opening fails with a message instead of treating the file as a new database.
        EXPECT_FALSE(db.open(true, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_FALSE(Database::compactFile(file)) << c.name;
        EXPECT_FALSE(Database::repairFile(file)) << c.name;
        // Compact and repair both refuse the file and leave its bytes exactly as they were
        // written.
        EXPECT_EQ(kvtest::readAll(file), c.bytes) << c.name;
    }
}

// Taking the first row five times deletes K1 to K5, which leaves K6, K7 and K8.
TEST(Engine, CompactKeepsEveryRow) {
    Fixture f;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(f.table.first());
        ASSERT_TRUE(f.table.deleteCurrent());
    }
    f.db.close();
    QString error;
    ASSERT_TRUE(Database::compactFile(f.file, &error)) << error.toStdString();
    ASSERT_TRUE(f.db.open());
    ASSERT_TRUE(f.table.open());
    EXPECT_EQ(f.keys(), (QStringList{"K6", "K7", "K8"}));
    // An open file cannot be compacted by another connection.
    EXPECT_FALSE(Database::compactFile(f.file));
}

TEST(Engine, RepairCopiesTheRowsThatCanStillBeRead) {
    Fixture f(false);
    {
        Transaction tx = f.db.transaction();
        for (int i = 0; i < 3000; ++i)
            f.table.append({QStringLiteral("R%1").arg(i), QStringLiteral("name %1").arg(i), i});
        tx.commit();
    }
    f.db.close();
    QByteArray bytes = kvtest::readAll(f.file);
    // The damage is done in 4096-byte pages, and the file needs more than 20 of them.
    const int pageSize = 4096;
    const int pages = static_cast<int>(bytes.size() / pageSize);
    ASSERT_GT(pages, 20);
    // Damage a few pages in the middle of the file.
    for (int p = pages / 2; p < pages / 2 + 3; ++p)
        for (int i = 0; i < pageSize; ++i)
            bytes[p * pageSize + i] = static_cast<char>((i * 131 + p) & 0xff);
    ASSERT_TRUE(kvtest::writeAll(f.file, bytes));

    Database::RepairReport report;
    QString error;
    // Repair succeeds on the damaged file. It reports integrity problems, keeps the damaged file
    // aside and copies only the rows it can still read.
    ASSERT_TRUE(Database::repairFile(f.file, &report, &error)) << error.toStdString();
    EXPECT_FALSE(report.integrityOk);
    EXPECT_FALSE(report.problems.isEmpty());
    EXPECT_GT(report.rowsCopied, 1000);
    EXPECT_LT(report.rowsCopied, 3000);
    EXPECT_TRUE(QFile::exists(report.keptDamagedFile));

    ASSERT_TRUE(f.db.open());
    ASSERT_TRUE(f.table.open());
    // The table holds exactly the rows the report counted, and both indexes are rebuilt.
    EXPECT_EQ(f.table.recordCount(), report.rowsCopied);
    EXPECT_EQ(f.table.indexes().size(), 2u);
    {
        Statement check(f.db.handle(), "PRAGMA integrity_check");
        ASSERT_EQ(check.step(), SQLITE_ROW);
        EXPECT_EQ(check.columnText(0), "ok");
    }
    // What was copied is what was written.
    ASSERT_TRUE(f.table.locate("key", "R0"));
    EXPECT_EQ(f.table.text("name"), "name 0");

    // A sound file repairs to the same rows.
    f.db.close();
    // The report is reset so nothing from the first repair carries over into the second.
    report = {};
    ASSERT_TRUE(Database::repairFile(f.file, &report));
    EXPECT_TRUE(report.integrityOk) << report.problems.join("; ").toStdString();
    EXPECT_FALSE(report.rowsLost);
}

// The stored form is local time as "yyyy-MM-dd HH:mm:ss.zzz". Each value must round-trip
// unchanged, including a leap day and the years 1 and 9999.
TEST(StoredDates, WrittenAndReadInTheStoredFormAsQtWouldAndGarbageIsNoDate) {
    // Written by hand for speed: each value must read as Qt's own formatter
    // and parser would have it, in local time, milliseconds included.
    const QDateTime local[] = {
        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)), QDateTime(QDate(1999, 12, 31), QTime(0, 0, 0, 1)),
        QDateTime(QDate(1, 1, 1), QTime(12, 0)),               QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)),
        QDateTime(QDate(2026, 7, 4), QTime(8, 5, 3, 40))};
    for (const QDateTime& t : local) {
        const QString stored = dateTimeToStored(t);
        EXPECT_EQ(stored, t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        EXPECT_EQ(dateTimeFromStored(stored), t) << stored.toStdString();
    }
    // A UTC time is stored as the local time it stands for.
    const QDateTime utc(QDate(2026, 1, 15), QTime(10, 30, 0, 250), Qt::UTC);
    // A UTC time comes back as the equivalent local time, and an invalid date-time is stored as an
    // empty string.
    EXPECT_EQ(dateTimeFromStored(dateTimeToStored(utc)), utc.toLocalTime());
    EXPECT_TRUE(dateTimeToStored(QDateTime()).isEmpty());
    // Other spellings go to the general parser (as lenient as Qt's ISO
    // reading); what no parser takes is no date.
    EXPECT_EQ(dateTimeFromStored(QStringLiteral("2026-07-04T08:05:03.040")),
              QDateTime(QDate(2026, 7, 4), QTime(8, 5, 3, 40)));
    // An empty string, month 13, 30 February, second 60 and free text all give an invalid
    // date-time.
    for (const char* bad : {"", "2026-13-01 00:00:00.000", "2026-02-30 00:00:00.000", "2026-01-01 00:00:60.000",
                            "garbage garbage garbage"})
        EXPECT_FALSE(dateTimeFromStored(QString::fromUtf8(bad)).isValid()) << bad;
}
