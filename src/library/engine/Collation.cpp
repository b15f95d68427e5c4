#include "library/engine/Collation.h"

#include "platform/NativePath.h"

#include <QList>
#include <QString>

// Built twice: into the program, and into the loadable extension that gives
// the sqlite3 shell the same collation (CollationExtension.cpp), where every
// SQLite call goes through the routines the loading shell hands over.
#ifdef KV_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include "library/engine/Sqlite.h"

#include <sqlite3.h>
#endif

#include <cstdint>
#include <cstring>
#include <vector>

namespace kv::db {

namespace {

bool isAscii(QStringView s) {
    for (QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// The letters without their accents: decomposed, combining marks dropped.
QString baseLetters(QStringView s) {
    const QString d = s.toString().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(d.size());
    for (QChar c : d)
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    return out;
}

} // namespace

int compareNoCase(QStringView a, QStringView b) {
    // Texts sort by their case-folded letters without accents first, so that
    // "Émile" sorts with "emile" and not after "z"; texts equal on that level
    // are ordered by their case-folded characters, which also decides
    // equality: "Émile" equals "éMILE", not "Emile".
    if (isAscii(a) && isAscii(b))
        return a.compare(b, Qt::CaseInsensitive);
    const int primary = QStringView(baseLetters(a)).compare(QStringView(baseLetters(b)), Qt::CaseInsensitive);
    if (primary != 0)
        return primary;
    return a.compare(b, Qt::CaseInsensitive);
}

namespace {

// The text of stored bytes. A file name that is not valid UTF-8 keeps each
// of its stray bytes as a character of its own, so that two different names
// never compare equal (a lossy decoding would make them one key).
QString decoded(const char* s, int length) {
    return platform::pathFromNative(s, length);
}

// Whether bytes [from, length) of a text hold anything beyond ASCII.
bool nonAsciiFrom(const char* s, int from, int length) {
    for (int j = from; j < length; ++j)
        if (static_cast<unsigned char>(s[j]) & 0x80)
            return true;
    return false;
}

} // namespace

int compareNoCaseUtf8(const char* a, int la, const char* b, int lb) {
    // Plain ASCII on both sides (most paths and tags): byte by byte with the
    // letters folded, which is what the UTF-16 comparison does for them.
    const int n = la < lb ? la : lb;
    // Runs of equal ASCII bytes are passed eight at a time.
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t wa = 0;
        std::uint64_t wb = 0;
        std::memcpy(&wa, a + i, 8);
        std::memcpy(&wb, b + i, 8);
        if (wa != wb || ((wa | wb) & 0x8080808080808080ull))
            break;
    }
    for (; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if ((ca | cb) & 0x80)
            return compareNoCase(decoded(a, la), decoded(b, lb));
        if (ca == cb)
            continue;
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca + ('a' - 'A'));
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb + ('a' - 'A'));
        if (ca != cb) {
            // The rest of either text may hold non-ASCII letters, which the
            // Unicode comparison orders by their base letters first.
            if (nonAsciiFrom(a, i, la) || nonAsciiFrom(b, i, lb))
                return compareNoCase(decoded(a, la), decoded(b, lb));
            return ca < cb ? -1 : 1;
        }
    }
    if (nonAsciiFrom(a, n, la) || nonAsciiFrom(b, n, lb))
        return compareNoCase(decoded(a, la), decoded(b, lb));
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

namespace {

// Case-folded code points of a text.
std::vector<char32_t> folded(QStringView s) {
    std::vector<char32_t> out;
    out.reserve(static_cast<size_t>(s.size()));
    for (const uint c : s.toUcs4())
        out.push_back(QChar::toCaseFolded(c));
    return out;
}

bool likeFolded(const std::vector<char32_t>& p, const std::vector<char32_t>& v) {
    // Iterative wildcard match with back-tracking to the last "%".
    size_t pi = 0, vi = 0, starP = SIZE_MAX, starV = 0;
    while (vi < v.size()) {
        if (pi < p.size() && (p[pi] == U'_' || p[pi] == v[vi])) {
            ++pi;
            ++vi;
        } else if (pi < p.size() && p[pi] == U'%') {
            starP = pi++;
            starV = vi;
        } else if (starP != SIZE_MAX) {
            pi = starP + 1;
            vi = ++starV;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'%')
        ++pi;
    return pi == p.size();
}

int collate(void*, int la, const void* a, int lb, const void* b) {
    return compareNoCase(QStringView(static_cast<const QChar*>(a), la / 2),
                         QStringView(static_cast<const QChar*>(b), lb / 2));
}

// The same order on the file's own UTF-8 texts, so that index searches and
// inserts compare stored keys without converting them to UTF-16 first.
int collateUtf8(void*, int la, const void* a, int lb, const void* b) {
    return compareNoCaseUtf8(static_cast<const char*>(a), la, static_cast<const char*>(b), lb);
}

QString textArg(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    if (!p)
        return {};
    return decoded(p, sqlite3_value_bytes(v));
}

void likeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const QString pattern = textArg(argv[0]);
    const QString value = textArg(argv[1]);
    sqlite3_result_int(ctx, likeNoCase(pattern, value) ? 1 : 0);
}

} // namespace

bool likeNoCase(QStringView pattern, QStringView value) {
    return likeFolded(folded(pattern), folded(value));
}

bool registerCollation(sqlite3* db) {
    // Registered for both encodings: SQLite takes the one of the file's own
    // encoding and converts texts only for the other.
    if (sqlite3_create_collation_v2(db, NoCaseCollation, SQLITE_UTF16_ALIGNED, nullptr, collate, nullptr) != SQLITE_OK ||
        sqlite3_create_collation_v2(db, NoCaseCollation, SQLITE_UTF8, nullptr, collateUtf8, nullptr) != SQLITE_OK)
        return false;
    return sqlite3_create_function_v2(db, "kv_like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, likeFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

#ifndef KV_SQLITE_EXTENSION
QString exactTextMatch(const QString& column) {
    const QString c = quoteIdent(column);
    return c + QStringLiteral("=? COLLATE ") + QLatin1String(NoCaseCollation) + QStringLiteral(" AND ") + c +
           QStringLiteral("=? COLLATE BINARY");
}
#endif

} // namespace kv::db
