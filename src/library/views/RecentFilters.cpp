/*
 * Keeps the recent filter list in memory, lower-cased and without duplicates that differ only in
 * case, and mirrors it into the settings section "Last filters" under two-digit keys. Without a
 * Settings object the list still changes in memory, but nothing is read or written.
 */
#include "library/views/RecentFilters.h"

#include "app/AppContext.h"
#include "app/IniFile.h"
#include "app/Settings.h"

namespace kv::library {

namespace {

const QString kSection = QStringLiteral("Last filters");

QString key(int n) {
    // Zero-padded to two digits: 7 gives "07", 12 gives "12", 100 gives "100".
    return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0'));
}

} // namespace

bool RecentFilters::contains(const QString& filter) const {
    // An entry matches the filter either trimmed or as given, ignoring case both times.
    const QString t = filter.trimmed();
    for (const QString& e : m_entries)
        if (e.compare(t, Qt::CaseInsensitive) == 0 || e.compare(filter, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void RecentFilters::load() {
    m_entries.clear();
    Settings* s = settings();
    if (!s)
        return;
    for (int n = 1; n <= 99; ++n) {
        const QString v = s->file().readString(kSection, key(n));
        if (v.trimmed().isEmpty())
            continue;
        // Lower-casing before the check makes keys that differ only in case one entry; the first
        // one read wins.
        const QString lowered = v.toLower();
        if (!contains(lowered))
            m_entries << lowered;
    }
}

bool RecentFilters::add(const QString& filter) {
    if (filter.trimmed().isEmpty() || contains(filter))
        return false;
    m_entries.prepend(filter.toLower());
    if (Settings* s = settings()) {
        IniFile::Batch batch(s->file());
        s->file().writeString(kSection, key(1), filter);
        // Writing stops at key MaxStored, so longer lists are only partly stored.
        for (int i = 0; i < m_entries.size() && i + 2 <= MaxStored; ++i)
            s->file().writeString(kSection, key(i + 2), m_entries.at(i));
    }
    return true;
}

void RecentFilters::removeAt(int index) {
    if (index < 0 || index >= m_entries.size())
        return;
    m_entries.removeAt(index);
    rewrite();
}

void RecentFilters::clear() {
    m_entries.clear();
    rewrite();
}

void RecentFilters::rewrite() {
    Settings* s = settings();
    if (!s)
        return;
    IniFile::Batch batch(s->file());
    // The section is erased first, so keys beyond the new list's size do not remain.
    s->file().eraseSection(kSection);
    for (int i = 0; i < m_entries.size() && i < MaxStored; ++i)
        s->file().writeString(kSection, key(i + 1), m_entries.at(i));
}

} // namespace kv::library
