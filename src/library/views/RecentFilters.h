#pragma once

#include <QString>
#include <QStringList>

namespace kv::library {

// The "Last used filters" list of the database view, kept in the settings
// section `Last filters` under the keys "01", "02", …
class RecentFilters {
public:
    static constexpr int MaxStored = 101;

    // Reads the keys "01" to "99"; each value that is not empty after
    // trimming is lower-cased and added when not yet present.
    void load();
    // Adds an applied filter: when it is not empty after trimming and not yet
    // in the list (ignoring case) it goes to the top, lower-cased; "01" is
    // written with the filter as typed and every entry i under i + 2. True
    // when the list changed. Re-applying a listed filter does not move it.
    bool add(const QString& filter);
    // "Delete selected filter" and "Delete all filters": the section is
    // erased and the entries written again as "01", "02", …
    void removeAt(int index);
    void clear();

    const QStringList& entries() const { return m_entries; }
    int size() const { return static_cast<int>(m_entries.size()); }
    bool contains(const QString& filter) const;

private:
    void rewrite();

    QStringList m_entries;
};

} // namespace kv::library
