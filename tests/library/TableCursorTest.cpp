// The table cursor: which row is current after a row is edited and posted,
// appended or deleted (with and without an index, a sort order or a filter),
// and what the cursor reads from the file to get there: the current row
// alone, and the row list kept when a write cannot move rows.
#include "library/engine/Database.h"
#include "library/engine/FieldDefs.h"
#include "library/engine/Table.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

using namespace kv::db;

namespace {

TableDef peopleDef() {
    return {QStringLiteral("people"),
            {{QStringLiteral("key"), FieldType::String, 8, true},
             {QStringLiteral("name"), FieldType::String, 20, false},
             {QStringLiteral("age"), FieldType::Integer, 0, false},
             {QStringLiteral("group"), FieldType::String, 10, false}},
            {{QStringLiteral("key"), {QStringLiteral("key")}, IndexPrimary | IndexUnique},
             {QStringLiteral("name"), {QStringLiteral("name")}, IndexCaseInsensitive}}};
}

struct Person {
    const char* key;
    const char* name;
    int age;
    const char* group;
};

// In insertion order; by name the same order; by age K4 K2 K5 K1 K3 K6.
const Person kPeople[] = {
    {"K1", "Ada", 36, "a"}, {"K2", "Bob", 25, "b"}, {"K3", "Cy", 41, "a"},
    {"K4", "Dee", 19, "b"}, {"K5", "Eve", 30, "a"}, {"K6", "Fay", 52, "b"},
};

// Counts the rows SQLite hands out on the database's connection.
struct RowCounter {
    sqlite3* db;
    int rows = 0;
    explicit RowCounter(sqlite3* handle) : db(handle) {
        sqlite3_trace_v2(
            db, SQLITE_TRACE_ROW,
            [](unsigned, void* self, void*, void*) {
                ++static_cast<RowCounter*>(self)->rows;
                return 0;
            },
            this);
    }
    ~RowCounter() { sqlite3_trace_v2(db, 0, nullptr, nullptr); }
    RowCounter(const RowCounter&) = delete;
    RowCounter& operator=(const RowCounter&) = delete;
};

struct Fixture {
    QTemporaryDir dir;
    Database db{QStringLiteral("cursor")};
    Table table{db, QStringLiteral("people")};

    Fixture() {
        db.setFileName(dir.filePath(QStringLiteral("cursor.edb")));
        EXPECT_TRUE(db.open());
        EXPECT_TRUE(table.create(peopleDef()));
        EXPECT_TRUE(table.open());
    }

    void add(const Person& p) {
        ASSERT_TRUE(table.append({p.key, p.name, p.age, p.group}));
    }

    void addMany(int n) {
        Transaction tx = db.transaction();
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(table.append({QStringLiteral("R%1").arg(i, 4, 10, QLatin1Char('0')),
                                      QStringLiteral("n%1").arg(i, 4, 10, QLatin1Char('0')), i, "x"}));
        ASSERT_TRUE(tx.commit());
        ASSERT_TRUE(table.refresh());
    }

    QStringList order() {
        QStringList keys;
        for (int r = 0; r < table.recordCount(); ++r)
            keys << table.valueAt(r, 0).toString();
        return keys;
    }
};

enum class Op { Edit, Append, Delete };

struct Case {
    const char* what;
    const char* index;  // "" insertion order
    const char* sortBy; // "" none
    const char* filter; // "" none
    Op op;
    const char* key;    // the row made current first
    const char* field;  // Edit: the field changed
    QVariant value;     // Edit: its new value
    Person added;       // Append: the new row
    const char* expectCurrent; // "" no row
    QStringList expectOrder;
};

} // namespace

TEST(TableCursor, TheCurrentRowAfterPostAppendAndDelete) {
    const Person none{};
    const Case cases[] = {
        {"edit a field outside the order", "", "", "", Op::Edit, "K3", "age", 99, none, "K3",
         {"K1", "K2", "K3", "K4", "K5", "K6"}},
        {"edit the index field: the row moves to the end, the cursor with it", "name", "", "", Op::Edit, "K2", "name",
         "Zed", none, "K2", {"K1", "K3", "K4", "K5", "K6", "K2"}},
        {"edit the index field: the row moves to the top", "name", "", "", Op::Edit, "K5", "name", "aaron", none, "K5",
         {"K5", "K1", "K2", "K3", "K4", "K6"}},
        {"edit the sorted field", "", "age", "", Op::Edit, "K4", "age", 45, none, "K4",
         {"K2", "K5", "K1", "K3", "K4", "K6"}},
        {"edit inside the filter", "", "", "group='a'", Op::Edit, "K1", "name", "Zoe", none, "K1", {"K1", "K3", "K5"}},
        {"edit a middle row out of the filter: its neighbour takes its place", "", "", "group='a'", Op::Edit, "K3",
         "group", "b", none, "K5", {"K1", "K5"}},
        {"edit the last row out of the filter: the new last row", "", "", "group='a'", Op::Edit, "K5", "group", "b",
         none, "K3", {"K1", "K3"}},
        {"append in index order", "name", "", "", Op::Append, "K1", "", {}, {"K7", "Cal", 60, "a"}, "K7",
         {"K1", "K2", "K7", "K3", "K4", "K5", "K6"}},
        {"append in insertion order", "", "", "", Op::Append, "K2", "", {}, {"K7", "Abe", 60, "a"}, "K7",
         {"K1", "K2", "K3", "K4", "K5", "K6", "K7"}},
        {"append inside the filter", "", "", "group='a'", Op::Append, "K1", "", {}, {"K7", "Gus", 60, "a"}, "K7",
         {"K1", "K3", "K5", "K7"}},
        {"append outside the filter: the cursor stays among the rows", "", "", "group='a'", Op::Append, "K1", "", {},
         {"K7", "Gus", 60, "b"}, "K5", {"K1", "K3", "K5"}},
        {"delete a middle row: the next row", "", "", "", Op::Delete, "K3", "", {}, none, "K4",
         {"K1", "K2", "K4", "K5", "K6"}},
        {"delete the first row", "name", "", "", Op::Delete, "K1", "", {}, none, "K2", {"K2", "K3", "K4", "K5", "K6"}},
        {"delete the last row: the row before it", "", "", "", Op::Delete, "K6", "", {}, none, "K5",
         {"K1", "K2", "K3", "K4", "K5"}},
        {"delete in a sorted table", "", "age", "", Op::Delete, "K2", "", {}, none, "K5",
         {"K4", "K5", "K1", "K3", "K6"}},
        {"delete inside the filter", "", "", "group='b'", Op::Delete, "K4", "", {}, none, "K6", {"K2", "K6"}},
        {"delete the only row", "", "", "key='K4'", Op::Delete, "K4", "", {}, none, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        for (const Person& p : kPeople)
            f.add(p);
        ASSERT_TRUE(f.table.setCurrentIndex(QString::fromLatin1(c.index)));
        if (*c.sortBy) {
            ASSERT_TRUE(f.table.setSortOrder({{QString::fromLatin1(c.sortBy), false}}));
        }
        if (*c.filter) {
            f.table.setFiltered(true);
            ASSERT_TRUE(f.table.setFilter(QString::fromLatin1(c.filter)));
        }
        ASSERT_TRUE(f.table.locate("key", c.key));

        switch (c.op) {
        case Op::Edit:
            ASSERT_TRUE(f.table.edit());
            ASSERT_TRUE(f.table.setValue(QString::fromLatin1(c.field), c.value));
            // Before the post the edit buffer is the current row.
            EXPECT_EQ(f.table.value(QString::fromLatin1(c.field)), c.value);
            ASSERT_TRUE(f.table.post());
            EXPECT_FALSE(f.table.editing());
            break;
        case Op::Append:
            ASSERT_TRUE(f.table.append({c.added.key, c.added.name, c.added.age, c.added.group}));
            // Nothing is left to post; a post changes nothing.
            EXPECT_TRUE(f.table.post());
            break;
        case Op::Delete: ASSERT_TRUE(f.table.deleteCurrent()); break;
        }

        EXPECT_EQ(f.order(), c.expectOrder);
        EXPECT_EQ(f.table.recordCount(), c.expectOrder.size());
        if (!*c.expectCurrent) {
            EXPECT_EQ(f.table.recNo(), -1);
            EXPECT_TRUE(f.table.eof());
            EXPECT_EQ(f.table.bookmark(), 0);
            continue;
        }
        const QString current = QString::fromLatin1(c.expectCurrent);
        EXPECT_EQ(f.table.text("key"), current);
        EXPECT_EQ(f.table.recNo(), c.expectOrder.indexOf(current));
        EXPECT_EQ(f.table.rowOfBookmark(f.table.bookmark()), f.table.recNo());
        if (c.op == Op::Edit && current == QLatin1String(c.key)) {
            EXPECT_EQ(f.table.value(QString::fromLatin1(c.field)), c.value) << "the posted value";
        }
        if (c.op == Op::Append && current == QLatin1String(c.added.key)) {
            EXPECT_EQ(f.table.text("name"), QString::fromLatin1(c.added.name));
        }
        // The cursor walks on from there.
        const int at = f.table.recNo();
        if (at + 1 < c.expectOrder.size()) {
            ASSERT_TRUE(f.table.next());
            EXPECT_EQ(f.table.text("key"), c.expectOrder.at(at + 1));
        }
    }
}

// Edit an appended row and post: the cursor stays on it with the new values,
// also after the table is opened again.
TEST(TableCursor, AnAppendedRowEditedAndPostedKeepsItsPlace) {
    Fixture f;
    for (const Person& p : kPeople)
        f.add(p);
    ASSERT_TRUE(f.table.setCurrentIndex("name"));
    ASSERT_TRUE(f.table.append({"K7", "Cal", 60, "a"}));
    ASSERT_EQ(f.table.recNo(), 2);
    ASSERT_TRUE(f.table.edit());
    ASSERT_TRUE(f.table.setValue("age", 61));
    ASSERT_TRUE(f.table.setValue("group", "c"));
    ASSERT_TRUE(f.table.post());
    EXPECT_EQ(f.table.recNo(), 2);
    EXPECT_EQ(f.table.text("key"), "K7");
    EXPECT_EQ(f.table.value("age").toInt(), 61);
    EXPECT_EQ(f.table.text("group"), "c");
    // A cancelled edit leaves the posted values.
    ASSERT_TRUE(f.table.edit());
    ASSERT_TRUE(f.table.setValue("age", 1));
    f.table.cancel();
    EXPECT_EQ(f.table.value("age").toInt(), 61);

    f.table.close();
    ASSERT_TRUE(f.table.open());
    ASSERT_TRUE(f.table.setCurrentIndex("name"));
    ASSERT_TRUE(f.table.locate("key", "K7"));
    EXPECT_EQ(f.table.recNo(), 2);
    EXPECT_EQ(f.table.value("age").toInt(), 61);
}

// Moving the cursor reads the current row alone: jumps far apart cost one
// row each, not a page of rows.
TEST(TableCursor, MovingTheCursorReadsOnlyTheCurrentRow) {
    Fixture f;
    f.addMany(1000);
    ASSERT_EQ(f.table.recordCount(), 1000);
    RowCounter counter(f.db.handle());
    for (int row : {0, 500, 999, 250, 750}) {
        SCOPED_TRACE(row);
        const int before = counter.rows;
        ASSERT_TRUE(f.table.moveTo(row));
        EXPECT_EQ(f.table.text("key"), QStringLiteral("R%1").arg(row, 4, 10, QLatin1Char('0')));
        EXPECT_EQ(f.table.value("age").toInt(), row);
        EXPECT_LE(counter.rows - before, 1);
    }
    // Reading the same row again reads nothing.
    const int before = counter.rows;
    EXPECT_EQ(f.table.value("name").toString(), "n0750");
    EXPECT_EQ(f.table.record().size(), 4);
    EXPECT_EQ(counter.rows, before);
    // A grid reading another row loads that row's page; the cursor then
    // reads rows of that page without going to the file.
    EXPECT_EQ(f.table.valueAt(300, 0).toString(), "R0300");
    const int afterPage = counter.rows;
    EXPECT_GT(afterPage, before);
    ASSERT_TRUE(f.table.moveTo(301));
    EXPECT_EQ(f.table.text("key"), "R0301");
    ASSERT_TRUE(f.table.next());
    EXPECT_EQ(f.table.text("key"), "R0302");
    EXPECT_EQ(counter.rows, afterPage);
}

// A post that cannot move rows keeps the row list: only the current row is
// read again. A post that changes the order field reads the list again.
TEST(TableCursor, APostKeepsTheRowListUnlessTheOrderChanges) {
    Fixture f;
    f.addMany(1000);
    ASSERT_TRUE(f.table.setCurrentIndex("name"));
    ASSERT_TRUE(f.table.moveTo(400));
    RowCounter counter(f.db.handle());

    ASSERT_TRUE(f.table.edit());
    ASSERT_TRUE(f.table.setValue("age", 4000));
    ASSERT_TRUE(f.table.post());
    EXPECT_EQ(f.table.recNo(), 400);
    EXPECT_EQ(f.table.value("age").toInt(), 4000);
    EXPECT_EQ(f.table.recordCount(), 1000);
    EXPECT_LE(counter.rows, 2) << "the row list was read again";

    const int before = counter.rows;
    ASSERT_TRUE(f.table.edit());
    ASSERT_TRUE(f.table.setValue("name", "zz last"));
    ASSERT_TRUE(f.table.post());
    EXPECT_EQ(f.table.text("key"), "R0400");
    EXPECT_EQ(f.table.recNo(), 999);
    EXPECT_GE(counter.rows - before, 1000) << "the order changed: the list is read again";
    ASSERT_TRUE(f.table.moveTo(400));
    EXPECT_EQ(f.table.text("key"), "R0401");
}

// writeFields: one UPDATE of some fields of a row by its id, values made fit
// as for a post, the cursor left where it is; the row list is read again only
// when a written value moves rows.
TEST(TableCursor, WriteFieldsUpdatesARowWithoutMovingTheCursor) {
    struct WriteCase {
        const char* what;
        const char* index;
        const char* filter;
        std::vector<int> fields; // 0 key, 1 name, 2 age, 3 group
        QVariantList values;
        QStringList expectOrder;
        bool listReadAgain;
    };
    const WriteCase cases[] = {
        {"fields outside the order", "name", "", {2, 3}, {77, "c"}, {"K1", "K2", "K3", "K4", "K5", "K6"}, false},
        {"the index field written with its own value", "name", "", {1, 2}, {"Cy", 5},
         {"K1", "K2", "K3", "K4", "K5", "K6"}, false},
        {"the index field changed: the row moves", "name", "", {1}, {"Zed"}, {"K1", "K2", "K4", "K5", "K6", "K3"}, true},
        {"out of the filter", "", "group='a'", {3}, {"b"}, {"K1", "K5"}, true},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        for (const Person& p : kPeople)
            f.add(p);
        ASSERT_TRUE(f.table.setCurrentIndex(QString::fromLatin1(c.index)));
        if (*c.filter) {
            f.table.setFiltered(true);
            ASSERT_TRUE(f.table.setFilter(QString::fromLatin1(c.filter)));
        }
        ASSERT_TRUE(f.table.locate("key", "K1"));
        ASSERT_TRUE(f.table.locate("key", "K3"));
        const Table::Bookmark k3 = f.table.bookmark();
        ASSERT_TRUE(f.table.locate("key", "K1"));
        EXPECT_EQ(f.table.text("name"), "Ada"); // the current row is cached
        ASSERT_TRUE(f.table.writeFields(k3, c.fields, c.values)) << f.table.lastError().toStdString();
        {
            // The next read of the current row: the row alone, or the list too.
            RowCounter counter(f.db.handle());
            EXPECT_EQ(f.table.text("key"), "K1") << "the cursor stays";
            EXPECT_EQ(counter.rows > 1, c.listReadAgain) << counter.rows;
        }
        EXPECT_EQ(f.order(), c.expectOrder);
        // The written values are what the table now reads.
        Table fresh(f.db, QStringLiteral("people"));
        ASSERT_TRUE(fresh.open());
        ASSERT_TRUE(fresh.locate("key", "K3"));
        for (size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_EQ(fresh.value(c.fields[i]).toString(), c.values.at(static_cast<qsizetype>(i)).toString());
        EXPECT_EQ(fresh.text("key"), "K3");
    }
}

TEST(TableCursor, WriteFieldsFitsValuesAndRefusesWhatAPostRefuses) {
    Fixture f;
    for (const Person& p : kPeople)
        f.add(p);
    ASSERT_TRUE(f.table.locate("key", "K2"));
    const Table::Bookmark k2 = f.table.bookmark();
    // A long text is cut to the field size, a null text stored as empty.
    ASSERT_TRUE(f.table.writeFields(k2, {1, 3}, {QString(30, u'x'), QVariant()}));
    EXPECT_EQ(f.table.text("name"), QString(20, u'x'));
    EXPECT_EQ(f.table.value("group").toString(), "");
    Statement raw(f.db.handle(), QStringLiteral("SELECT \"group\" IS NULL FROM people WHERE key='K2'"));
    ASSERT_EQ(raw.step(), SQLITE_ROW);
    EXPECT_EQ(raw.columnInt(0), 0);
    // A required field left empty, an unknown field, a row id of no row
    // and a mismatch of fields and values write nothing.
    EXPECT_FALSE(f.table.writeFields(k2, {0}, {QString()}));
    EXPECT_FALSE(f.table.writeFields(k2, {9}, {1}));
    EXPECT_FALSE(f.table.writeFields(0, {2}, {1}));
    EXPECT_FALSE(f.table.writeFields(k2, {2, 3}, {1}));
    EXPECT_EQ(f.table.text("key"), "K2");
    EXPECT_EQ(f.table.value("age").toInt(), 25);
    // An edit of the same row is cancelled: the written values win.
    ASSERT_TRUE(f.table.edit());
    ASSERT_TRUE(f.table.setValue("age", 1));
    ASSERT_TRUE(f.table.writeFields(k2, {2}, {60}));
    EXPECT_FALSE(f.table.editing());
    EXPECT_EQ(f.table.value("age").toInt(), 60);
    // Nothing is written to a read-only table.
    f.table.setReadOnly(true);
    EXPECT_FALSE(f.table.writeFields(k2, {2}, {61}));
    f.table.setReadOnly(false);
    EXPECT_EQ(f.table.value("age").toInt(), 60);
}

// columnTexts: one column of every row, in the order and under the filter
// valueAt reads them.
TEST(TableCursor, ColumnTextsFollowTheOrderAndTheFilter) {
    Fixture f;
    for (const Person& p : kPeople)
        f.add(p);
    Statement(f.db.handle(), QStringLiteral("UPDATE people SET \"group\"=NULL WHERE key='K4'")).step();
    ASSERT_TRUE(f.table.refresh());
    const auto viaValueAt = [&](int field) {
        QStringList out;
        for (int r = 0; r < f.table.recordCount(); ++r)
            out << f.table.valueAt(r, field).toString();
        return out;
    };
    EXPECT_EQ(f.table.columnTexts(3), viaValueAt(3));
    EXPECT_EQ(f.table.columnTexts(3).at(3), "");
    ASSERT_TRUE(f.table.setSortOrder({{QStringLiteral("age"), true}}));
    EXPECT_EQ(f.table.columnTexts(0), QStringList({"K6", "K3", "K1", "K5", "K2", "K4"}));
    EXPECT_EQ(f.table.columnTexts(2), viaValueAt(2));
    f.table.setFiltered(true);
    ASSERT_TRUE(f.table.setFilter(QStringLiteral("group='b'")));
    EXPECT_EQ(f.table.columnTexts(0), QStringList({"K6", "K2"}));
    EXPECT_EQ(f.table.columnTexts(0), viaValueAt(0));
    EXPECT_TRUE(f.table.columnTexts(7).isEmpty());
}
