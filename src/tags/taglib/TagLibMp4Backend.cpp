// The MP4 metadata back end over TagLib's MP4 classes.
#include "platform/NativePath.h"
#include "tags/formats/mp4/Mp4Backend.h"
#include "tags/formats/mp4/Mp4SampleEntry.h"
#include "tags/taglib/TagLibBackends.h"
#include "tags/taglib/TagLibShared.h"
#include "tags/core/ByteReader.h"
#include "tags/formats/mp4/TagLibCopyEdit.h"

#include <QFile>

#include <taglib/id3v1genres.h>
#include <taglib/mp4atom.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4properties.h>
#include <taglib/mp4tag.h>
#include <taglib/tbytevectorstream.h>

#include <algorithm>
#include <iterator>

namespace kv::tags {

// Any Type value other than the four listed gives the generic binary MIME type.
QString Mp4CoverPicture::MimeType() const {
    switch (Type) {
    case Jpeg:
        return QStringLiteral("image/jpeg");
    case Png:
        return QStringLiteral("image/png");
    case Gif:
        return QStringLiteral("image/gif");
    case Bmp:
        return QStringLiteral("image/bmp");
    default:
        return QStringLiteral("application/octet-stream");
    }
}

namespace {

// Copies size() bytes, so embedded zero bytes are kept.
QByteArray qbytes(const TagLib::ByteVector& v) {
    return QByteArray(v.data(), static_cast<qsizetype>(v.size()));
}

// The TagLib item map keys used for each text field.
const char* keyOf(Mp4Text which) {
    switch (which) {
    case Mp4Text::Name:
        return "\251nam";
    case Mp4Text::Artist:
        return "\251ART";
    case Mp4Text::Album:
        return "\251alb";
    case Mp4Text::Grouping:
        return "\251grp";
    case Mp4Text::Comment:
        return "\251cmt";
    case Mp4Text::Genre:
        return "\251gen";
    case Mp4Text::Year:
        return "\251day";
    case Mp4Text::AlbumArtist:
        return "aART";
    case Mp4Text::Writer:
        return "\251wrt";
    }
    return "";
}

// The name part of a free-form key "----:mean:name", empty for other keys.
QString freeFormName(const TagLib::String& key) {
    // Other keys give an empty name.
    if (!key.startsWith("----:"))
        return {};
    const QString k = qstr(key);
    // For "----:com.apple.iTunes:MOOD" the last colon is at 21, so the result is "MOOD". The test
    // colon > 4 rejects the colon of "----:" itself, so "----:x" gives an empty name.
    const qsizetype colon = k.lastIndexOf(u':');
    return colon > 4 ? k.mid(colon + 1) : QString();
}

// The sample entry of the first sound track, read through TagLib's atom
// tree. TagLib knows the rate and channels of AAC and ALAC only, and reads a
// mono AAC track as stereo (the entry's channel field is a fixed 2 in ISO
// files); the codec's own configuration box has the real values.
Mp4AudioConfig configAudio(TagLib::MP4::File& file) {
    // Parses the atom tree from the file. Tracks are then tried in file order, and the first sound
    // track decides the result.
    TagLib::MP4::Atoms atoms(&file);
    TagLib::MP4::Atom* moov = atoms.find("moov");
    if (!moov)
        return {};
    for (TagLib::MP4::Atom* trak : moov->findall("trak")) {
        TagLib::MP4::Atom* hdlr = trak->find("mdia", "hdlr");
        TagLib::MP4::Atom* stsd = trak->find("mdia", "minf", "stbl", "stsd");
        // Tracks without a handler or sample description are skipped. The box length is bounded
        // between 16 bytes and 1 MiB, which caps the read that follows.
        if (!hdlr || !stsd || stsd->length < 16 || stsd->length > (1 << 20))
            continue;
        file.seek(hdlr->offset);
        const TagLib::ByteVector h = file.readBlock(20);
        // The handler type is at bytes 16 to 19 of the hdlr box: 4 bytes of size, 4 of type, 4 of
        // version and flags, and 4 pre-defined bytes.
        if (h.size() < 20 || h.mid(16, 4) != TagLib::ByteVector("soun"))
            continue;
        file.seek(stsd->offset);
        // Reads the whole stsd box, header included, and returns what readMp4SampleEntry makes of
        // it, even if that is empty.
        const TagLib::ByteVector b = file.readBlock(static_cast<unsigned long>(stsd->length));
        return readMp4SampleEntry(std::span(reinterpret_cast<const std::byte*>(b.data()), b.size()));
    }
    return {};
}

// Three ways to open: Read (a file, read only), ReadBytes (memory, read only) and Modify (a copy,
// editable). Setters reach the tag only through writableTag, which needs m_edit and marks the
// backend dirty. The save, check and commit happen in Close. Each successful open also reads
// m_config from the first sound track.
class TagLibMp4Backend final : public Mp4Backend {
public:
    // Close saves and commits pending changes, so destroying a modified backend writes them. Call
    // Discard first to drop them.
    ~TagLibMp4Backend() override { Close(); }

    // m_edit stays empty, so every setter returns false.
    bool Read(const QString& fileName) override {
        Close();
        const QByteArray name = platform::nativePath(fileName);
        m_file = std::make_unique<TagLib::MP4::File>(name.constData(), true, TagLib::AudioProperties::Average);
        return checkOpen();
    }

    // The stream is kept in m_stream for as long as m_file reads from it.
    bool ReadBytes(const QByteArray& bytes) override {
        Close();
        m_stream = std::make_unique<TagLib::ByteVectorStream>(
            TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size())));
        m_file = std::make_unique<TagLib::MP4::File>(m_stream.get(), true, TagLib::AudioProperties::Average);
        return checkOpen();
    }

    // TagLib opens the copy made by TagLibCopyEdit, not fileName. The original is replaced only
    // when Close commits.
    bool Modify(const QString& fileName) override {
        Close();
        m_edit = std::make_unique<TagLibCopyEdit>(fileName);
        if (!m_edit->open()) {
            m_edit.reset();
            return false;
        }
        const QByteArray name = platform::nativePath(m_edit->copyName());
        m_file = std::make_unique<TagLib::MP4::File>(name.constData(), true, TagLib::AudioProperties::Average);
        // A copy TagLib can only read is given up, and resetting m_edit removes it.
        if (!checkOpen() || m_file->readOnly()) {
            m_file.reset();
            m_edit.reset();
            return false;
        }
        // Kept so verifyCopy can require the same play time after the save. It is -1 without audio
        // properties.
        m_lengthBefore = m_file->audioProperties() ? m_file->audioProperties()->lengthInMilliseconds() : -1;
        m_dirty = false;
        return true;
    }

    // It saves only for an editing open that has changes. The order is save, release the file,
    // verify the copy, then commit, and a failing step skips the later ones. Any other close
    // returns true.
    bool Close() override {
        bool ok = true;
        if (m_edit) {
            if (m_dirty && m_file) {
                ok = m_file->save();
                m_file.reset();
                ok = ok && verifyCopy();
                ok = ok && m_edit->commit();
            }
            m_file.reset();
            m_edit.reset(); // removes an uncommitted copy
        }
        m_file.reset();
        m_stream.reset();
        m_dirty = false;
        return ok;
    }

    // Clearing m_dirty first makes Close skip the save.
    void Discard() override {
        m_dirty = false;
        Close(); // the copy is removed uncommitted
    }

    // TagLib writes the whole metadata list anew at every save and moves the
    // media data and its chunk offsets itself when the list grows; there is
    // no separate compaction step.
    bool Optimize() override { return false; }

    bool IsOpen() const override { return m_file != nullptr; }

    // The length is in milliseconds, matching the time scale of 1000 below. A missing or
    // non-positive length gives 0.
    std::uint64_t GetDuration() const override {
        const auto* p = props();
        return p && p->lengthInMilliseconds() > 0 ? std::uint64_t(p->lengthInMilliseconds()) : 0;
    }
    std::uint32_t GetTimeScale() const override { return props() ? 1000 : 0; }
    // The track index is ignored here and in the other track getters: each returns file-wide
    // values. kbit/s times 1000 gives bit/s.
    std::uint32_t GetTrackBitRate(int) const override {
        const auto* p = props();
        return p && p->bitrate() > 0 ? std::uint32_t(p->bitrate()) * 1000u : 0;
    }
    // The sample entry's value wins over TagLib's. For a mono AAC track the entry gives 1 channel
    // where TagLib says 2.
    std::uint32_t GetTrackAudioSampleRate(int) const override {
        if (m_config.sampleRate > 0)
            return std::uint32_t(m_config.sampleRate);
        const auto* p = props();
        return p && p->sampleRate() > 0 ? std::uint32_t(p->sampleRate()) : 0;
    }
    int GetTrackAudioChannels(int) const override {
        if (m_config.channels > 0)
            return m_config.channels;
        const auto* p = props();
        return p && p->channels() > 0 ? p->channels() : 0;
    }

    bool GetMetadataText(Mp4Text which, QString& value) const override {
        const TagLib::MP4::Tag* t = tag();
        if (!t)
            return false;
        const TagLib::String key(keyOf(which));
        // Only the first value of a multi-value item is returned. An item with no text values
        // gives false.
        if (t->contains(key)) {
            const TagLib::StringList l = t->item(key).toStringList();
            if (l.isEmpty())
                return false;
            value = qstr(l.front());
            return true;
        }
        // The numeric genre is consulted only when no text genre exists.
        if (which == Mp4Text::Genre && t->contains("gnre")) {
            // The older numeric genre: an ID3v1 genre number plus one.
            const int n = t->item("gnre").toInt();
            // A stored 18 looks up ID3v1 genre 17. Numbers TagLib has no name for, including 0,
            // give an empty name and false.
            const TagLib::String g = TagLib::ID3v1::genre(n - 1);
            if (g.isEmpty())
                return false;
            value = qstr(g);
            return true;
        }
        return false;
    }

    bool SetMetadataText(Mp4Text which, const QString& value) override {
        TagLib::MP4::Tag* t = writableTag();
        if (!t)
            return false;
        const TagLib::String key(keyOf(which));
        // Setting any genre drops the numeric one, so only one genre remains.
        if (which == Mp4Text::Genre)
            t->removeItem("gnre");
        // An empty value removes the item. Otherwise the single value replaces all values the item
        // had.
        if (value.isEmpty())
            t->removeItem(key);
        else
            t->setItem(key, TagLib::StringList(tstr(value)));
        return true;
    }

    // Any stored value is reduced to 0 or 1.
    bool GetMetadataCompilation(std::uint8_t& value) const override {
        const TagLib::MP4::Tag* t = tag();
        if (!t || !t->contains("cpil"))
            return false;
        value = t->item("cpil").toBool() ? 1 : 0;
        return true;
    }
    bool SetMetadataCompilation(std::uint8_t value) override {
        TagLib::MP4::Tag* t = writableTag();
        if (!t)
            return false;
        t->setItem("cpil", TagLib::MP4::Item(value != 0));
        return true;
    }

    // The track and disc numbers share getPair and setPair.
    bool GetMetadataTrack(std::uint16_t& n, std::uint16_t& total) const override { return getPair("trkn", n, total); }
    bool SetMetadataTrack(std::uint16_t n, std::uint16_t total) override { return setPair("trkn", n, total); }
    bool GetMetadataDisk(std::uint16_t& n, std::uint16_t& total) const override { return getPair("disk", n, total); }
    bool SetMetadataDisk(std::uint16_t n, std::uint16_t total) override { return setPair("disk", n, total); }

    // The item is found by its name part alone, whatever its mean. A text value is returned as
    // UTF-8 bytes, and otherwise the first binary value is returned raw.
    bool GetMetadataFreeForm(const QString& name, QByteArray& value) const override {
        const TagLib::MP4::Tag* t = tag();
        if (!t)
            return false;
        const TagLib::String key = findFreeForm(*t, name);
        if (key.isEmpty())
            return false;
        const TagLib::MP4::Item item = t->item(key);
        const TagLib::StringList l = item.toStringList();
        if (!l.isEmpty()) {
            value = qbytes(l.front().data(TagLib::String::UTF8));
            return true;
        }
        const TagLib::ByteVectorList b = item.toByteVectorList();
        if (!b.isEmpty()) {
            value = qbytes(b.front());
            return true;
        }
        return false;
    }

    bool SetMetadataFreeForm(const QString& name, const QByteArray& value) override {
        TagLib::MP4::Tag* t = writableTag();
        // A name containing a colon is refused, because freeFormName takes only the text after the
        // last colon and so could never find it again.
        if (!t || name.isEmpty() || name.contains(u':'))
            return false;
        // An existing item keeps its key and mean. A new one gets the "com.apple.iTunes" mean.
        TagLib::String key = findFreeForm(*t, name);
        if (key.isEmpty())
            key = tstr(QStringLiteral("----:com.apple.iTunes:") + name);
        // The bytes are taken as UTF-8 text and stored with the UTF-8 data type.
        TagLib::MP4::Item item{TagLib::StringList(TagLib::String(value.toStdString(), TagLib::String::UTF8))};
        item.setAtomDataType(TagLib::MP4::TypeUTF8);
        t->setItem(key, item);
        return true;
    }

    int GetMetadataCoverArtCount() const override {
        const TagLib::MP4::Tag* t = tag();
        if (!t || !t->contains("covr"))
            return 0;
        return int(t->item("covr").toCoverArtList().size());
    }

    bool GetMetadataCoverArt(int index, Mp4CoverPicture& picture) const override {
        const TagLib::MP4::Tag* t = tag();
        if (!t || !t->contains("covr") || index < 0)
            return false;
        const TagLib::MP4::CoverArtList l = t->item("covr").toCoverArtList();
        if (index >= int(l.size()))
            return false;
        // Copies the image bytes, and the TagLib format value as an int.
        const TagLib::MP4::CoverArt& c = l[static_cast<unsigned int>(index)];
        picture.Data = qbytes(c.data());
        picture.Type = int(c.format());
        return true;
    }

    // Later pictures move down one index. Removing the last picture removes the whole item.
    bool DeleteMetadataCoverArt(int index) override {
        TagLib::MP4::Tag* t = writableTag();
        if (!t || !t->contains("covr") || index < 0)
            return false;
        TagLib::MP4::CoverArtList l = t->item("covr").toCoverArtList();
        if (index >= int(l.size()))
            return false;
        l.erase(std::next(l.begin(), index));
        if (l.isEmpty())
            t->removeItem("covr");
        else
            t->setItem("covr", TagLib::MP4::Item(l));
        return true;
    }

    // Returns one entry per item, in map order. The kind is chosen by key first, then by whether
    // the item has text values. Size is the payload length: summed byte counts for covers, text
    // and data, and fixed 8, 1 and 4 for pairs, booleans and integers.
    QList<Mp4ItemInfo> Items() const override {
        QList<Mp4ItemInfo> out;
        const TagLib::MP4::Tag* t = tag();
        if (!t)
            return out;
        const TagLib::MP4::ItemMap& map = t->itemMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            Mp4ItemInfo info;
            info.Key = qstr(it->first);
            const TagLib::MP4::Item& item = it->second;
            const TagLib::String& k = it->first;
            if (k == "covr") {
                const auto covers = item.toCoverArtList();
                QStringList parts;
                for (const auto& c : covers) {
                    Mp4CoverPicture p{qbytes(c.data()), int(c.format())};
                    // Two covers give a value like "image/jpeg 5120 bytes, image/png 800 bytes"
                    // and a Size of 5920.
                    parts << QStringLiteral("%1 %2 bytes").arg(p.MimeType()).arg(c.data().size());
                    info.Size += c.data().size();
                }
                info.Kind = QStringLiteral("covers");
                info.Value = parts.join(QStringLiteral(", "));
            } else if (k == "trkn" || k == "disk") {
                const auto p = item.toIntPair();
                info.Kind = QStringLiteral("pair");
                info.Value = QStringLiteral("%1/%2").arg(p.first).arg(p.second);
                info.Size = 8;
            } else if (k == "cpil" || k == "pgap" || k == "pcst" || k == "hdvd") {
                info.Kind = QStringLiteral("bool");
                info.Value = item.toBool() ? QStringLiteral("true") : QStringLiteral("false");
                info.Size = 1;
            } else if (k == "tmpo" || k == "gnre" || k == "rtng" || k == "stik" || k == "akID" || k == "shwm"
                       || k == "tves" || k == "tvsn" || k == "cnID" || k == "sfID" || k == "atID" || k == "geID"
                       || k == "cmID" || k == "plID" || k == "ownr" || k == "purd") {
                info.Kind = QStringLiteral("int");
                // plID is read as a 64-bit value; the other integer keys are read as unsigned
                // 32-bit.
                info.Value = k == "plID" ? QString::number(item.toLongLong()) : QString::number(item.toUInt());
                info.Size = 4;
            } else if (!item.toStringList().isEmpty()) {
                QStringList parts;
                for (const auto& s : item.toStringList()) {
                    parts << qstr(s);
                    info.Size += s.data(TagLib::String::UTF8).size();
                }
                info.Kind = QStringLiteral("text");
                info.Value = parts.join(QStringLiteral(" / "));
            } else {
                QStringList parts;
                for (const auto& b : item.toByteVectorList()) {
                    // Only the first 32 bytes of each value are shown in hex, but Size counts
                    // every byte.
                    parts << QString::fromLatin1(qbytes(b).left(32).toHex(' '));
                    info.Size += b.size();
                }
                info.Kind = QStringLiteral("data");
                info.Value = parts.join(QStringLiteral(" / "));
            }
            out.append(info);
        }
        return out;
    }

private:
    // m_config is cleared first, so a failed open keeps no values from the previous file.
    bool checkOpen() {
        m_config = {};
        if (!m_file || !m_file->isValid() || !m_file->tag()) {
            m_file.reset();
            m_stream.reset();
            return false;
        }
        m_config = configAudio(*m_file);
        return true;
    }
    const TagLib::MP4::Properties* props() const { return m_file ? m_file->audioProperties() : nullptr; }
    const TagLib::MP4::Tag* tag() const { return m_file ? m_file->tag() : nullptr; }
    // Marks the backend dirty as soon as a setter asks for the tag, so Close saves even when the
    // setter changed nothing.
    TagLib::MP4::Tag* writableTag() {
        if (!m_file || !m_edit)
            return nullptr;
        m_dirty = true;
        return m_file->tag();
    }

    // Returns the first key in map order whose name part matches, ignoring case.
    static TagLib::String findFreeForm(const TagLib::MP4::Tag& t, const QString& name) {
        const TagLib::MP4::ItemMap& map = t.itemMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (freeFormName(it->first).compare(name, Qt::CaseInsensitive) == 0)
                return it->first;
        return {};
    }

    // Values are clamped to 0..65535, so -1 becomes 0 and 70000 becomes 65535.
    bool getPair(const char* key, std::uint16_t& n, std::uint16_t& total) const {
        const TagLib::MP4::Tag* t = tag();
        if (!t || !t->contains(key))
            return false;
        const auto p = t->item(key).toIntPair();
        n = std::uint16_t(std::clamp(p.first, 0, 0xFFFF));
        total = std::uint16_t(std::clamp(p.second, 0, 0xFFFF));
        return true;
    }
    bool setPair(const char* key, std::uint16_t n, std::uint16_t total) {
        TagLib::MP4::Tag* t = writableTag();
        if (!t)
            return false;
        // 0/0 removes the item instead of storing an empty pair.
        if (n == 0 && total == 0)
            t->removeItem(key);
        else
            t->setItem(key, TagLib::MP4::Item(int(n), int(total)));
        return true;
    }

    // The saved copy must still be an MP4 file TagLib reads, with the same
    // play time as before.
    bool verifyCopy() const { return SavedCopyReadsBack<TagLib::MP4::File>(m_edit->copyName(), m_lengthBefore); }

    // Declared before m_file so that it is destroyed after m_file, which reads from it.
    std::unique_ptr<TagLib::ByteVectorStream> m_stream;
    std::unique_ptr<TagLib::MP4::File> m_file;
    std::unique_ptr<TagLibCopyEdit> m_edit;
    int m_lengthBefore = -1;
    // The rate and channels from the sample entry. Zero fields fall back to TagLib's properties.
    Mp4AudioConfig m_config;
    bool m_dirty = false;
};

} // namespace

// Each call returns a new, closed backend.
std::unique_ptr<Mp4Backend> CreateTagLibMp4Backend() {
    return std::make_unique<TagLibMp4Backend>();
}

} // namespace kv::tags
