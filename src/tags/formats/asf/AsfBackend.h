#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace kv::tags {

// One attribute of an ASF (WMA) file as the attribute editor shows it.
struct AsfAttribute {
    enum Type { Unicode = 0, Bytes = 1, Bool = 2, DWord = 3, QWord = 4, Word = 5, Guid = 6 };
    QString Name;
    Type Kind = Unicode;
    QString Text;            // Unicode attributes
    std::uint64_t Number = 0; // Bool, DWord, QWord and Word attributes
    QByteArray Data;         // Bytes and Guid attributes
};

// The file-level (stream 0) attributes of an ASF file, by index, the way the
// WMA reader and writer use them: count, get by index, find by name, modify,
// add and delete. Besides the stored attributes the list shows the content
// description fields ("Title", "Author", "Copyright", "Description",
// "Rating") when they are set, and the read-only values "Duration"
// (100-nanosecond units), "Bitrate" (bit/s) and "FileSize" (bytes).
// Indices change when an attribute is added or deleted.
class AsfAttributeEditor {
public:
    virtual ~AsfAttributeEditor() = default;

    // Opens a file; with `forWriting` the changes reach it only at Flush,
    // all at once. False when it is not a readable ASF file.
    virtual bool Open(const QString& fileName, bool forWriting) = 0;
    // Opens bytes in memory, for reading.
    virtual bool OpenBytes(const QByteArray& bytes) = 0;
    virtual int Count() const = 0;
    virtual bool Get(int index, AsfAttribute& out) const = 0;
    // The first index whose name equals `name` without regard to case, -1
    // when there is none.
    virtual int Find(const QString& name) const = 0;
    // Modify and Add store the value as a Unicode string attribute of stream
    // 0, language 0.
    virtual bool Modify(int index, const QString& value) = 0;
    virtual bool Add(const QString& name, const QString& value) = 0;
    virtual bool Delete(int index) = 0;
    // Saves the changes; true when the file now holds them (when false it is
    // unchanged). Nothing to save counts as success.
    virtual bool Flush() = 0;
    virtual void Close() = 0;
};

// The editor built into this program (TagLib's ASF classes).
std::unique_ptr<AsfAttributeEditor> CreateAsfAttributeEditor();

} // namespace kv::tags
