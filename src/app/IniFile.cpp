/*
 * Keeps an in-memory copy of a Windows-style INI file as sections of entries, and each entry keeps
 * its raw line so that comments and blank lines survive a save. Every public call first runs
 * refresh, which re-parses only when the file's size or modification time changed, and never while
 * batched writes are held. Writes change the copy and call save, which writes all sections out
 * through an atomic replacement; inside a Batch, save only marks the copy dirty until the
 * outermost Batch ends. A file that looks binary or is over 16 MiB reads as empty, and the first
 * write renames it to "<name>.unreadable" instead of overwriting it.
 */
#include "app/IniFile.h"

#include "platform/AtomicReplace.h"

#include "app/TextCodec.h"

#include <QFile>
#include <QFileInfo>

namespace kv {

namespace {

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A settings file holds text lines; NUL bytes or a large share of control
// characters mean something else was written here.
bool looksBinary(const QByteArray& data) {
    if (data.contains('\0'))
        return true;
    qsizetype control = 0;
    for (char c : data) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\n' && c != '\r' && c != '\t')
            ++control;
    }
    // Tab, CR and LF are not counted. For example, 100 bytes with 6 control characters give 120 >
    // 100, so the data is binary; with 5 they give 100, which is not greater, so it is text.
    return control > 0 && control * 20 > data.size();
}

QString stripQuotes(QString v) {
    // Only one matching pair of double or single quotes is removed: "\"a\"" becomes a, while
    // "'a\"" and a lone quote keep their quotes.
    if (v.size() >= 2 && ((v.front() == u'"' && v.back() == u'"') || (v.front() == u'\'' && v.back() == u'\'')))
        return v.mid(1, v.size() - 2);
    return v;
}

// A value as it is written: in double quotes when reading it back would
// otherwise lose something (blanks at either end, or quotes around it).
QString storedValue(const QString& v) {
    // For example, " a" is written as "\" a\"", and "\"x\"" is written as "\"\"x\"\"", so that
    // reading strips one pair and gives back "\"x\"".
    if (v != v.trimmed() || stripQuotes(v) != v)
        return u'"' + v + u'"';
    return v;
}

} // namespace

IniFile::IniFile(QString fileName) : m_fileName(std::move(fileName)) {}

void IniFile::refresh() const {
    if (m_dirty)
        return; // held writes of a batch win over the file
    const QFileInfo fi(m_fileName);
    // A missing file leaves the size at -1, which no existing file has, so a file created later is
    // always parsed.
    if (!fi.exists()) {
        m_sections.clear();
        m_binary = false;
        m_loaded = true;
        m_size = -1;
        m_mtime = {};
        return;
    }
    if (m_loaded && fi.size() == m_size && fi.lastModified() == m_mtime)
        return;

    // The new size and time are recorded before the file is opened, so an unreadable or binary
    // file is not read again until it changes on disk.
    m_sections.clear();
    m_binary = false;
    m_loaded = true;
    m_size = fi.size();
    m_mtime = fi.lastModified();

    QFile f(m_fileName);
    if (!f.open(QIODevice::ReadOnly))
        return; // unreadable: behaves as empty
    // Settings files are small; a huge one is not ours.
    constexpr qint64 kMaxSize = 16 * 1024 * 1024;
    if (f.size() > kMaxSize) {
        m_binary = true;
        return;
    }
    QByteArray data = f.readAll();
    if (looksBinary(data)) {
        m_binary = true;
        return;
    }
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QString text = decodeUtf8OrCp1252(data);

    // The unnamed first section collects the lines before any header, so m_sections.back() always
    // exists in the loop below.
    m_sections.push_back(Section{});
    const auto lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Splitting "a\n" gives "a" and "", and that last empty piece is the final newline rather
        // than a blank line, so saves do not add a blank line each time.
        if (i == lines.size() - 1 && line.isEmpty())
            break; // the final newline
        const QString t = line.trimmed();
        // A header needs a ']' after the '['; "[ Main ]" names the section "Main", while "[abc"
        // without ']' falls through to the key and raw cases.
        if (t.startsWith(u'[')) {
            const auto close = t.indexOf(u']');
            if (close > 0) {
                m_sections.push_back(Section{t.mid(1, close - 1).trimmed(), {}});
                continue;
            }
        }
        const auto eq = line.indexOf(u'=');
        // A key needs an '=' after its first character and a line that does not begin with ';', so
        // "=x" and "; a=b" are kept as raw lines; the value is trimmed and then unquoted.
        if (eq > 0 && !t.startsWith(u';')) {
            const QString key = line.left(eq).trimmed();
            if (!key.isEmpty()) {
                m_sections.back().entries.push_back(Entry{key, stripQuotes(line.mid(eq + 1).trimmed()), line});
                continue;
            }
        }
        m_sections.back().entries.push_back(Entry{{}, {}, line});
    }
}

const IniFile::Section* IniFile::findSection(const QString& name) const {
    // Later duplicates of a section name are merged into the first for
    // lookups: the first holding the key wins.
    for (const auto& s : m_sections)
        if (!s.name.isEmpty() && sameName(s.name, name))
            return &s;
    return nullptr;
}

IniFile::Section* IniFile::findSection(const QString& name) {
    for (auto& s : m_sections)
        if (!s.name.isEmpty() && sameName(s.name, name))
            return &s;
    return nullptr;
}

const IniFile::Entry* IniFile::findEntry(const Section& s, const QString& key) {
    for (const auto& e : s.entries)
        if (!e.key.isEmpty() && sameName(e.key, key))
            return &e;
    return nullptr;
}

bool IniFile::valueExists(const QString& section, const QString& key) const {
    refresh();
    for (const auto& s : m_sections)
        if (!s.name.isEmpty() && sameName(s.name, section) && findEntry(s, key))
            return true;
    return false;
}

bool IniFile::sectionExists(const QString& section) const {
    refresh();
    return findSection(section) != nullptr;
}

// Every section of this name is searched in file order, so a key missing from the first "[A]" is
// still found in a later "[A]".
QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    refresh();
    for (const auto& s : m_sections)
        if (!s.name.isEmpty() && sameName(s.name, section))
            if (const Entry* e = findEntry(s, key))
                return e->value;
    return def;
}

bool IniFile::parseInteger(const QString& text, int& out) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    qlonglong v = 0;
    QString body = t;
    bool negative = false;
    if (body.startsWith(u'-') || body.startsWith(u'+')) {
        negative = body.front() == u'-';
        body.remove(0, 1);
    }
    if (body.isEmpty())
        return false;
    // The sign comes before the hex marker, so "-$1F" gives -31 and "+0x10" gives 16; "0x" alone
    // leaves an empty body, which does not convert.
    if (body.startsWith(u'$'))
        v = body.mid(1).toLongLong(&ok, 16);
    else if (body.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = body.mid(2).toLongLong(&ok, 16);
    else {
        // Decimal text must be ASCII digits only, so "12a" and "1e3" are not numbers.
        for (QChar c : body)
            if (!c.isDigit() || c.unicode() > 0x7F)
                return false;
        v = body.toLongLong(&ok, 10);
    }
    if (!ok)
        return false;
    if (negative)
        v = -v;
    // The range is checked after the sign is applied, so "-2147483648" is accepted and
    // "2147483648" is not.
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    int v = 0;
    // A missing key reads as an empty string, which does not parse, so def is returned, just as
    // for a value that is not a number.
    return parseInteger(readString(section, key), v) ? v : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    // Any non-zero integer reads as true, so "2" and "-1" are true, while "yes" is not a number
    // and gives def.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

// Keys of every section with this name are merged, and a repeated key is listed once in its first
// spelling.
QStringList IniFile::readSectionKeys(const QString& section) const {
    refresh();
    QStringList keys;
    for (const auto& s : m_sections)
        if (!s.name.isEmpty() && sameName(s.name, section))
            for (const auto& e : s.entries)
                if (!e.key.isEmpty() && !keys.contains(e.key, Qt::CaseInsensitive))
                    keys << e.key;
    return keys;
}

QStringList IniFile::sectionNames() const {
    refresh();
    QStringList names;
    for (const auto& s : m_sections)
        if (!s.name.isEmpty() && !names.contains(s.name, Qt::CaseInsensitive))
            names << s.name;
    return names;
}

bool IniFile::save() {
    // A file set aside is renamed over an older ".unreadable" copy. save returns false even after
    // a successful rename, and if the rename fails, the file stays where it is and m_binary stays
    // true.
    if (m_binary) {
        // Keep what was there: the foreign file is set aside, never overwritten.
        const QString aside = m_fileName + QStringLiteral(".unreadable");
        QFile::remove(aside);
        if (!QFile::rename(m_fileName, aside))
            return false;
        m_binary = false;
        m_sections.erase(m_sections.begin(), m_sections.end());
        // Rebuild from an empty file: the write that triggered this is
        // re-applied by the caller after refresh sees no file.
        return false;
    }
    // Held writes report success; refresh then leaves the copy alone until endBatch writes it.
    if (m_batchDepth > 0) {
        m_dirty = true;
        return true;
    }
    m_dirty = false;
    QByteArray out;
    // Keyed entries are rebuilt as "key=value", so spacing around '=' is not kept, while other
    // lines go out as read; everything is written as UTF-8 with "\n" line ends and no BOM.
    for (const auto& s : m_sections) {
        if (!s.name.isEmpty())
            out += '[' + s.name.toUtf8() + "]\n";
        for (const auto& e : s.entries) {
            if (e.key.isEmpty())
                out += e.raw.toUtf8() + '\n';
            else
                out += e.key.toUtf8() + '=' + storedValue(e.value).toUtf8() + '\n';
        }
    }
    // Atomically, through links to the real file, keeping its mode.
    if (!platform::replaceFileContents(m_fileName, out))
        return false;
    // Recording the written size and time keeps the next refresh from parsing the file just saved.
    const QFileInfo fi(m_fileName);
    m_size = fi.size();
    m_mtime = fi.lastModified();
    return true;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    refresh();
    if (m_binary) {
        // The rename leaves no file behind, so the refresh that follows starts from an empty copy
        // and the write creates a new file.
        save(); // sets the foreign file aside
        refresh();
    }
    // Values are single lines in this format.
    QString v = value;
    // Values must fit on one line, so "a\nb" is stored as "a b".
    v.replace(u'\r', u' ').replace(u'\n', u' ');
    for (auto& s : m_sections) {
        if (s.name.isEmpty() || !sameName(s.name, section))
            continue;
        for (auto& e : s.entries)
            if (!e.key.isEmpty() && sameName(e.key, key)) {
                // An unchanged value is not written again, but only while the file exists, so a
                // write to a deleted file creates it again.
                if (e.value == v && QFileInfo::exists(m_fileName))
                    return true;
                e.value = v;
                return save();
            }
    }
    Section* s = findSection(section);
    if (!s) {
        // An empty copy first gets the unnamed leading section, keeping the shape that refresh
        // produces.
        if (m_sections.empty())
            m_sections.push_back(Section{});
        m_sections.push_back(Section{section, {}});
        s = &m_sections.back();
    }
    // Insert after the last key of the section, before trailing blank lines.
    auto pos = s->entries.end();
    // For example, with the entries a=1, b=2 and two blank lines, the new key goes after b=2 and
    // the blank lines still separate it from the next section.
    while (pos != s->entries.begin() && std::prev(pos)->key.isEmpty() && std::prev(pos)->raw.trimmed().isEmpty())
        --pos;
    s->entries.insert(pos, Entry{key, v, {}});
    return save();
}

void IniFile::endBatch() {
    // Nested batches only count down; the write happens when the outermost batch ends and only if
    // some write was held.
    if (--m_batchDepth == 0 && m_dirty)
        save();
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value) {
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value) {
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::deleteKey(const QString& section, const QString& key) {
    refresh();
    if (m_binary)
        return false;
    bool changed = false;
    for (auto& s : m_sections) {
        if (s.name.isEmpty() || !sameName(s.name, section))
            continue;
        const auto before = s.entries.size();
        // The key is removed from every section with this name; the file is written only when
        // something was removed.
        std::erase_if(s.entries, [&](const Entry& e) { return !e.key.isEmpty() && sameName(e.key, key); });
        changed = changed || before != s.entries.size();
    }
    return changed ? save() : true;
}

bool IniFile::eraseSection(const QString& section) {
    refresh();
    if (m_binary)
        return false;
    const auto before = m_sections.size();
    // Every spelling of the section is removed together with its comment lines.
    std::erase_if(m_sections, [&](const Section& s) { return !s.name.isEmpty() && sameName(s.name, section); });
    return before != m_sections.size() ? save() : true;
}

bool IniFile::flush() {
    refresh();
    // flush neither creates a missing file nor sets a binary one aside.
    if (m_binary || !QFileInfo::exists(m_fileName))
        return true; // nothing of ours to write yet
    return save();
}

QStringList IniFile::readNumberedList(const QString& section, int count, bool twoDigits) const {
    QStringList out;
    for (int i = 1; i <= count; ++i) {
        // With twoDigits, 1 becomes "01" and 10 stays "10".
        const QString key = twoDigits ? QStringLiteral("%1").arg(i, 2, 10, QChar(u'0')) : QString::number(i);
        const QString v = readString(section, key).trimmed();
        // Gaps do not stop the read: with count 3 and only keys 1 and 3 set, two values are
        // returned.
        if (!v.isEmpty())
            out << v;
    }
    return out;
}

bool IniFile::writeNumberedList(const QString& section, const QStringList& values, bool twoDigits) {
    refresh();
    if (m_binary)
        save(), refresh();
    Section* s = findSection(section);
    if (s)
        s->entries.clear();
    else {
        if (m_sections.empty())
            m_sections.push_back(Section{});
        m_sections.push_back(Section{section, {}});
        s = &m_sections.back();
    }
    // Remove duplicate spellings of the section so the list lives in one place.
    const Section* first = s;
    // Later spellings such as "[RECENT]" after "[Recent]" are dropped, so the list lives in the
    // first one.
    std::erase_if(m_sections, [&](const Section& x) {
        return &x != first && !x.name.isEmpty() && sameName(x.name, section);
    });
    // The section is found again after the erase rather than relying on the pointer taken before
    // it.
    s = findSection(section);
    for (int i = 0; i < values.size(); ++i) {
        const QString key =
            twoDigits ? QStringLiteral("%1").arg(i + 1, 2, 10, QChar(u'0')) : QString::number(i + 1);
        QString v = values[i];
        // Empty values are still written under their numbers; readNumberedList skips them on the
        // way back.
        v.replace(u'\r', u' ').replace(u'\n', u' ');
        s->entries.push_back(Entry{key, v, {}});
    }
    return save();
}

} // namespace kv
