/*
 * Reads tag values out of a file's name by a template of field words with literal text between
 * them, and writes them into a tag record. FileNameTemplate turns the template text into a list of
 * (literal before, field) entries plus a trailing literal. ParseFileName walks the file's base
 * name, cutting each field's value at the next literal; cleanUp then tidies and checks the values,
 * strictly for CheckFileNameValues or for display in PreviewFileName. ApplyFileNameValues copies
 * the non-empty values into a record, and the last three functions keep a list of up to 15
 * templates in the "Templates" settings section.
 */
#include "organise/fromname/FileNameTemplate.h"

#include "app/Settings.h"
#include "tags/core/TagText.h"

#include <QFileInfo>

namespace kv::organise {

namespace {

// Each field becomes one private-use character, kMarkerBase plus its number, so after word
// replacement one pass splits literals from fields.
constexpr char16_t kMarkerBase = 0xE000;
// The end of the name while parsing; a private-use character, so a name
// that holds asterisks keeps them.
constexpr char16_t kSentinelChar = 0xE0FF;

// True for the marker of any field number below kNameFieldCount.
bool isMarker(QChar c) { return c.unicode() >= kMarkerBase && c.unicode() < kMarkerBase + kNameFieldCount; }

struct Word {
    const char16_t* word;
    NameField field;
};
// Compound words are taken whole first.
constexpr Word kWords[] = {
    {u"albumrating", NameField::AlbumRating}, {u"albumartist", NameField::AlbumArtist},
    {u"rating", NameField::Rating},           {u"artist", NameField::Artist},
    {u"album", NameField::Album},             {u"title", NameField::Title},
    {u"tracks", NameField::Tracks},           {u"track", NameField::Track},
    {u"genre", NameField::Genre},             {u"year", NameField::Year},
    {u"discs", NameField::Discs},             {u"disc", NameField::Disc},
    {u"comment", NameField::Comment},         {u"group", NameField::Group},
    {u"mood", NameField::Mood},
};

// Free-text fields: repeated occurrences are joined with a space, and a blank-only value fails the
// check.
bool isTextField(NameField f) {
    switch (f) {
    case NameField::Artist: case NameField::Album: case NameField::Title: case NameField::Genre:
    case NameField::Comment: case NameField::AlbumArtist: case NameField::Group: case NameField::Mood:
        return true;
    default:
        return false;
    }
}

bool blankOnly(const QString& s) {
    for (QChar c : s)
        if (!c.isSpace())
            return false;
    return true;
}

QString withoutBlanks(const QString& s) {
    QString out;
    for (QChar c : s)
        if (!c.isSpace())
            out.append(c);
    return out;
}

QString numberClean(const QString& s) {
    QString out;
    for (QChar c : s)
        if (!c.isSpace() && c != u'_' && c != u'.')
            out.append(c);
    return out;
}

// Surrounding blanks are allowed: " 12 " passes, "1/12" and "" do not.
bool isWholeNumber(const QString& s) {
    bool ok = false;
    s.trimmed().toLongLong(&ok);
    return ok;
}

// The number before a "/" (or of the whole text); -1 when it is none.
qint64 leadingNumber(const QString& s) {
    // "105/12" gives 105, "7" gives 7, "" or "a/2" gives -1.
    const qsizetype slash = s.indexOf(u'/');
    bool ok = false;
    const qint64 n = (slash >= 0 ? s.left(slash) : s).toLongLong(&ok);
    return ok ? n : -1;
}

QString baseName(const QString& filePath) {
    // The name without folder and extension; both separators count.
    QString name = filePath;
    // With no separator both searches give -1, so mid(0) keeps the whole name.
    const qsizetype sep = qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    name = name.mid(sep + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at position 0 is kept, so ".mp3" stays ".mp3".
    if (dot > 0)
        name.truncate(dot);
    return name;
}

// Clean-up shared by the checks and the preview. Returns false when a check fails.
bool cleanUp(const FileNameTemplate& templ, FileNameValues& v, bool check, bool preview) {
    bool ok = true;
    // Only fields the template uses are tidied or checked, from field number 1 up.
    for (int i = 1; i < kNameFieldCount; ++i) {
        const auto f = NameField(i);
        if (!templ.uses(f))
            continue;
        QString& s = v[f];
        if (isTextField(f)) {
            if (blankOnly(s))
                ok = false;
        } else if (f == NameField::Year) {
            s = withoutBlanks(s);
            if (s.isEmpty())
                ok = false;
        } else if (f == NameField::AlbumRating || f == NameField::Rating) {
            if (!isWholeNumber(s))
                ok = false;
        } else if (f == NameField::Disc || f == NameField::Discs || f == NameField::Tracks) {
            s = numberClean(s);
        }
    }
    // A track whose leading number is over 99 also sets Disc from NormaliseTotal. The preview
    // shows the plain decimal form when the normalised text reads as a number (QString::number
    // drops leading zeros); the check requires a whole number after NormaliseNumber.
    if (templ.uses(NameField::Track)) {
        QString& t = v[NameField::Track];
        t = numberClean(t);
        if (leadingNumber(t) > 99)
            v[NameField::Disc] = tags::NormaliseTotal(t);
        if (preview) {
            bool isNumber = false;
            const qint64 n = tags::NormaliseNumber(t).toLongLong(&isNumber);
            if (leadingNumber(t) > 99)
                t = tags::NormaliseNumber(t);
            if (isNumber)
                t = QString::number(n);
        } else {
            t = tags::NormaliseNumber(t);
            if (!isWholeNumber(t))
                ok = false;
        }
    }
    // With check false the result is always true, so the preview never fails.
    return ok || !check;
}

} // namespace

// Drain is "X"; other fields give their table word in upper case, and a field without one gives an
// empty string.
QString nameFieldWord(NameField field) {
    if (field == NameField::Drain)
        return QStringLiteral("X");
    for (const Word& w : kWords)
        if (w.field == field)
            return QString::fromUtf16(w.word).toUpper();
    return {};
}

// The text is lower-cased and stripped of '%' and marker characters; every 'x', even inside
// literal text, becomes a Drain field, then each table word becomes its marker. "ARTIST - TITLE"
// gives {"", Artist}, {" - ", Title} and an empty trailing literal. Literals are cut to 255
// characters.
FileNameTemplate::FileNameTemplate(const QString& text) : m_text(text) {
    QString t;
    for (QChar c : text.toLower())
        if (!isMarker(c) && c != u'%')
            t.append(c);
    t.replace(u'x', QChar(char16_t(kMarkerBase + int(NameField::Drain))));
    for (const Word& w : kWords)
        t.replace(QString::fromUtf16(w.word), QString(QChar(char16_t(kMarkerBase + int(w.field)))));

    QString literal;
    for (QChar c : t) {
        if (isMarker(c)) {
            const auto f = NameField(c.unicode() - kMarkerBase);
            m_entries.push_back({literal.left(255), f});
            // Backs uses(), which the clean-up and ApplyFileNameValues consult.
            m_used[size_t(f)] = true;
            literal.clear();
        } else {
            literal.append(c);
        }
    }
    m_trailing = literal.left(255);
}

// Each step drops as many leading characters as the entry's literal has, without comparing them,
// then takes the value up to the next literal, found case-insensitively. "ARTIST - TITLE" on "Abba
// - Waterloo.mp3" gives Artist "Abba" and then, cut at the sentinel, Title "Waterloo". If the next
// literal is missing, the value is empty and nothing is consumed.
FileNameValues ParseFileName(const FileNameTemplate& templ, const QString& filePath) {
    FileNameValues out;
    std::array<int, kNameFieldCount> seen{};
    const QString sentinel(3, QChar(kSentinelChar));
    QString remaining = baseName(filePath);
    const auto& entries = templ.entries();
    for (size_t k = 0; k < entries.size(); ++k) {
        remaining.remove(0, entries[k].before.size());
        // Three sentinels are appended at each step, so the last field, with no trailing literal,
        // still finds an end.
        remaining += sentinel;
        QString following;
        if (k + 1 < entries.size())
            following = entries[k + 1].before;
        else
            following = templ.trailing().isEmpty() ? sentinel : templ.trailing();

        QString value;
        if (!following.isEmpty()) {
            const qsizetype pos = remaining.indexOf(following, 0, Qt::CaseInsensitive);
            if (pos >= 0) {
                value = remaining.left(pos);
                remaining.remove(0, pos);
            }
        }
        value.remove(QChar(kSentinelChar));

        const NameField f = entries[k].field;
        QString& slot = out[f];
        // Occurrences are counted per field: text fields join with spaces, year and track numbers
        // append, disc numbers prepend, ratings keep the last. Drain text is consumed and thrown
        // away.
        const int n = seen[size_t(f)]++;
        if (f == NameField::Drain)
            continue;
        if (isTextField(f))
            slot = n == 0 ? value : slot + u' ' + value;
        else if (f == NameField::Year || f == NameField::Track || f == NameField::Tracks)
            slot += value;
        else if (f == NameField::Disc || f == NameField::Discs)
            slot = value + slot;
        else
            slot = value; // ratings: the last one
    }
    out[NameField::Track] = withoutBlanks(out[NameField::Track]);
    out[NameField::Tracks] = withoutBlanks(out[NameField::Tracks]);
    return out;
}

bool CheckFileNameValues(const FileNameTemplate& templ, FileNameValues& values) {
    return cleanUp(templ, values, true, false);
}

FileNameValues PreviewFileName(const FileNameTemplate& templ, const QString& filePath) {
    FileNameValues v = ParseFileName(templ, filePath);
    cleanUp(templ, v, false, true);
    return v;
}

// Underscores become spaces only for artist, album, title and album artist; every value is
// trimmed, and an empty one leaves the record's field as it was.
void ApplyFileNameValues(const FileNameTemplate& templ, const FileNameValues& values, const AlbumArtistChoice& choice,
                         tags::TTAGRec& rec) {
    auto take = [&](NameField f, QString& field, bool underscores) {
        QString v = values[f];
        if (underscores)
            v.replace(u'_', u' ');
        v = v.trimmed();
        if (!v.isEmpty())
            field = v;
    };
    // Ratings are taken only from used fields and only as whole numbers 0 to 5.
    auto takeRating = [&](NameField f, std::int32_t& field) {
        if (!templ.uses(f))
            return;
        bool ok = false;
        const int n = values[f].trimmed().toInt(&ok);
        if (ok && n >= 0 && n <= 5)
            field = n;
    };

    // Album artist by the various-artists choice.
    const bool various = choice.various || templ.uses(NameField::AlbumArtist);
    // A parsed album artist wins, then the current one, then "Various Artists"; without the
    // various choice and the field, the album artist is cleared.
    if (various) {
        QString parsed = values[NameField::AlbumArtist];
        parsed.replace(u'_', u' ');
        parsed = parsed.trimmed();
        if (!parsed.isEmpty())
            rec.AlbumArtist = parsed;
        else
            rec.AlbumArtist = choice.current.trimmed().isEmpty() ? QStringLiteral("Various Artists")
                                                                 : choice.current.trimmed();
    } else {
        rec.AlbumArtist.clear();
    }
    take(NameField::Tracks, rec.Tracks, false);
    take(NameField::Discs, rec.Discs, false);
    take(NameField::Artist, rec.Artist, true);
    take(NameField::Genre, rec.Genre, false);
    take(NameField::Group, rec.Group, false);
    take(NameField::Album, rec.Album, true);
    take(NameField::Title, rec.Title, true);
    take(NameField::Track, rec.Track, false);
    take(NameField::Disc, rec.Disc, false);
    takeRating(NameField::AlbumRating, rec.AlbumRating);
    take(NameField::Mood, rec.Mood, false);
    take(NameField::Year, rec.Year, false);
    takeRating(NameField::Rating, rec.Rating);
    take(NameField::Comment, rec.Comment, false);
    // The song rating is the song's own rating when not 0, otherwise the album rating.
    rec.SongRating = rec.Rating != 0 ? rec.Rating : rec.AlbumRating;
}

QStringList DefaultFileNameTemplates() {
    return {
        QStringLiteral("ALBUM - ARTIST - TRACK - TITLE"), QStringLiteral("ARTIST - ALBUM - TRACK - TITLE"),
        QStringLiteral("ARTIST - TRACK - TITLE"),         QStringLiteral("TRACK - ARTIST - TITLE"),
        QStringLiteral("TRACK - TITLE"),
    };
}

// When key "1" is blank the defaults come first; then keys 1 to 15 are added in upper case,
// skipping case-insensitive duplicates.
QStringList LoadFileNameTemplates(const Settings& settings) {
    const IniFile& ini = settings.file();
    QStringList list;
    if (ini.readString(QStringLiteral("Templates"), QStringLiteral("1")).trimmed().isEmpty())
        list = DefaultFileNameTemplates();
    for (int k = 1; k <= 15; ++k) {
        const QString v = ini.readString(QStringLiteral("Templates"), QString::number(k));
        if (v.trimmed().isEmpty())
            continue;
        const QString upper = v.toUpper();
        if (!list.contains(upper, Qt::CaseInsensitive))
            list << upper;
    }
    return list;
}

// All 15 keys are cleared; current is written as key 1 and the other entries fill keys 2 to 15 in
// order, skipping any equal to current ignoring case.
void SaveFileNameTemplates(Settings& settings, const QString& current, const QStringList& entries) {
    IniFile& ini = settings.file();
    for (int k = 1; k <= 15; ++k)
        ini.deleteKey(QStringLiteral("Templates"), QString::number(k));
    ini.writeString(QStringLiteral("Templates"), QStringLiteral("1"), current);
    int k = 2;
    for (const QString& e : entries) {
        if (k > 15)
            break;
        if (e.compare(current, Qt::CaseInsensitive) == 0)
            continue;
        ini.writeString(QStringLiteral("Templates"), QString::number(k++), e);
    }
}

} // namespace kv::organise
