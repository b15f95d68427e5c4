#pragma once

// Names made from tags: the organise dialect (a target path for a song), the
// display dialect (one line of text for panels and titles), the path
// sanitiser and the case options.
//
// Templates are written with "\" between folder levels (the settings hold
// them that way); on POSIX "/" is accepted as well and every result uses "/".
// A field value never adds a folder level: a separator of either kind inside
// a value becomes "-", and "." and ".." levels are removed, so a name made
// from tags always stays inside the destination folder.

#include "tags/core/TagRecord.h"

#include <QString>

#include <functional>
#include <memory>

namespace kv {
class Settings;
}

namespace kv::organise {

// Free bytes on the volume holding `path` (or its nearest existing parent);
// a negative value when it cannot be told.
using FreeSpaceFn = std::function<qint64(const QString& path)>;
qint64 SystemFreeSpace(const QString& path);

struct NamingOptions {
    int BufferSize = 20;          // characters kept in reserve below 256
    int Pathsize = 30;            // shortest length a folder field is cut to
    int Filesize = 20;            // shortest length a file-name field is cut to
    bool FolderLowercase = false; // case option: everything in lower case
    bool ProperCase = false;      // case option: words capitalised
    FreeSpaceFn FreeSpace;        // empty: SystemFreeSpace

    // The options as the settings store holds them now.
    static NamingOptions fromSettings(const Settings& settings);
    // From the application's settings store (defaults when there is none).
    static NamingOptions current();

    // While one lives on this thread, current() gives the options as they
    // stood when it was made: an organise run reads the settings once, not
    // once for every song.
    class RunScope {
    public:
        RunScope();
        ~RunScope();
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;

    private:
        std::unique_ptr<NamingOptions> m_options;
        const NamingOptions* m_outer = nullptr;
    };
};

// Result codes of BuildOrganisePath; callers test them before using the
// result as a path.
inline const QString CodeIncomplete = QStringLiteral("1"); // a required field is empty
inline const QString CodeDiskSpace = QStringLiteral("2");  // under 100 MiB free on the target
inline const QString CodeTooLong = QStringLiteral("3");    // the path is longer than 260
bool IsOrganiseCode(const QString& result);
// The text the organise preview shows for a code; empty for a path.
QString OrganiseCodeMessage(const QString& result);

inline constexpr qint64 kMinFreeSpace = 104857600; // bytes
inline constexpr int kMaxPathLength = 260;          // characters

// The organise template that applies to a song: "VA Organize" when its album
// artist is not empty, else "Organize".
QString OrganiseTemplateFor(const tags::TTAGRec& rec, const Settings& settings);
QString OrganiseTemplateFor(const tags::TTAGRec& rec);

// The full target path of `sourceFile` under `baseFolder` by `templ`, or one
// of the codes "1", "2", "3". `rec` is the song's tag record as read from the
// file now. The base folder is used as given (only trailing separators are
// dropped); the part made from the template is sanitised and case-converted.
// The source file's extension, in lower case, is appended.
QString BuildOrganisePath(const QString& baseFolder, const QString& templ,
                          const QString& sourceFile, const tags::TTAGRec& rec,
                          const NamingOptions& options);

// One line of display text from a song record by the display dialect. The
// field words (any case) ALBUMARTIST, ARTIST, ALBUM, TITLE, TRACKS, TRACK,
// GENRE, YEAR, DISCS, DISC, COMMENT, RATING and FILENAME are replaced by
// their values; a field word between double quotes stands for the word
// itself in lower case; "%" is dropped. No sanitising.
QString ExpandDisplayTemplate(const tags::TTAGRec& rec, const QString& templ,
                              const NamingOptions& options = {});

// A path or file name made valid: control characters dropped, characters
// that are not allowed in names replaced ('"'→"'", '*'→'+', ':'→'-',
// '<'→'[', '>'→']', '?'→'¿', '`'→"'", '|'→'^'), dots, blanks and commas at
// the end of folder names and empty levels removed, "." and ".." levels
// removed, then converted by the case option. Both "\" and "/" separate
// levels; the result uses the platform's separator.
QString SanitisePath(const QString& path, const NamingOptions& options);
// A single name (no folder levels): like SanitisePath, but a separator of
// either kind becomes "-".
QString SanitiseName(const QString& name, const NamingOptions& options);

// The text converted by the case option in force: all lower case with
// "Folder lowercase"; else with "Proper case" the proper-case form with the
// last three characters (normally the extension) in lower case; else as is.
QString ApplyCaseOption(const QString& text, const NamingOptions& options);

// Words capitalised: lower case except the first character and every
// character after a word separator (blank & ( - < [ { " , . / \ _) that is not
// followed by a digit; a separator directly followed by an apostrophe or a
// backquote does not count; " Dj " becomes " DJ ".
QString ProperCase(const QString& text);

} // namespace kv::organise
