#pragma once

#include "tags/formats/asf/AsfBackend.h"

#include <QList>

namespace kv::tags {

// The attributes of an ASF file read from its header objects by our own
// parser: the read-only values "Duration" and "Bitrate" (from the file
// properties), "FileSize", the content description fields that are set,
// then the extended content descriptors and the stream-0 metadata records.
// It never writes: opening for writing fails, and so do the edits.
class AsfHeaderReader final : public AsfAttributeEditor {
public:
    bool Open(const QString& fileName, bool forWriting) override;
    bool OpenBytes(const QByteArray& bytes) override;
    int Count() const override;
    bool Get(int index, AsfAttribute& out) const override;
    int Find(const QString& name) const override;
    bool Modify(int, const QString&) override { return false; }
    bool Add(const QString&, const QString&) override { return false; }
    bool Delete(int) override { return false; }
    bool Flush() override { return false; }
    void Close() override;

private:
    bool parse(const QByteArray& bytes, qint64 fileSize);
    QList<AsfAttribute> m_list;
};

} // namespace kv::tags
