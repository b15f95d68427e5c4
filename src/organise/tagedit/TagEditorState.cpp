/*
 * Holds the tag editor's widget values as plain data and supplies the fixed lists its combo boxes
 * show. clear and clearChanged reset the state between fillings. EditorGenres and RatingEntries
 * build their lists once and return the same instance on every call.
 */
#include "organise/tagedit/TagEditorState.h"

#include "tags/formats/id3v1/ID3v1.h"

namespace kv::tagedit {

void TTagEditorState::clearChanged() {
    for (EditorText* b : {&ID3Title, &ID3Track, &Lyrics, &ID3Tracks, &ID3Artist, &ID3Album, &ID3AlbumArtist, &ID3Disc,
                          &ID3Discs, &ID3Genre, &ID3Group, &ID3Mood, &ID3Year, &ID3Comment})
        b->changed = false;
    ID3Rating.changed = false;
    ID3Albumrating.changed = false;
    ID3HasArt.changed = false;
    ID3Haslyrics.changed = false;
}

void TTagEditorState::clear() {
    // Only the fourteen text boxes are listed here; the two lists and two checks are reset one by
    // one below. Text boxes keep their enabled flags and lose only their text.
    for (EditorText* b : {&ID3Title, &ID3Track, &Lyrics, &ID3Tracks, &ID3Artist, &ID3Album, &ID3AlbumArtist, &ID3Disc,
                          &ID3Discs, &ID3Genre, &ID3Group, &ID3Mood, &ID3Year, &ID3Comment})
        b->text.clear();
    ID3Rating.index = 0;
    ID3Albumrating.index = 0;
    // Both checks go back to the EditorCheck defaults: unchecked, disabled and unchanged.
    ID3HasArt = {};
    ID3Haslyrics = {};
    extLines.clear();
    extTabVisible = false;
    imageButtonsVisible = false;
    status = QStringLiteral("No files selected!");
    // Runs last, so no box keeps a changed mark from before the reset.
    clearChanged();
}

const QStringList& EditorGenres() {
    // Built on first use by a lambda. A function-local static is initialised once, even with
    // concurrent callers.
    static const QStringList list = [] {
        QStringList l;
        for (int i = 0; i < tags::TID3v1::GenreCount; ++i) {
            if (i == 123)
                l << QStringLiteral("Acapella");
            else if (i == 141)
                l << QStringLiteral("Cristian Rock");
            else
                l << tags::TID3v1::GenreNameOf(i);
        }
        l << QStringLiteral("Unknown");
        return l;
    }();
    return list;
}

const QStringList& RatingEntries() {
    static const QStringList list = {QString(),
                                     QString(1, QChar(0x00B6)),
                                     QString(2, QChar(0x00B6)),
                                     QString(3, QChar(0x00B6)),
                                     QString(4, QChar(0x00B6)),
                                     QString(5, QChar(0x00B6))};
    return list;
}

// Examples: 7 gives "07", 12 stays "12" and 2024 gives "24".
QString TwoDigits(int n) {
    QString s = QString::number(n);
    if (s.size() == 1)
        return QLatin1Char('0') + s;
    if (s.size() > 2)
        return s.right(2);
    return s;
}

} // namespace kv::tagedit
