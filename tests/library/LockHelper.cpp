// Opens a database file the way the program does and reports whether it
// could be opened for writing; keeps it open until standard input ends.
#include "library/engine/Database.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    kv::db::Database db;
    db.setFileName(QString::fromLocal8Bit(argv[1]));
    if (!db.open(false)) {
        std::puts("error");
        return 1;
    }
    std::puts(db.readOnlyReason() == kv::db::Database::ReadOnlyReason::Locked ? "locked"
              : db.isReadOnly()                                              ? "readonly"
                                                                             : "writable");
    std::fflush(stdout);
    char buf[64];
    while (std::fgets(buf, sizeof buf, stdin)) {
    }
    return 0;
}
