/*
 * Moves WMA attributes between a file and a TTagsData through an AsfAttributeEditor, by default
 * the one CreateAsfAttributeEditor returns. Read and ReadFromBytes clear Data, open the editor and
 * hand over to readOpen, which walks every attribute by index, maps its upper-cased name onto a
 * field and closes the editor. Write opens the editor for writing, then goes through a fixed list
 * of names, modifying, deleting or adding each one and removing later duplicates. It calls Flush
 * only when every step succeeded, and otherwise closes without it. Each sequence of editor calls
 * runs between one Open or OpenBytes and its Close.
 */
#include "tags/formats/asf/WMATagEditor.h"

#include "platform/FileSystem.h"
#include "tags/core/TagText.h"

#include <QFileInfo>

#include <cmath>

namespace kv::tags {

namespace {

// Text of an attribute of any type; numbers as decimal texts, booleans as
// "True"/"False", binary values as nothing.
bool attributeText(const AsfAttribute& a, QString& text) {
    // Guid and Bytes values fall to default and return false, so readOpen leaves them out of every
    // text field.
    switch (a.Kind) {
    case AsfAttribute::Unicode:
        text = a.Text;
        return true;
    case AsfAttribute::Bool:
        text = BoolToText(a.Number != 0);
        return true;
    case AsfAttribute::DWord:
    case AsfAttribute::QWord:
    case AsfAttribute::Word:
        // All three widths print as their full decimal value, e.g. 1800000000.
        text = QString::number(a.Number);
        return true;
    default:
        return false;
    }
}

} // namespace

// Uses the editor CreateAsfAttributeEditor picks. A null editor passed to the other constructor
// makes Read, ReadFromBytes and Write fail.
TWMATagEditor::TWMATagEditor() : TWMATagEditor(CreateAsfAttributeEditor()) {}

TWMATagEditor::TWMATagEditor(std::unique_ptr<AsfAttributeEditor> editor) : m_editor(std::move(editor)) {}

QString TWMATagEditor::UserRatingText(int rating, int albumRating) {
    // Both 0 gives no text, which Write turns into deleting UserRating. Rating 0 with album rating
    // 4 gives "0/4", because only albumRating decides whether the slash part is added.
    if (rating + albumRating == 0)
        return {};
    if (albumRating == 0)
        return QString::number(rating);
    return QString::number(rating) + QLatin1Char('/') + QString::number(albumRating);
}

bool TWMATagEditor::Read(const QString& fileName) {
    // Data is cleared before any check, so a failed read leaves every field empty.
    Data = TTagsData{};
    if (!m_editor || !platform::isFile(fileName) || !m_editor->Open(fileName, false))
        return false;
    readOpen();
    return true;
}

bool TWMATagEditor::ReadFromBytes(const QByteArray& bytes) {
    Data = TTagsData{};
    if (!m_editor || !m_editor->OpenBytes(bytes))
        return false;
    readOpen();
    return true;
}

// Attributes go through in the editor's index order, and a later one for the same field overwrites
// an earlier one. With AsfHeaderReader that order is pseudo values, content description, extended
// content, metadata.
void TWMATagEditor::readOpen() {
    TTagsData& d = Data;
    bool discSeen = false;
    const int count = m_editor->Count();
    for (int i = 0; i < count; ++i) {
        AsfAttribute a;
        if (!m_editor->Get(i, a))
            continue;
        const QString name = a.Name.toUpper();
        // These three need their exact kind. A BITRATE of another kind drops to the text branch,
        // matches nothing there and is ignored.
        if (name == u"ISVBR" && a.Kind == AsfAttribute::Bool) {
            d.IsVBR = a.Number != 0;
        } else if (name == u"BITRATE" && a.Kind == AsfAttribute::DWord) {
            d.Bitrate = std::uint32_t(a.Number);
        } else if (name == u"FILESIZE" && a.Kind == AsfAttribute::QWord) {
            // Keeps only the low 32 bits: a file of 5,368,709,120 bytes reads as 1,073,741,824.
            d.FileSize = std::uint32_t(a.Number & 0xFFFFFFFFu);
        } else {
            // Text attributes; numbers and flags that some programs store
            // for them are read as their texts.
            QString v;
            if (attributeText(a, v)) {
                struct Slot {
                    const char16_t* name;
                    QString* value;
                };
                // Names are matched upper case, so "WM/AlbumTitle" and "wm/albumtitle" both land
                // in Album.
                const Slot table[] = {
                    {u"WM/ENCODEDBY", &d.EncodedBy},
                    {u"WMFSDKVERSION", &d.SdkVersion},
                    {u"WM/GENRE", &d.Genre},
                    {u"AUTHOR", &d.Artist},
                    {u"TITLE", &d.Title},
                    {u"WM/ALBUMTITLE", &d.Album},
                    {u"WM/ALBUMARTIST", &d.AlbumArtist},
                    {u"WM/COMPOSER", &d.Composer},
                    {u"WM/PROVIDERRATING", &d.ProviderRating},
                    {u"WM/BEATSPERMINUTE", &d.BeatsPerMinute},
                    {u"WM/ALBUMGAIN", &d.AlbumGain},
                    {u"WM/TRACKGAIN", &d.TrackGain},
                    {u"WM/USERPLAYCOUNT", &d.PlayCount},
                    {u"WM/CONTENTGROUPDESCRIPTION", &d.Group},
                    {u"WM/MOOD", &d.Mood},
                    {u"WM/CATEGORY", &d.Occasion},
                    {u"WM/COMPILATION", &d.Compilation},
                    {u"WM/ALBUMPEAK", &d.AlbumPeak},
                    {u"WM/TRACKPEAK", &d.TrackPeak},
                    {u"WM/TRACKNUMBER", &d.TrackNumber},
                    {u"WM/TOTALTRACKS", &d.TotalTracks},
                    {u"WM/TOTALDISCS", &d.TotalDiscs},
                    {u"WM/YEAR", &d.Year},
                    {u"COPYRIGHT", &d.Copyright},
                    {u"DESCRIPTION", &d.Comment},
                };
                bool matched = false;
                for (const Slot& s : table)
                    if (name == QStringView(s.name)) {
                        *s.value = v;
                        matched = true;
                        break;
                    }
                // Names that fill two fields or depend on order are handled apart from the table.
                if (!matched) {
                    if (name == u"USERRATING") {
                        // "3/4" gives AlbumRating from the part after the slash and Rating from
                        // the part before it.
                        d.AlbumRating = NormaliseTotal(v);
                        d.Rating = NormaliseNumber(v);
                    } else if (name == u"WM/DISCNUMBER") {
                        d.DiscNumber = v;
                        discSeen = true;
                    } else if (name == u"WM/PARTOFSET") {
                        // A WM/PARTOFSET after WM/DISCNUMBER is ignored, and one before it is
                        // overwritten, so the disc number wins in either order.
                        if (!discSeen)
                            d.DiscNumber = v;
                    } else if (name == u"WM/URL") {
                        d.Url = v;
                        d.HasUrl = true;
                    } else if (name == u"WM/LYRICS") {
                        d.Lyrics = v;
                        d.HasLyrics = true;
                    }
                }
            }
        }
        // Recomputed after each attribute, so the final value uses the last FileSize and Bitrate
        // in either order. Bits over kbit/s gives ms: 4,000,000 bytes at 128,000 bit/s is
        // 32,000,000 / 128 = 250,000 ms.
        if (d.FileSize != 0 && d.Bitrate != 0)
            d.Duration = std::uint32_t(std::llround(double(d.FileSize) * 8.0 / (double(d.Bitrate) / 1000.0)));
        else
            d.Duration = 0;
    }
    // Closes after reading, so the editor holds no file between calls.
    m_editor->Close();
}

bool TWMATagEditor::Write(const QString& fileName) {
    LastError.clear();
    // AsfHeaderReader refuses forWriting, so when it is the editor in use, Write stops here.
    if (!m_editor || !platform::isFile(fileName) || !m_editor->Open(fileName, true)) {
        LastError = QStringLiteral("the file cannot be opened for writing");
        return false;
    }
    // Every attribute must be set: a save with some left at their old
    // values would pass for a save of them all.
    QStringList failed;
    const TTagsData& d = Data;
    // Attributes deleted, besides when empty, when their value is "0" (or
    // "False" for the compilation flag).
    enum Extra { None, Zero, False };
    struct Item {
        const char* name;
        QString value;
        Extra rule;
    };
    // The two ratings go into one text. 0 and 0 give an empty text, which deletes the attribute.
    const QString userRating = UserRatingText(int(TextToInt(d.Rating)), int(TextToInt(d.AlbumRating)));
    // Handled in this order. WM/PartOfSet takes the same DiscNumber as WM/DiscNumber, so the two
    // agree after a save. SdkVersion, Bitrate, FileSize and IsVBR have no entry.
    const Item items[] = {
        {"WM/EncodedBy", d.EncodedBy, None},
        {"WM/Genre", d.Genre, None},
        {"Author", d.Artist, None},
        {"WM/Composer", d.Composer, None},
        {"Title", d.Title, None},
        {"WM/AlbumTitle", d.Album, None},
        {"WM/Year", d.Year, None},
        {"WM/TrackNumber", d.TrackNumber, None},
        {"WM/TotalTracks", d.TotalTracks, None},
        {"WM/DiscNumber", d.DiscNumber, None},
        {"WM/TotalDiscs", d.TotalDiscs, None},
        {"WM/PartOfSet", d.DiscNumber, None},
        {"WM/URL", d.Url, None},
        {"Copyright", d.Copyright, None},
        {"Description", d.Comment, None},
        {"UserRating", userRating, None},
        {"WM/ProviderRating", d.ProviderRating, Zero},
        {"WM/ContentGroupDescription", d.Group, None},
        {"WM/Category", d.Occasion, None},
        {"WM/Mood", d.Mood, None},
        {"WM/BeatsPerMinute", d.BeatsPerMinute, Zero},
        {"WM/Compilation", d.Compilation, False},
        {"WM/ALBUMGAIN", d.AlbumGain, Zero},
        {"WM/TRACKGAIN", d.TrackGain, Zero},
        {"WM/ALBUMPEAK", d.AlbumPeak, Zero},
        {"WM/TRACKPEAK", d.TrackPeak, Zero},
        {"WM/UserPlayCount", d.PlayCount, Zero},
        {"WM/Lyrics", d.Lyrics, None},
        {"WM/AlbumArtist", d.AlbumArtist, None},
    };
    // Further attributes of the same name (some programs store "title" as
    // an attribute beside the content description's "Title") would be read
    // after the one written and win; they go.
    auto deleteDuplicates = [&](const QString& name, int after) {
        // Walks down from the end so each Delete shifts only attributes already visited. Deleting
        // only indices above after leaves the kept attribute's index valid.
        for (int i = m_editor->Count() - 1; i > after; --i) {
            AsfAttribute a;
            if (m_editor->Get(i, a) && a.Name.compare(name, Qt::CaseInsensitive) == 0 && !m_editor->Delete(i))
                failed << name;
        }
    };
    for (const Item& it : items) {
        const QString name = QString::fromLatin1(it.name);
        const QString trimmed = it.value.trimmed();
        // Find gives the first attribute of the name. That one is kept and changed, and the later
        // ones are deleted first.
        const int index = m_editor->Find(name);
        if (index >= 0) {
            // Decided on the trimmed value, though the value written is the one given. "0" deletes
            // WM/BeatsPerMinute but is written as is for WM/Genre.
            const bool remove = trimmed.isEmpty() || (it.rule == Zero && trimmed == u"0")
                                || (it.rule == False && trimmed == u"False");
            deleteDuplicates(name, index);
            if (!(remove ? m_editor->Delete(index) : m_editor->Modify(index, it.value)))
                failed << name;
        } else if (!it.value.isEmpty()) {
            if (!m_editor->Add(name, it.value))
                failed << name;
        }
    }
    if (!failed.isEmpty()) {
        // Closing without Flush leaves the file as it was.
        m_editor->Close();
        // deleteDuplicates can add one name several times, and each is reported once.
        failed.removeDuplicates();
        LastError = QStringLiteral("cannot set ") + failed.join(QStringLiteral(", ")) +
                    QStringLiteral("; the file is unchanged");
        return false;
    }
    // Only Flush commits the changes. Close follows in both outcomes.
    const bool ok = m_editor->Flush();
    m_editor->Close();
    if (!ok)
        LastError = QStringLiteral("the file could not be saved; it is unchanged");
    return ok;
}

} // namespace kv::tags
