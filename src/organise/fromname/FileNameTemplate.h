#pragma once

// File names to tags: a file-name template such as "ARTIST - TRACK - TITLE"
// describes how names are built; parsing a name by it gives the tag values.
// Field words (any case): ALBUMARTIST, ALBUMRATING, ALBUM, ARTIST, TITLE,
// TRACK, TRACKS, DISC, DISCS, GENRE, YEAR, GROUP, MOOD, RATING, COMMENT, and
// the drain X whose text is thrown away (every letter x is a drain). The
// literal text between fields separates the values and is matched without
// regard to case.

#include "tags/core/TagRecord.h"

#include <QString>
#include <QStringList>

#include <array>

namespace kv {
class Settings;
}

namespace kv::organise {

enum class NameField {
    Drain, AlbumRating, AlbumArtist, Rating, Artist, Album, Title, Tracks, Track, Genre, Year, Discs, Disc,
    Comment, Group, Mood, Count
};
inline constexpr int kNameFieldCount = int(NameField::Count);

// The upper-case field word of a field ("X" for the drain).
QString nameFieldWord(NameField field);

inline const QString kWrongFormatMessage = QStringLiteral("Selected template has wrong format!");

// A tokenised template: literal texts alternating with fields, starting with
// the literal before the first field (possibly empty). `trailing` is the
// literal after the last field.
class FileNameTemplate {
public:
    struct Entry {
        QString before;  // the literal in front of the field (at most 255 characters)
        NameField field;
    };

    FileNameTemplate() = default;
    explicit FileNameTemplate(const QString& text);

    const QString& text() const { return m_text; }
    const std::vector<Entry>& entries() const { return m_entries; }
    const QString& trailing() const { return m_trailing; }
    bool uses(NameField field) const { return m_used[size_t(field)]; }
    bool hasFields() const { return !m_entries.empty(); }

private:
    QString m_text;
    std::vector<Entry> m_entries;
    QString m_trailing;
    std::array<bool, kNameFieldCount> m_used{};
};

// The values parsed from one name, one text per field.
struct FileNameValues {
    std::array<QString, kNameFieldCount> value;
    QString& operator[](NameField f) { return value[size_t(f)]; }
    const QString& operator[](NameField f) const { return value[size_t(f)]; }
};

// The raw values of a file name (folder and extension are ignored): each
// field's text between its literals, collected per field.
FileNameValues ParseFileName(const FileNameTemplate& templ, const QString& filePath);

// Clean-up and checks of parsed values: false when the name does not fit the
// template (the caller shows kWrongFormatMessage and keeps the file's tag).
// TRACK becomes its two-digit form; a track number above 99 gives the disc.
bool CheckFileNameValues(const FileNameTemplate& templ, FileNameValues& values);

// The values as the template dialog previews them: the clean-up without the
// checks, the track as a plain number, the disc derived only for track
// numbers above 99.
FileNameValues PreviewFileName(const FileNameTemplate& templ, const QString& filePath);

// How the album artist is taken (the dialog's "Album contains various
// artists" box and the tag editor's album-artist mode).
struct AlbumArtistChoice {
    bool various = false;       // the box is ticked
    QString current;            // the editor's album-artist text now
};

// Puts checked values into a tag record as the tag editor takes filled
// boxes: a value that is blank after trimming leaves the record's field as it
// is. In artist, album, title and album artist "_" becomes a blank; every
// value is trimmed. With `choice.various` the album artist is the parsed
// value when not blank, else `choice.current` ("Various Artists" when that is
// blank); without it the album artist is emptied.
void ApplyFileNameValues(const FileNameTemplate& templ, const FileNameValues& values, const AlbumArtistChoice& choice,
                         tags::TTAGRec& rec);

// The five templates offered when none was saved.
QStringList DefaultFileNameTemplates();
// The template list of the dialog: the saved templates "1" to "15" of
// section "Templates" in upper case without repeats (ignoring case); the
// defaults when key "1" is blank.
QStringList LoadFileNameTemplates(const Settings& settings);
// Saves `current` as "1" and the other entries (not equal to it, ignoring
// case) as "2" … "15".
void SaveFileNameTemplates(Settings& settings, const QString& current, const QStringList& entries);

} // namespace kv::organise
