#pragma once

// ID3v2 frames: one class per frame layout, all derived from TTag.
//
// A frame read from a file keeps the bytes it was stored with (`Raw`) and is
// written back with exactly those bytes unless it was changed. A changed or
// new frame is built from its fields by `BuildBody`.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <memory>

namespace kv::tags {

// Whether the frame id `id` is `name` (a literal of 3 or 4 characters):
// compared in place, without building a byte array or measuring the literal.
inline bool IsFrameId(const QByteArray& id, const char* name) {
    const qsizetype n = id.size();
    if (n != 3 && n != 4)
        return id == name;
    const char* d = id.constData();
    for (qsizetype i = 0; i < n; ++i)
        if (name[i] == '\0' || d[i] != name[i])
            return false;
    return name[n] == '\0';
}

// A frame id of 3 or 4 characters as one number, so that ids compare as
// numbers: the characters in order, high byte first, and the length above
// them. 0 for any other length.
using FrameKeyType = std::uint64_t;
constexpr FrameKeyType FrameKey(const char (&id)[5]) {
    return FrameKeyType(4) << 32 | FrameKeyType(std::uint8_t(id[0])) << 24 | FrameKeyType(std::uint8_t(id[1])) << 16 |
           FrameKeyType(std::uint8_t(id[2])) << 8 | FrameKeyType(std::uint8_t(id[3]));
}
constexpr FrameKeyType FrameKey(const char (&id)[4]) {
    return FrameKeyType(3) << 32 | FrameKeyType(std::uint8_t(id[0])) << 24 | FrameKeyType(std::uint8_t(id[1])) << 16 |
           FrameKeyType(std::uint8_t(id[2])) << 8;
}
inline FrameKeyType FrameKey(const char* p, qsizetype n) {
    if (n != 3 && n != 4)
        return 0;
    return FrameKeyType(n) << 32 | FrameKeyType(std::uint8_t(p[0])) << 24 | FrameKeyType(std::uint8_t(p[1])) << 16 |
           FrameKeyType(std::uint8_t(p[2])) << 8 | (n == 4 ? FrameKeyType(std::uint8_t(p[3])) : 0u);
}
inline FrameKeyType FrameKey(const QByteArray& id) { return FrameKey(id.constData(), id.size()); }

// A frame id of `n` bytes at `p`: the frame table's own bytes for a known
// id (shared, nothing allocated), else a copy.
QByteArray Id3v2FrameId(const char* p, qsizetype n);

// Short name and description ("frame title" of the ID3v2.3 standard) of a
// frame id; both empty for an id not in the table.
QString Id3v2FrameShortName(const QByteArray& id);
QString Id3v2FrameDescription(const QByteArray& id);

// The 21 picture types of the ID3v2.3 standard, 0 "Other" .. 20
// "Publisher/Studio logotype"; any other number gives the name of 0.
QString Id3v2PictureTypeName(int type);

// Text encodings of ID3v2 text fields.
enum class Id3v2Encoding : std::uint8_t { Latin1 = 0, Utf16 = 1, Utf16BE = 2, Utf8 = 3 };

class TTag {
public:
    explicit TTag(const QByteArray& id);
    virtual ~TTag();
    TTag(const TTag&) = delete;
    TTag& operator=(const TTag&) = delete;

    // Takes the stored frame: `flags` as read (version `version`), `raw` the
    // stored body (already without frame-level unsynchronisation). Parses the
    // content unless the frame is compressed or encrypted. Returns whether the
    // content could be parsed (an unparsed frame is still written back as read).
    bool ReadHeader(int version, std::uint8_t flag0, std::uint8_t flag1);
    bool ReadBody(const QByteArray& raw);

    // The frame header for `version` (3 or 4) and a body of `bodySize` bytes.
    virtual QByteArray WriteHeader(int version, std::uint32_t bodySize) const;
    // The body as it goes into a tag of `version`: the stored bytes for an
    // unchanged frame (format extras converted between versions), else
    // `BuildBody`.
    virtual QByteArray WriteBody(int version) const;
    // Header + body size for `version`.
    virtual std::int64_t TotalSize(int version) const;
    // Appends the frame as it goes into a tag of `version` (WriteHeader and
    // WriteBody) to `out`, without building either on its own.
    void AppendTo(QByteArray& out, int version) const;

    // A text for listings (decoded text, or a short description of binary data).
    virtual QString DisplayText() const;
    // The frame as a text frame (T*** other than TXXX, and MEMO); null for
    // the other layouts.
    virtual const class TTxxxTag* AsText() const { return nullptr; }

    // Makes the frame fit a tag of `version`: an unchanged text frame in an
    // encoding that version does not know is re-encoded (and marked changed).
    virtual void PrepareFor(int version) {}

    QByteArray ID;             // 4 characters (3 for frames read from a v2.2 tag)
    std::uint8_t Flags[2] = {0, 0};
    int SourceVersion = 0;     // version the frame was read from; 0 for a new frame
    bool Deleted = false;
    bool Changed = false;      // true for new frames and frames edited in memory
    bool Parsed = false;       // content fields are valid
    // The frame's short name and description from the frame table (empty for
    // an unknown frame); looked up when asked for, not for every frame read.
    QString ShortName() const;
    QString Description() const;
    QByteArray Raw;            // stored body (format extras included)

    // Whether the stored frame is compressed or encrypted (content not parsed).
    bool IsOpaque() const;
    // The content bytes: `Raw` without the format extras (group id,
    // encryption method, data length / decompressed size).
    QByteArray Content() const;

protected:
    // Parses `content`; false when it does not fit the layout.
    virtual bool ParseContent(const QByteArray& content) { return true; }
    // Body bytes of a changed/new frame for `version`.
    virtual QByteArray BuildBody(int version) const { return Content(); }
    // Appends BuildBody(version) to `out`.
    virtual void AppendBuiltBody(QByteArray& out, int version) const { out.append(BuildBody(version)); }

private:
    // The 10 header bytes for `version` and a body of `bodySize` bytes.
    void headerInto(char* h, int version, std::uint32_t bodySize) const;
    // Appends the body for `version` other than the stored bytes as they are.
    void appendConvertedBody(QByteArray& out, int version) const;
};

// Frames with a text-encoding byte.
class TEncodingTag : public TTag {
public:
    using TTag::TTag;
    Id3v2Encoding Encoding = Id3v2Encoding::Latin1;
    // Chooses the encoding for new text in a tag of `version`: Latin-1 when
    // every text fits it, else UTF-16 with BOM (v2.3) or UTF-8 (v2.4).
    static Id3v2Encoding EncodingFor(int version, std::initializer_list<QString> texts);
    void PrepareFor(int version) override;

protected:
    virtual void ChooseEncoding(int version) = 0;
};

// Every T*** frame except TXXX: encoding, text.
class TTxxxTag : public TEncodingTag {
public:
    using TEncodingTag::TEncodingTag;
    // The text up to the first NUL (v2.4 value lists: the first value).
    QString Text;
    // Every value of a v2.4 list (one for other versions).
    QStringList Values;
    void SetText(const QString& text);
    QString DisplayText() const override;
    const TTxxxTag* AsText() const override { return this; }

protected:
    bool ParseContent(const QByteArray& content) override;
    QByteArray BuildBody(int version) const override;
    void AppendBuiltBody(QByteArray& out, int version) const override;
    void ChooseEncoding(int version) override;

private:
    Id3v2Encoding valuesEncoding(int version) const;
};

// WXXX and TXXX: encoding, description (terminated), value.
class TWXXXTag : public TEncodingTag {
public:
    using TEncodingTag::TEncodingTag;
    QString Desc;
    QString Value; // TXXX: in the frame's encoding; WXXX: the URL, Latin-1
    void Set(const QString& desc, const QString& value);
    QString DisplayText() const override;

protected:
    bool ParseContent(const QByteArray& content) override;
    QByteArray BuildBody(int version) const override;
    void ChooseEncoding(int version) override;
};

// COMM and USLT: encoding, 3-byte language, description (terminated), text.
class TCOMMTag : public TEncodingTag {
public:
    using TEncodingTag::TEncodingTag;
    QByteArray Language = "eng";
    QString Desc;
    QString Text;
    void Set(const QByteArray& language, const QString& desc, const QString& text);
    QString DisplayText() const override;

protected:
    bool ParseContent(const QByteArray& content) override;
    QByteArray BuildBody(int version) const override;
    void AppendBuiltBody(QByteArray& out, int version) const override;
    void ChooseEncoding(int version) override;
};

// APIC: encoding, MIME type (Latin-1, terminated), picture type, description
// (terminated), picture data.
class TAPICTag : public TEncodingTag {
public:
    using TEncodingTag::TEncodingTag;
    TAPICTag() : TEncodingTag(QByteArrayLiteral("APIC")) {}

    // 0 when loaded, 1 when the file does not exist, 2 when the image kind is
    // not recognised (BMP, JPEG/JFIF/Exif, GIF, TIFF, PNG). Sets the MIME type.
    int LoadPicture(const QString& fileName);
    // The image kind of `data` ("image/jpeg" …), empty when not recognised.
    // `fileSize` is the size of the file the bytes start (for BMP).
    static QString RecogniseImage(const QByteArray& head, std::int64_t fileSize);

    // Setters mark the frame changed only when the value differs.
    void SetPictureType(int type);
    void SetDesc(const QString& desc);
    void SetMime(const QString& mime); // stored lower-cased
    void SetData(const QByteArray& data);

    int PictureType() const { return m_type; }
    QString PictureTypeName() const { return Id3v2PictureTypeName(m_type); }
    const QString& Desc() const { return m_desc; }
    const QString& Mime() const { return m_mime; }
    const QByteArray& Data() const { return m_data; }
    QString DisplayText() const override;

protected:
    bool ParseContent(const QByteArray& content) override;
    QByteArray BuildBody(int version) const override;
    void ChooseEncoding(int version) override;

private:
    int m_type = 3;
    QString m_desc;
    QString m_mime;
    QByteArray m_data;
};

// W*** frames except WXXX: the URL bytes.
class TWURLTag : public TTag {
public:
    using TTag::TTag;
    QString Url;
    QString DisplayText() const override { return Url; }

protected:
    bool ParseContent(const QByteArray& content) override;
    QByteArray BuildBody(int version) const override;
};

// PRIV: owner (Latin-1, terminated), data.
class TPRIVTag : public TTag {
public:
    using TTag::TTag;
    QString Owner;
    QByteArray Data;
    QString DisplayText() const override;

protected:
    bool ParseContent(const QByteArray& content) override;
    QByteArray BuildBody(int version) const override;
};

// Every other frame: the body bytes, kept as read.
class TUnknownTag : public TTag {
public:
    using TTag::TTag;
    QString DisplayText() const override;
};

// The frame object for `id` (4 characters; 3-character v2.2 ids map to the
// class of their layout), with its names set from the table.
std::unique_ptr<TTag> CreateId3v2Frame(const QByteArray& id);

// The ID3v2.3 id of an ID3v2.2 frame id (the standard's and iTunes' own
// three-letter frames), empty when the id has no equivalent.
QByteArray Id3v2FrameIdFromV22(const QByteArray& id);
// The MIME type of an ID3v2.2 picture's three-letter image format ("JPG"
// gives "image/jpeg", "PNG" "image/png", "-->" stays a link).
QString Id3v2MimeOfImageFormat(const QByteArray& format);
// The frame a frame read from an ID3v2.2 tag becomes in a v2.3 or v2.4 tag:
// the equivalent id, the body converted where the layouts differ (PIC gets
// a MIME type, LNK a four-letter id), rebuilt from its content when written.
// Null for a frame without an equivalent (the encrypted meta frame CRM, ids
// no version defines) and for a body that cannot be parsed.
std::unique_ptr<TTag> ConvertV22Frame(const TTag& frame);

} // namespace kv::tags
