// Import baseline: reads every file of a list with TagLib (tags and audio
// properties) and inserts the same album and song rows as the library import
// into SQLite, in one transaction. Prints JSON with files per second.
// Usage: kv_bench_import_baseline LIST.txt OUT.db
#include <sqlite3.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Table-driven reflected CRC. The 256-entry table is built once, on the first call, by the static
// lambda. Each byte is XORed into the low byte of the register to pick an entry, and that entry is
// XORed with the register shifted right by 8. The register starts with all bits set and is
// inverted at the end, so an empty string gives 0.
uint32_t crc32(const std::string& s) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : s)
        c = table[(c ^ ch) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Only ASCII A-Z are folded, so bytes of multibyte UTF-8 letters stay as they are in the album
// key.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// OK, DONE and ROW all count as success, because check wraps exec and prepare as well as step. Any
// other code prints SQLite's message and exits, before COMMIT runs.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIST.txt OUT.db\n", argv[0]);
        return 2;
    }
    std::vector<std::string> files;
    {
        std::ifstream in(argv[1]);
        // Blank lines are dropped, but lines are not trimmed.
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                files.push_back(line);
    }
    // The old database is deleted first, so the CREATE statements below run against an empty file.
    std::remove(argv[2]);
    // The timed span includes opening the database and creating the schema.
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    check(sqlite3_open(argv[2], &db), db, "open");
    // The unique NOCASE index on songs.filename makes a second path differing only in letter case
    // fail its insert.
    check(sqlite3_exec(db,
                       "CREATE TABLE master(\"index\" TEXT PRIMARY KEY, image BLOB, organized INTEGER, directory TEXT,"
                       " album TEXT, artist TEXT, genre TEXT, mood TEXT, \"group\" TEXT, rating INTEGER, discs TEXT,"
                       " year TEXT);"
                       "CREATE INDEX master_directory ON master(directory COLLATE NOCASE);"
                       "CREATE TABLE songs(\"index\" TEXT NOT NULL, filename TEXT, album TEXT, artist TEXT, title TEXT,"
                       " genre TEXT, \"group\" TEXT, mood TEXT, year TEXT, track TEXT, tracks TEXT, disc TEXT, discs TEXT,"
                       " bitrate INTEGER, samplerate INTEGER, channelmode INTEGER, duration INTEGER, filesize INTEGER,"
                       " songrating INTEGER, albumrating INTEGER, tempo INTEGER, volume INTEGER, play INTEGER,"
                       " hasart INTEGER, hascomment INTEGER, hasweblinks INTEGER, haslyrics INTEGER, hasmemo INTEGER,"
                       " hasarchive INTEGER, accessed TEXT, created TEXT, tag TEXT);"
                       "CREATE INDEX songs_index ON songs(\"index\");"
                       "CREATE UNIQUE INDEX songs_filename ON songs(filename COLLATE NOCASE);",
                       nullptr, nullptr, nullptr),
          db, "schema");
    // All inserts share one transaction, so rows are not committed one at a time.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* album = nullptr;
    sqlite3_stmt* song = nullptr;
    // INSERT OR IGNORE on the primary key means only the first song of an album creates its master
    // row. Directory, genre and year therefore come from that first song.
    check(sqlite3_prepare_v2(db,
                             "INSERT OR IGNORE INTO master VALUES(?1,NULL,1,?2,?3,?4,?5,'','',0,'',?6)", -1,
                             &album, nullptr),
          db, "prepare master");
    // Columns not read from the file get constants: empty text, zeros, and 9999 in volume. ?14
    // fills hascomment, ?15 (mtime) fills accessed, and ?16 (ctime) fills created.
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO songs VALUES(?1,?2,?3,?4,?5,?6,'','',?7,?8,'','','',?9,?10,?11,?12,?13,0,0,0,"
                             "9999,0,0,?14,0,0,0,0,?15,?16,'')",
                             -1, &song, nullptr),
          db, "prepare songs");
    int added = 0;
    for (const std::string& path : files) {
        TagLib::FileRef f(path.c_str(), true, TagLib::AudioProperties::Average);
        // Files TagLib cannot open, or that have no tag, are skipped and not counted.
        if (f.isNull() || !f.tag())
            continue;
        struct stat st {};
        ::stat(path.c_str(), &st);
        const TagLib::Tag* tag = f.tag();
        const std::string artist = tag->artist().to8Bit(true);
        const std::string albumTitle = tag->album().to8Bit(true);
        char key[9];
        // The album key is 8 uppercase hex digits of the CRC of lowercased "artist - album", so
        // albums differing only in ASCII case share a row. key holds the 8 digits plus the
        // terminator.
        std::snprintf(key, sizeof key, "%08X", crc32(lower(artist + " - " + albumTitle)));
        // The folder keeps its trailing slash. With no '/' in the path, npos + 1 wraps to 0 and
        // the folder is empty.
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        // A year of 0 is stored as empty text.
        const std::string year = tag->year() ? std::to_string(tag->year()) : std::string();
        char track[8];
        // Track 3 becomes "03" and track 0 becomes "00".
        std::snprintf(track, sizeof track, "%02u", tag->track());
        const std::string genre = tag->genre().to8Bit(true);
        // SQLITE_TRANSIENT makes SQLite copy each value, so the local strings may die before the
        // next step.
        sqlite3_bind_text(album, 1, key, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(album, 2, folder.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(album, 3, albumTitle.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(album, 4, artist.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(album, 5, genre.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(album, 6, year.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(album), db, "insert master");
        // Reset lets the statement run again for the next file; every parameter is rebound before
        // it does.
        sqlite3_reset(album);
        const TagLib::AudioProperties* p = f.audioProperties();
        const std::string title = tag->title().to8Bit(true);
        const std::string comment = tag->comment().to8Bit(true);
        sqlite3_bind_text(song, 1, key, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(song, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(song, 3, albumTitle.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(song, 4, artist.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(song, 5, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(song, 6, genre.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(song, 7, year.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(song, 8, track, -1, SQLITE_TRANSIENT);
        // A file without audio properties stores zeros for bitrate, sample rate, channels and
        // duration. channelmode receives the channel count.
        sqlite3_bind_int(song, 9, p ? p->bitrate() : 0);
        sqlite3_bind_int(song, 10, p ? p->sampleRate() : 0);
        sqlite3_bind_int(song, 11, p ? p->channels() : 0);
        sqlite3_bind_int(song, 12, p ? p->lengthInMilliseconds() : 0);
        sqlite3_bind_int64(song, 13, static_cast<sqlite3_int64>(st.st_size));
        sqlite3_bind_int(song, 14, comment.empty() ? 0 : 1);
        sqlite3_bind_int64(song, 15, static_cast<sqlite3_int64>(st.st_mtime));
        sqlite3_bind_int64(song, 16, static_cast<sqlite3_int64>(st.st_ctime));
        // A failed song insert, such as a duplicate filename, is not passed to check. It only goes
        // uncounted, and the loop carries on.
        if (sqlite3_step(song) == SQLITE_DONE)
            ++added;
        sqlite3_reset(song);
    }
    sqlite3_finalize(album);
    sqlite3_finalize(song);
    // Both statements are finalized before COMMIT and close.
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate is 0 when the elapsed time measured zero.
    std::printf("{\"files\": %d, \"seconds\": %.3f, \"filesPerSecond\": %.1f}\n", added, seconds,
                seconds > 0 ? added / seconds : 0.0);
    return 0;
}
