// The ASF attribute editor over TagLib's ASF classes.
#include "platform/NativePath.h"
#include "platform/FileSystem.h"
#include "tags/formats/asf/AsfBackend.h"
#include "tags/formats/asf/AsfHeaderReader.h"
#include "tags/taglib/TagLibBackends.h"
#include "tags/taglib/TagLibShared.h"
#include "tags/formats/mp4/TagLibCopyEdit.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <taglib/asfattribute.h>
#include <taglib/asffile.h>
#include <taglib/asfproperties.h>
#include <taglib/asftag.h>
#include <taglib/tbytevectorstream.h>

namespace kv::tags {

namespace {

// The content description fields, which are not stored as attributes.
enum class Field { None, Title, Author, Copyright, Description, Rating };

// Pairs a content description field with the name it has in the index list and that Add and Modify
// recognise.
struct FieldName {
    Field field;
    const char* name;
};
// The order here is the order in which set fields appear in the index list after the read-only
// entries.
constexpr FieldName kFields[] = {{Field::Title, "Title"},
                                 {Field::Author, "Author"},
                                 {Field::Copyright, "Copyright"},
                                 {Field::Description, "Description"},
                                 {Field::Rating, "Rating"}};

// Linear, case-insensitive search, so "description" gives Field::Description. Any other name gives
// Field::None, which callers treat as an ordinary attribute name.
Field fieldOf(const QString& name) {
    for (const auto& f : kFields)
        if (name.compare(QLatin1String(f.name), Qt::CaseInsensitive) == 0)
            return f.field;
    return Field::None;
}

// Holds one TagLib ASF file, opened on a path or on an in-memory byte stream, and a flat index
// list (m_entries) that Get, Modify and Delete address. Every change rebuilds that list, so
// indexes held by a caller can shift after any edit. Only a file opened for writing has m_edit,
// and every editing call refuses to work without it.
class TagLibAsfEditor final : public AsfAttributeEditor {
public:
    // Close drops an unflushed copy, so changes not passed through Flush are lost here.
    ~TagLibAsfEditor() override { Close(); }

    // For writing, TagLib works on a copy made by TagLibCopyEdit. The original file is replaced
    // only when Flush commits that copy.
    bool Open(const QString& fileName, bool forWriting) override {
        Close();
        QString name = fileName;
        if (forWriting) {
            m_edit = std::make_unique<TagLibCopyEdit>(fileName);
            if (!m_edit->open()) {
                m_edit.reset();
                return false;
            }
            name = m_edit->copyName();
        }
        // The size is taken from the original path, not the copy, and is reported as the FileSize
        // entry.
        m_fileSize = platform::fileSize(fileName);
        const QByteArray n = platform::nativePath(name);
        m_file = std::make_unique<TagLib::ASF::File>(n.constData(), true, TagLib::AudioProperties::Average);
        // A copy that TagLib can only read fails a writing open. Close then also drops m_edit and
        // its copy.
        if (!checkOpen() || (forWriting && m_file->readOnly())) {
            Close();
            return false;
        }
        // Remembered so that verifyCopy can require the same play time after the save. It is -1
        // when TagLib gives no audio properties.
        m_lengthBefore = m_file->audioProperties() ? m_file->audioProperties()->lengthInMilliseconds() : -1;
        rebuild();
        return true;
    }

    // Read-only: m_edit stays empty, so Modify, Add, Delete and Flush all return false. The stream
    // must outlive m_file; see the order of the members below.
    bool OpenBytes(const QByteArray& bytes) override {
        Close();
        m_stream = std::make_unique<TagLib::ByteVectorStream>(
            TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size())));
        m_fileSize = bytes.size();
        m_file = std::make_unique<TagLib::ASF::File>(m_stream.get(), true, TagLib::AudioProperties::Average);
        if (!checkOpen())
            return false;
        rebuild();
        return true;
    }

    int Count() const override { return int(m_entries.size()); }

    // Builds the value according to the entry's kind. Pseudo entries use their stored number,
    // content description fields read the tag, and attributes are looked up again by name and list
    // position. It returns false for an index out of range or for an attribute that is no longer
    // in the map.
    bool Get(int index, AsfAttribute& out) const override {
        if (index < 0 || index >= Count())
            return false;
        const Entry& e = m_entries[index];
        // Clears fields left over from an earlier call, because each branch fills only Kind and
        // the one value field it needs.
        out = AsfAttribute{};
        out.Name = e.name;
        if (e.pseudo) {
            out.Kind = e.pseudoType;
            out.Number = e.pseudoValue;
            return true;
        }
        if (e.field != Field::None) {
            out.Kind = AsfAttribute::Unicode;
            out.Text = fieldText(e.field);
            return true;
        }
        const auto& map = m_file->tag()->attributeListMap();
        const auto it = map.find(tstr(e.name));
        if (it == map.end() || e.listIndex >= it->second.size())
            return false;
        const TagLib::ASF::Attribute& a = it->second[e.listIndex];
        switch (a.type()) {
        case TagLib::ASF::Attribute::UnicodeType:
            out.Kind = AsfAttribute::Unicode;
            out.Text = qstr(a.toString());
            break;
        case TagLib::ASF::Attribute::BoolType:
            out.Kind = AsfAttribute::Bool;
            out.Number = a.toBool();
            break;
        case TagLib::ASF::Attribute::DWordType:
            out.Kind = AsfAttribute::DWord;
            out.Number = a.toUInt();
            break;
        case TagLib::ASF::Attribute::QWordType:
            out.Kind = AsfAttribute::QWord;
            out.Number = a.toULongLong();
            break;
        case TagLib::ASF::Attribute::WordType:
            out.Kind = AsfAttribute::Word;
            out.Number = a.toUShort();
            break;
        case TagLib::ASF::Attribute::GuidType:
        // GUID and byte attributes are copied raw into Data.
        case TagLib::ASF::Attribute::BytesType: {
            out.Kind = a.type() == TagLib::ASF::Attribute::GuidType ? AsfAttribute::Guid : AsfAttribute::Bytes;
            const TagLib::ByteVector b = a.toByteVector();
            out.Data = QByteArray(b.data(), static_cast<qsizetype>(b.size()));
            break;
        }
        }
        return true;
    }

    // Returns the first match, ignoring case, in list order: read-only entries, then fields, then
    // attributes. A name held both as a content field and as an attribute therefore finds the
    // field. It returns -1 when nothing matches.
    int Find(const QString& name) const override {
        for (int i = 0; i < Count(); ++i)
            if (m_entries[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    // Pseudo entries are read-only and refused.
    bool Modify(int index, const QString& value) override {
        if (!m_edit || index < 0 || index >= Count())
            return false;
        const Entry e = m_entries[index];
        if (e.pseudo)
            return false;
        if (e.field != Field::None) {
            setField(e.field, value);
        } else {
            auto& map = m_file->tag()->attributeListMap();
            const auto it = map.find(tstr(e.name));
            if (it == map.end() || e.listIndex >= it->second.size())
                return false;
            // An attribute whose name matches a content field is removed from the attribute list,
            // and its new value goes to the field.
            if (const Field f = fieldOf(e.name); f != Field::None) {
                // A content description value stored as an attribute (as
                // ffmpeg does with "Description") moves to its own place,
                // where every reader looks for it.
                setField(f, value);
                // Erases by position in the full attribute list of that name; listIndex counts
                // values on every stream. An empty list is removed with its key so that no empty
                // name is left in the map.
                it->second.erase(std::next(it->second.begin(), e.listIndex));
                if (it->second.isEmpty())
                    map.erase(it);
            } else {
                // The replacement is always a Unicode attribute, whatever type the old value had.
                // A DWord attribute edited to "5" becomes the text "5".
                it->second[e.listIndex] = TagLib::ASF::Attribute(tstr(value));
            }
        }
        m_dirty = true;
        // The rebuild can reorder the list. For example, a moved "Description" now sits among the
        // fields, before the attributes.
        rebuild();
        return true;
    }

    // A content field name overwrites that field. The names of the read-only entries are refused.
    // Any other name is appended with addAttribute, which adds one more value under that name
    // rather than replacing one. An empty name is refused.
    bool Add(const QString& name, const QString& value) override {
        if (!m_edit || name.isEmpty())
            return false;
        const Field f = fieldOf(name);
        if (f != Field::None)
            setField(f, value);
        else if (fieldOfPseudo(name))
            return false;
        else
            m_file->tag()->addAttribute(tstr(name), TagLib::ASF::Attribute(tstr(value)));
        m_dirty = true;
        rebuild();
        return true;
    }

    // A content field is cleared to an empty string. Because rebuild lists only fields that are
    // set, its entry then disappears from the list.
    bool Delete(int index) override {
        if (!m_edit || index < 0 || index >= Count())
            return false;
        const Entry e = m_entries[index];
        if (e.pseudo)
            return false;
        if (e.field != Field::None) {
            setField(e.field, QString());
        } else {
            auto& map = m_file->tag()->attributeListMap();
            const auto it = map.find(tstr(e.name));
            if (it == map.end() || e.listIndex >= it->second.size())
                return false;
            it->second.erase(std::next(it->second.begin(), e.listIndex));
            if (it->second.isEmpty())
                map.erase(it);
        }
        m_dirty = true;
        rebuild();
        return true;
    }

    // With nothing changed, it returns true and leaves the copy open and the original untouched.
    bool Flush() override {
        if (!m_edit)
            return false;
        if (!m_dirty)
            return true;
        bool ok = m_file->save();
        // The TagLib file is released before the saved copy is opened again for the check and
        // committed.
        m_file.reset();
        ok = ok && verifyCopy();
        // Short-circuiting means commit runs only if the save and the check both succeeded.
        ok = ok && m_edit->commit();
        // Whatever the outcome, the editor is left without a file or entries after a save attempt,
        // and Open must be called again.
        m_edit.reset();
        m_entries.clear();
        m_dirty = false;
        return ok;
    }

    // The file is reset before the stream it may read from.
    void Close() override {
        m_file.reset();
        m_stream.reset();
        m_edit.reset(); // removes an unsaved copy
        m_entries.clear();
        m_dirty = false;
    }

private:
    // An index list row. For attributes, listIndex is the position within the value list of that
    // name. pseudoType and pseudoValue matter only when pseudo is set.
    struct Entry {
        QString name;
        Field field = Field::None;
        unsigned int listIndex = 0;
        bool pseudo = false;
        AsfAttribute::Type pseudoType = AsfAttribute::QWord;
        std::uint64_t pseudoValue = 0;
    };

    // The names of the read-only entries. Add refuses them, so a stored attribute cannot take the
    // same name.
    static bool fieldOfPseudo(const QString& name) {
        for (const char* n : {"Duration", "Bitrate", "FileSize"})
            if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }

    // Drops the file and stream on failure but not m_edit; the callers' Close handles the copy.
    bool checkOpen() {
        if (!m_file || !m_file->isValid() || !m_file->tag()) {
            m_file.reset();
            m_stream.reset();
            return false;
        }
        return true;
    }

    // Author is read from TagLib's artist and Description from its comment. Field::None gives an
    // empty string.
    QString fieldText(Field f) const {
        const TagLib::ASF::Tag* t = m_file->tag();
        switch (f) {
        case Field::Title:
            return qstr(t->title());
        case Field::Author:
            return qstr(t->artist());
        case Field::Copyright:
            return qstr(t->copyright());
        case Field::Description:
            return qstr(t->comment());
        case Field::Rating:
            return qstr(t->rating());
        case Field::None:
            break;
        }
        return {};
    }

    // Field::None changes nothing.
    void setField(Field f, const QString& value) {
        TagLib::ASF::Tag* t = m_file->tag();
        const TagLib::String v = tstr(value);
        switch (f) {
        case Field::Title:
            t->setTitle(v);
            break;
        case Field::Author:
            t->setArtist(v);
            break;
        case Field::Copyright:
            t->setCopyright(v);
            break;
        case Field::Description:
            t->setComment(v);
            break;
        case Field::Rating:
            t->setRating(v);
            break;
        case Field::None:
            break;
        }
    }

    // The index list: read-only stream values, the content description
    // fields that are set, then every stored attribute of stream 0.
    void rebuild() {
        m_entries.clear();
        if (!m_file)
            return;
        // Duration and Bitrate are listed only when TagLib gives audio properties, while FileSize
        // is always listed.
        if (const auto* p = m_file->audioProperties()) {
            Entry d;
            d.name = QStringLiteral("Duration");
            d.pseudo = true;
            d.pseudoType = AsfAttribute::QWord;
            // Milliseconds times 10000 gives units of 100 nanoseconds, so 3000 ms becomes
            // 30000000. A negative length is clamped to 0.
            d.pseudoValue = std::uint64_t(std::max(0, p->lengthInMilliseconds())) * 10000u;
            m_entries.push_back(d);
            Entry b;
            b.name = QStringLiteral("Bitrate");
            b.pseudo = true;
            b.pseudoType = AsfAttribute::DWord;
            // kbit/s times 1000 gives bit/s, so 128 becomes 128000.
            b.pseudoValue = std::uint64_t(std::max(0, p->bitrate())) * 1000u;
            m_entries.push_back(b);
        }
        Entry s;
        s.name = QStringLiteral("FileSize");
        s.pseudo = true;
        s.pseudoType = AsfAttribute::QWord;
        s.pseudoValue = std::uint64_t(std::max<qint64>(0, m_fileSize));
        m_entries.push_back(s);
        // Fields appear in kFields order, and only when they are not empty.
        for (const auto& f : kFields)
            if (!fieldText(f.field).isEmpty()) {
                Entry e;
                e.name = QString::fromLatin1(f.name);
                e.field = f.field;
                m_entries.push_back(e);
            }
        const auto& map = m_file->tag()->attributeListMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            unsigned int i = 0;
            // i counts every value of the list, including skipped ones, so listIndex stays a
            // position in the full list that Get, Modify and Delete can use.
            for (auto a = it->second.begin(); a != it->second.end(); ++a, ++i) {
                // Values attached to another stream are not listed, and they cannot be reached
                // through this editor.
                if (a->stream() != 0)
                    continue;
                Entry e;
                e.name = qstr(it->first);
                e.listIndex = i;
                m_entries.push_back(e);
            }
        }
    }

    // The saved copy must still be an ASF file TagLib reads, with the same
    // play time as before.
    bool verifyCopy() const { return SavedCopyReadsBack<TagLib::ASF::File>(m_edit->copyName(), m_lengthBefore); }

    // Declared before m_file so that it is destroyed after m_file, which reads from it.
    std::unique_ptr<TagLib::ByteVectorStream> m_stream;
    std::unique_ptr<TagLib::ASF::File> m_file;
    std::unique_ptr<TagLibCopyEdit> m_edit;
    QList<Entry> m_entries;
    // The original file's size or the byte count, shown as FileSize.
    qint64 m_fileSize = 0;
    int m_lengthBefore = -1;
    // Set by each successful edit; without it Flush writes nothing.
    bool m_dirty = false;
};

// TagLib for everything it accepts; for reading, files TagLib refuses go to
// our own header reader, which shows the tags such a file still holds.
// Writing always goes through TagLib, so a file it refuses is left alone.
class AsfEditorWithFallback final : public AsfAttributeEditor {
public:
    // m_active is reset first, so after a failed open calls still go to the TagLib editor. Writing
    // never falls back, so a file TagLib refuses cannot be opened for editing.
    bool Open(const QString& fileName, bool forWriting) override {
        m_active = &m_taglib;
        if (m_taglib.Open(fileName, forWriting))
            return true;
        if (forWriting || !m_header.Open(fileName, false))
            return false;
        m_active = &m_header;
        return true;
    }
    // Byte input may fall back to the header reader as well.
    bool OpenBytes(const QByteArray& bytes) override {
        m_active = &m_taglib;
        if (m_taglib.OpenBytes(bytes))
            return true;
        if (!m_header.OpenBytes(bytes))
            return false;
        m_active = &m_header;
        return true;
    }
    // Every call goes to whichever editor the last successful open chose.
    int Count() const override { return m_active->Count(); }
    bool Get(int index, AsfAttribute& out) const override { return m_active->Get(index, out); }
    int Find(const QString& name) const override { return m_active->Find(name); }
    bool Modify(int index, const QString& value) override { return m_active->Modify(index, value); }
    bool Add(const QString& name, const QString& value) override { return m_active->Add(name, value); }
    bool Delete(int index) override { return m_active->Delete(index); }
    bool Flush() override { return m_active->Flush(); }
    // Closes both editors, because either of them may hold a file.
    void Close() override {
        m_taglib.Close();
        m_header.Close();
        m_active = &m_taglib;
    }

private:
    TagLibAsfEditor m_taglib;
    AsfHeaderReader m_header;
    AsfAttributeEditor* m_active = &m_taglib;
};

} // namespace

// Callers get the wrapper, so a file TagLib refuses can still be read through the header reader.
std::unique_ptr<AsfAttributeEditor> CreateTagLibAsfEditor() {
    return std::make_unique<AsfEditorWithFallback>();
}

} // namespace kv::tags
