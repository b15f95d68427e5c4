#pragma once

#include "tags/core/TagRecord.h"

#include <QString>
#include <QStringList>

namespace kv::tagedit {

// One text box (line, combo or memo) of the editor.
struct EditorText {
    QString text;
    bool changed = false; // typed into since the editor was filled
    bool enabled = true;
};

// One of the two rating lists: the entry's index is the rating 0..5.
struct EditorList {
    int index = 0;
    bool changed = false;
};

// "TAG has albumart" / "TAG has lyrics".
struct EditorCheck {
    bool checked = false;
    bool enabled = false;
    bool changed = false;
};

// The tag editor as plain values: every box with its changed flag, the
// toggle buttons and what the window shows around them. The widgets copy
// themselves into it before a save and from it after the editor was filled,
// so the save and the fill run (and are tested) without widgets.
struct TTagEditorState {
    // per song
    EditorText ID3Title;
    EditorText ID3Track;
    EditorText Lyrics; // the memo on the "Lyrics" tab
    // album-wide
    EditorText ID3Tracks;
    EditorText ID3Artist;
    EditorText ID3Album;
    EditorText ID3AlbumArtist;
    EditorText ID3Disc;
    EditorText ID3Discs;
    EditorText ID3Genre;
    EditorText ID3Group;
    EditorText ID3Mood;
    EditorText ID3Year;
    EditorText ID3Comment;
    EditorList ID3Rating;
    EditorList ID3Albumrating;
    EditorCheck ID3HasArt;
    EditorCheck ID3Haslyrics;

    // tool bar toggles (down = true)
    bool Bar_SaveProperCase = false;
    bool Bar_SaveNoComment = false;
    bool BAR_SaveNoUnused = false;
    bool Bar_SaveAlbumArtist = false;
    bool Bar_RenumberSongs = false;

    // what the window shows
    bool albumArtistVisible = false; // label and box of the album artist
    bool several = false;            // the editor stands for several songs
    bool lyricsTabVisible = true;
    bool extTabVisible = false;
    bool imageButtonsVisible = false; // Bar_GetImage, Bar_DeleteImage
    QStringList extLines;             // "KIND|name|value"
    QString status = QStringLiteral("No files selected!");

    // Clears every changed flag (a programmatic reset).
    void clearChanged();
    // Empties every box and shows "No files selected!".
    void clear();
    // Marks a text box as typed into (what a keystroke in the widget does).
    static void type(EditorText& box, const QString& text) {
        box.text = text;
        box.changed = true;
    }
};

// The 149 names of the genre box: the ID3v1 genres in their order with
// entry 123 spelled "Acapella" and 141 "Cristian Rock", then "Unknown".
const QStringList& EditorGenres();

// The six entries of a rating list: empty, then one to five U+00B6 (shown
// as stars in the Wingdings font).
const QStringList& RatingEntries();

// The two-digit form of a count: one digit gets a leading "0", more than two
// keep the last two.
QString TwoDigits(int n);

} // namespace kv::tagedit
