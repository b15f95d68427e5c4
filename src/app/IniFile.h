#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace kv {

// An INI text file in the Windows profile style: "[section]" lines open a
// section, "key=value" lines follow. Section and key names are compared
// without regard to case. Every read looks at the file (re-parsed only when it
// changed on disk), every write goes to the file at once through an atomic
// replacement. A missing, unreadable or binary file reads as empty; a binary
// file is set aside rather than overwritten when the first write comes.
class IniFile {
public:
    explicit IniFile(QString fileName);

    const QString& fileName() const { return m_fileName; }

    bool valueExists(const QString& section, const QString& key) const;
    bool sectionExists(const QString& section) const;
    QString readString(const QString& section, const QString& key, const QString& def = {}) const;
    int readInteger(const QString& section, const QString& key, int def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;
    QStringList readSectionKeys(const QString& section) const;
    QStringList sectionNames() const;

    // Writes report failure by result; callers of the settings store ignore it.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value);
    bool deleteKey(const QString& section, const QString& key);
    bool eraseSection(const QString& section);
    // Writes the current contents again (writes already go out at once).
    bool flush();

    // Many writes in a row (a dialog's OK) go to the file once: while a Batch
    // lives, writes change the held contents only; the file is written when
    // the outermost Batch ends.
    class Batch {
    public:
        explicit Batch(IniFile& file) : m_file(file) { ++m_file.m_batchDepth; }
        ~Batch() { m_file.endBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        IniFile& m_file;
    };

    // Numbered lists: keys "1", "2", … (or "01", "02", … with twoDigits).
    // Entries whose value is empty after trimming are skipped.
    QStringList readNumberedList(const QString& section, int count, bool twoDigits = false) const;
    bool writeNumberedList(const QString& section, const QStringList& values, bool twoDigits = false);

    // The integer rule of the settings file: an optional sign and decimal
    // digits (or "$"/"0x" hexadecimal); anything else, or a value outside the
    // 32-bit range, is not a number.
    static bool parseInteger(const QString& text, int& out);

private:
    struct Entry {
        QString key;    // empty for comment and blank lines
        QString value;
        QString raw;    // the line as read, for comments and blanks
    };
    struct Section {
        QString name;   // empty for lines before the first section
        std::vector<Entry> entries;
    };

    void refresh() const;
    bool save();
    void endBatch();
    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);
    static const Entry* findEntry(const Section& s, const QString& key);

    QString m_fileName;
    mutable std::vector<Section> m_sections;
    mutable bool m_loaded = false;
    mutable bool m_binary = false;   // the file on disk is not an INI text
    mutable QDateTime m_mtime;
    mutable qint64 m_size = -1;
    int m_batchDepth = 0;
    bool m_dirty = false; // held writes not yet in the file (inside a batch)
};

} // namespace kv
