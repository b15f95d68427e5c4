/*
 * Reads the ID3v2 tag at the start of a file into a list of frame objects and writes it back.
 * ParseId3v2Header checks the 10-byte header and sizes the region. ParseId3v2Frames walks the
 * frames in that region, and ConvertV22Frames moves v2.2 frames to later ids; TID3v2Class::Load
 * chains these three. Callers edit the list through Frame, AddFrame and the DeleteFrame family,
 * which only set Changed or Deleted on frames. SaveTag builds the new region with BuildRegion,
 * then either overwrites the old region in place or rewrites the whole file, and finally loads the
 * file again so m_header and m_frames match the disk.
 */
#include "tags/formats/id3v2/Id3v2Class.h"

#include "platform/FileSystem.h"

#include "app/AppContext.h"
#include "tags/core/FileEdit.h"
#include "tags/core/FileRewrite.h"
#include "platform/AtomicReplace.h"
#include "tags/formats/id3v2/Id3v2Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace kv::tags {

using namespace id3v2;

namespace {

// Frame ids are accepted only when made of capital letters and digits, four characters for
// v2.3/v2.4 and three for v2.2; a lowercase letter or a NUL ends the frame walk.
bool isIdChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Checks `len` bytes at `pos` and fails rather than reading past the end, so callers can test an
// id at any offset, even one computed from a bogus size.
bool validId(const QByteArray& b, qsizetype pos, int len) {
    if (pos < 0 || pos + len > b.size())
        return false;
    for (int i = 0; i < len; ++i)
        if (!isIdChar(b[pos + i]))
            return false;
    return true;
}

// Whether a frame may end at `next` in `body`: the end of the tag, padding,
// or the start of another frame.
bool plausibleNext(const QByteArray& body, qint64 next) {
    // Ending exactly at the body's end is accepted; ending past it means the frame would not fit.
    if (next == body.size())
        return true;
    if (next > body.size())
        return false;
    if (body[next] == '\0') {
        // Padding runs to the end of the tag.
        for (qint64 i = next; i < body.size(); ++i)
            if (body[i] != '\0')
                return false;
        return true;
    }
    return validId(body, next, 4);
}

// Writes `head` followed by the file's bytes from `copyFrom` to its end into
// a temporary file in the same folder, flushed to disk and renamed over the
// original (FileRewrite). On any failure the temporary file is removed and
// the original is left as it was.
void rewriteFileAtomically(const QString& fileName, const QByteArray& head, qint64 copyFrom) {
    {
        // `copyFrom` is the end of the tag region we read: the file must still
        // start with that region.
        QFile src;
        if (!isWritableFile(fileName) || !platform::openFile(src, fileName, QIODevice::ReadOnly))
            throw EID3LibSaveException(QStringLiteral("Can not write to file %1!").arg(fileName));
        const qint64 srcSize = src.size();
        // With copyFrom 0 there was no tag, so only the size bound is checked. Otherwise the
        // header at the start must still give a region of exactly copyFrom bytes, or the copy
        // would start inside a different tag or inside the audio.
        if (copyFrom > srcSize || (copyFrom > 0 && ParseId3v2Header(src.read(10), srcSize).Size != copyFrom))
            throw EID3LibSaveException(QStringLiteral("Can not write to file %1!").arg(fileName));
    }
    FileRewrite rw(fileName);
    if (!rw.open())
        throw EID3LibSaveException(QStringLiteral("Could not create temporary file %1!").arg(fileName));
    if (!rw.write(head))
        throw EID3LibSaveException(QStringLiteral("Can not write to temporary file %1!").arg(fileName));
    // Copies from the end of the old region to the end of the file (-1), after `head`;
    // host().PumpMessages() is passed to the copy as its callback.
    if (!rw.copyFromOriginal(copyFrom, -1, [] { host().PumpMessages(); }))
        throw EID3LibSaveException(QStringLiteral("Can not write to temporary file %1!").arg(fileName));
    if (!rw.commit())
        throw EID3LibSaveException(QStringLiteral("Can not write to file %1!").arg(fileName));
}

} // namespace

// ---- header ----

Id3v2Header ParseId3v2Header(const QByteArray& b, std::int64_t fileSize) {
    // A default header means no tag: Present, Damaged and Oversized are all false and Size is 0.
    Id3v2Header h;
    if (b.size() < 10 || !b.startsWith("ID3"))
        return h;
    const auto u = [&](int i) { return std::uint8_t(b[i]); };
    // A version or revision byte of 0xFF, or a size byte with its top bit set, cannot be a valid
    // header, so the tag is marked damaged rather than absent.
    if (u(3) == 0xFF || u(4) == 0xFF || (u(6) | u(7) | u(8) | u(9)) & 0x80) {
        h.Damaged = true;
        return h;
    }
    h.Version = u(3);
    h.Revision = u(4);
    h.Flags = u(5);
    // The size field is syncsafe (seven bits per byte) and excludes the 10-byte header. Bytes 00
    // 00 02 01 give 2*128+1 = 257, so the region is 267 bytes.
    std::int64_t size = std::int64_t(syncsafe(u(6), u(7), u(8), u(9))) + 10;
    // A v2.4 footer (flag 0x10) adds another 10 bytes after the frames.
    if (h.Version >= 4 && (h.Flags & 0x10))
        size += 10;
    // A region longer than the file cannot be read whole, so it is reported damaged with Size left
    // at 0.
    if (size > fileSize) {
        h.Damaged = true;
        return h;
    }
    h.Size = size;
    // Size is kept for an oversized tag so its extent is known, but Present stays false and
    // BuildRegion refuses to replace it.
    if (size > kId3v2MaxTagSize) {
        h.Oversized = true;
        return h;
    }
    h.Present = true;
    return h;
}

// A file that cannot be opened gives the default header, the same as a file without a tag.
Id3v2Header ReadId3v2Header(const QString& fileName) {
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return {};
    return ParseId3v2Header(f.read(10), f.size());
}

Id3v2FrameList ParseId3v2Frames(const QByteArray& region, const Id3v2Header& header) {
    Id3v2FrameList frames;
    frames.reserve(16);
    // Absent tags, unknown versions and regions too short for their own header all yield an empty
    // list.
    if (!header.Present || header.Version < 2 || header.Version > 4 || region.size() < 10)
        return frames;
    const std::uint8_t b6 = std::uint8_t(region[6]), b7 = std::uint8_t(region[7]), b8 = std::uint8_t(region[8]),
                       b9 = std::uint8_t(region[9]);
    // The size field is read again from the region. The body is clamped to the bytes actually
    // there and never includes a v2.4 footer.
    const qint64 sizeField = syncsafe(b6, b7, b8, b9);
    // A view of the frames' bytes (`region` outlives the parse; every frame
    // takes a copy of its own bytes below).
    QByteArray body = QByteArray::fromRawData(region.constData() + 10,
                                              static_cast<qsizetype>(std::min<qint64>(sizeField, region.size() - 10)));
    const int version = header.Version;
    // Tag-level unsynchronisation (flag 0x80) is undone on the whole body for v2.2 and v2.3; for
    // v2.4 it is undone frame by frame below.
    if (version <= 3 && (header.Flags & 0x80))
        body = removeUnsync(body);
    qint64 pos = 0;
    if (version == 2 && (header.Flags & 0x40))
        return frames; // v2.2 compression: no scheme was ever defined
    // The extended header is skipped. Its v2.3 size is a plain number that excludes its own 4
    // bytes (hence the +4); its v2.4 size is syncsafe and includes them. An extended header
    // shorter than 4 bytes or longer than the body ends the parse with no frames.
    if (version >= 3 && (header.Flags & 0x40)) {
        if (body.size() < 4)
            return frames;
        const char* p = body.constData();
        qint64 ext = version == 3 ? qint64(bigEndian32(p)) + 4
                                  : qint64(syncsafe(std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2]),
                                                    std::uint8_t(p[3])));
        if (ext < 4 || ext > body.size())
            return frames;
        pos = ext;
    }
    const qint64 n = body.size();
    if (version == 2) {
        // v2.2 frames have a 6-byte header: a 3-character id and a 24-bit big-endian size. A zero
        // size, or a size running past the body, stops the walk.
        while (pos + 6 <= n) {
            if (!validId(body, pos, 3))
                break;
            const char* p = body.constData() + pos;
            const qint64 size = (qint64(std::uint8_t(p[3])) << 16) | (qint64(std::uint8_t(p[4])) << 8) |
                                qint64(std::uint8_t(p[5]));
            if (size == 0 || size > n - pos - 6)
                break;
            auto frame = CreateId3v2Frame(Id3v2FrameId(body.constData() + pos, 3));
            // With version 2 and zero flags, ReadBody parses the content directly and looks for no
            // format extras.
            frame->ReadHeader(2, 0, 0);
            frame->ReadBody(body.mid(pos + 6, size));
            frames.push_back(std::move(frame));
            pos += 6 + size;
        }
        return frames;
    }
    // v2.3 and v2.4 frames have a 10-byte header: the id, a 4-byte size and two flag bytes.
    while (pos + 10 <= n) {
        if (!validId(body, pos, 4))
            break;
        const char* p = body.constData() + pos;
        qint64 size = bigEndian32(p + 4);
        if (version == 4) {
            // The size can be syncsafe only when no size byte has its top bit set; otherwise the
            // plain reading stands. Example: bytes 00 00 01 00 read as 128 syncsafe but 256 plain.
            // 256 is taken only when a frame, padding or the end follows 256 bytes on and not 128
            // bytes on.
            const bool syncsafeBytes = !((std::uint8_t(p[4]) | std::uint8_t(p[5]) | std::uint8_t(p[6]) |
                                          std::uint8_t(p[7])) & 0x80);
            if (syncsafeBytes) {
                const qint64 ss =
                    syncsafe(std::uint8_t(p[4]), std::uint8_t(p[5]), std::uint8_t(p[6]), std::uint8_t(p[7]));
                // Some writers store v2.4 frame sizes as plain numbers: take the
                // plain reading only when the syncsafe one leads nowhere.
                const bool plain =
                    ss != size && !plausibleNext(body, pos + 10 + ss) && plausibleNext(body, pos + 10 + size);
                if (!plain)
                    size = ss;
            }
        }
        // A frame running past the body ends the walk; the frames already read are kept.
        if (size > n - pos - 10)
            break;
        const std::uint8_t f0 = std::uint8_t(p[8]);
        std::uint8_t f1 = std::uint8_t(p[9]);
        if (size == 0) { // an empty frame is not valid: drop it
            pos += 10;
            continue;
        }
        QByteArray raw = body.mid(pos + 10, size);
        // Frame-level unsynchronisation is undone here, triggered by frame flag 0x02 or by the
        // tag-wide flag 0x80 in v2.4. The frame flag is then cleared so the frame is treated as
        // holding plain bytes from then on.
        if (version == 4 && ((f1 & 0x02) || (header.Flags & 0x80))) {
            raw = removeUnsync(raw);
            f1 = std::uint8_t(f1 & ~0x02);
        }
        auto frame = CreateId3v2Frame(Id3v2FrameId(body.constData() + pos, 4));
        frame->ReadHeader(version, f0, f1);
        frame->ReadBody(raw);
        frames.push_back(std::move(frame));
        pos += 10 + size;
    }
    return frames;
}

// Takes the list by value and moves each kept frame out of it. Frames whose v2.2 id has no
// mapping, or whose body does not convert, are left out, so indexes can shift.
Id3v2FrameList ConvertV22Frames(Id3v2FrameList frames) {
    Id3v2FrameList out;
    out.reserve(frames.size());
    for (auto& f : frames) {
        if (f->ID.size() != 3) { // already a frame of a later version
            out.push_back(std::move(f));
            continue;
        }
        // ConvertV22Frame builds a new frame from the old one's bytes; the old frame is destroyed
        // along with `frames`.
        if (auto converted = ConvertV22Frame(*f))
            out.push_back(std::move(converted));
    }
    return out;
}

// ---- TID3v2Class ----

TID3v2Class::TID3v2Class(const QString& fileName) { Load(fileName); }

TID3v2Class::~TID3v2Class() = default;

// Resets all state first, so a failed or partial load never leaves frames of a previous file
// behind. Returns false only when the file cannot be opened; a missing, damaged or oversized tag
// still returns true with an empty frame list.
bool TID3v2Class::Load(const QString& fileName) {
    m_fileName = fileName;
    m_header = {};
    m_frames.clear();
    m_fileSize = 0;
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    m_fileSize = f.size();
    m_header = ParseId3v2Header(f.read(10), m_fileSize);
    if (!m_header.Present)
        return true;
    if (m_header.Version < 2 || m_header.Version > 4)
        return true; // unknown versions: replaced as a whole
    // The whole region, header included, is read from offset 0, because ParseId3v2Frames takes its
    // size field and offsets from the first 10 bytes.
    if (!f.seek(0))
        return true;
    const QByteArray region = f.read(m_header.Size);
    // A short read means the file changed or ended early. The tag is marked damaged so a later
    // save throws instead of writing over it.
    if (region.size() != m_header.Size) {
        m_header.Present = false;
        m_header.Damaged = true;
        return true;
    }
    m_frames = ParseId3v2Frames(region, m_header);
    // v2.2 frames are held under later ids so that saving can write them in version 3 or 4.
    if (m_header.Version == 2)
        m_frames = ConvertV22Frames(std::move(m_frames));
    return true;
}

void TID3v2Class::Load(const ReadAt& readAt, std::int64_t fileSize, const QString& fileName,
                       Id3v2FrameList* parsed) {
    m_fileName = fileName;
    m_header = {};
    m_frames.clear();
    m_fileSize = fileSize;
    m_header = ParseId3v2Header(readAt(0, 10), m_fileSize);
    if (!m_header.Present || m_header.Version < 2 || m_header.Version > 4)
        return; // unknown versions: replaced as a whole
    // Frames handed over by the caller are moved in and the caller's list is cleared, skipping the
    // read and parse; they must match the region now in the file.
    if (parsed && !parsed->empty()) {
        m_frames = std::move(*parsed);
        parsed->clear();
        return;
    }
    const QByteArray region = readAt(0, m_header.Size);
    if (region.size() != m_header.Size) {
        m_header.Present = false;
        m_header.Damaged = true;
        return;
    }
    m_frames = ParseId3v2Frames(region, m_header);
    if (m_header.Version == 2)
        m_frames = ConvertV22Frames(std::move(m_frames));
}

TTag* TID3v2Class::Frame(int index) const {
    if (index < 0 || index >= FrameCount())
        return nullptr;
    return m_frames[static_cast<std::size_t>(index)].get();
}

// A negative `from` starts at 0. Deleted frames are never found, so callers iterating with from =
// index + 1 see only live frames.
int TID3v2Class::FindFrame(const QByteArray& id, int from) const {
    for (int i = std::max(0, from); i < FrameCount(); ++i)
        if (!m_frames[std::size_t(i)]->Deleted && m_frames[std::size_t(i)]->ID == id)
            return i;
    return -1;
}

// Marking the new frame Changed makes it be written from its fields rather than from stored bytes.
// Its index is always the last one, since frames are only appended.
int TID3v2Class::AddFrame(std::unique_ptr<TTag> frame) {
    frame->Changed = true;
    m_frames.push_back(std::move(frame));
    return FrameCount() - 1;
}

// Out-of-range indexes are ignored. The frame stays in the list, so later indexes do not move,
// until the reload after a save.
void TID3v2Class::DeleteFrame(int index) {
    if (TTag* f = Frame(index))
        f->Deleted = true;
}

// Compares ids byte for byte, so a three-character v2.2 id never matches a four-character one.
void TID3v2Class::DeleteFrames(const QByteArray& id) {
    for (auto& f : m_frames)
        if (f->ID == id)
            f->Deleted = true;
}

void TID3v2Class::DeleteFrames(const char* id) {
    for (auto& f : m_frames)
        if (IsFrameId(f->ID, id))
            f->Deleted = true;
}

// Each 4-byte id is packed into a 32-bit number, first byte most significant, so one integer
// compare replaces a string compare. Ids that are not exactly 4 characters long are ignored, and
// frames already deleted or with 3-character ids are skipped.
void TID3v2Class::DeleteFrames(std::initializer_list<const char*> ids) {
    const auto key = [](const char* p) {
        return std::uint32_t(std::uint8_t(p[0])) << 24 | std::uint32_t(std::uint8_t(p[1])) << 16 |
               std::uint32_t(std::uint8_t(p[2])) << 8 | std::uint32_t(std::uint8_t(p[3]));
    };
    std::vector<std::uint32_t> keys;
    keys.reserve(ids.size());
    for (const char* id : ids)
        if (std::strlen(id) == 4)
            keys.push_back(key(id));
    for (auto& f : m_frames) {
        if (f->Deleted || f->ID.size() != 4)
            continue;
        const std::uint32_t k = key(f->ID.constData());
        if (std::find(keys.begin(), keys.end(), k) != keys.end())
            f->Deleted = true;
    }
}

namespace {
// Builds the 10-byte tag header: "ID3", the major version, revision 0, flags 0 (no
// unsynchronisation, extended header or footer), then the size as syncsafe. A size of 8192 is
// written as 00 00 40 00.
QByteArray tagHeader(int version, std::int64_t size) {
    QByteArray h("ID3");
    h.append(char(version)).append('\0').append('\0');
    appendSyncsafe(h, std::uint32_t(size));
    return h;
}
} // namespace

// Throws before anything is written when the loaded header was damaged or oversized, so such a tag
// is never replaced. The result is the full new region: header, frames, then NUL padding.
QByteArray TID3v2Class::BuildRegion(bool& inPlace) {
    if (m_header.Damaged)
        throw EID3LibException(QStringLiteral("The ID3v2 tag of %1 is damaged!").arg(m_fileName));
    if (m_header.Oversized)
        throw EID3LibException(QStringLiteral("The ID3v2 tag of %1 is too large!").arg(m_fileName));
    const int version = m_version;
    // The header's place, then every frame built straight into the tag.
    QByteArray tag;
    // Reserves room for the old region or at least one padding block, since the result is usually
    // padded to that size.
    tag.reserve(static_cast<qsizetype>(std::max<std::int64_t>(m_header.Present ? m_header.Size : 0, 4096 + 10)));
    // The first 10 bytes are a placeholder; the header is copied in once the padded size is known.
    tag.resize(10);
    // With removal set, no frame is written, total becomes 0 and an empty region is returned,
    // which makes the rewrite drop the tag.
    if (!m_remove) {
        for (auto& f : m_frames) {
            if (f->Deleted)
                continue;
            // Frames that came from a v2.2 tag under the id v2.4 gives them.
            if (version == 4 && f->SourceVersion == 2) {
                // Renaming changes the frame's own ID, so the frame stays renamed in memory after
                // the save.
                if (IsFrameId(f->ID, "TORY"))
                    f->ID = QByteArrayLiteral("TDOR");
                else if (IsFrameId(f->ID, "IPLS"))
                    f->ID = QByteArrayLiteral("TIPL");
            }
            // PrepareFor may re-encode a frame and mark it Changed (for v2.3, text in encodings
            // v2.3 lacks), so it must run before AppendTo.
            f->PrepareFor(version);
            f->AppendTo(tag, version);
        }
    }
    const std::int64_t total = tag.size() - 10;
    const bool hadTag = m_header.Present;
    if (total >= kId3v2MaxTagSize)
        throw EID3LibException(QStringLiteral("The ID3v2 tag of %1 is too large!").arg(m_fileName));
    const std::int64_t region = hadTag ? m_header.Size : 0;
    const std::int64_t oldSize = hadTag ? region - 10 : 0;
    // Realign forces a rewrite whenever the old tag body is not a multiple of 4096 bytes.
    const bool realign = m_realign && oldSize % 4096 != 0;
    // Writing in place needs an existing tag whose body can hold the new frames with at most 4096
    // bytes left over. Example: with an old body of 8192, new frames of 5000 leave 3192 spare and
    // are written in place; new frames of 3000 leave 5192 spare and are rewritten.
    inPlace = hadTag && total > 0 && oldSize >= total && oldSize - total <= 4096 && !m_remove && !realign;
    // Otherwise the body is padded up past the next multiple of 4096: 3000 becomes 4096, 5000
    // becomes 8192, and exactly 4096 becomes 8192, so a rewritten tag always has some padding.
    const std::int64_t size = inPlace ? oldSize : (total == 0 ? 0 : (total / 4096 + 1) * 4096);
    if (size == 0)
        return {};
    const QByteArray header = tagHeader(version, size);
    std::memcpy(tag.data(), header.constData(), 10);
    // Grows the region to the chosen size and fills the rest with NUL, which the frame walk reads
    // as the end of the frames.
    tag.resize(static_cast<qsizetype>(10 + size), '\0');
    return tag;
}

// Returns true on every path; failures are thrown.
bool TID3v2Class::SaveTag() {
    bool inPlace = false;
    const QByteArray tag = BuildRegion(inPlace);
    if (!m_header.Present && tag.isEmpty())
        return true; // nothing to write, nothing to remove
    if (inPlace) {
        SaveInPlace(tag, m_header.Size);
        m_savedInPlace = true;
    } else {
        SaveByRewrite(tag);
        m_savedInPlace = false;
    }
    // Reloading drops deleted frames and clears Changed. It also updates m_header, so the next
    // save checks the file against the region just written.
    Load(m_fileName);
    return true;
}

bool TID3v2Class::SaveTag(TagFileEdit& file) {
    bool inPlace = false;
    const QByteArray tag = BuildRegion(inPlace);
    if (!m_header.Present && tag.isEmpty())
        return true;
    // The old region, or nothing when there was no tag, is staged to be replaced by the new one.
    // The frames are not reloaded, so their Changed and Deleted flags stay set.
    if (!file.replaceHead(m_header.Present ? m_header.Size : 0, tag))
        throw EID3LibSaveException(QStringLiteral("Can not write to file %1!").arg(m_fileName));
    m_savedInPlace = inPlace;
    return true;
}


// A different region size means the file changed since Load and `tag` would no longer cover the
// old region exactly. writeInPlace gets a single patch at offset 0.
void TID3v2Class::SaveInPlace(const QByteArray& tag, std::int64_t regionSize) {
    QFile f;
    if (!isWritableFile(m_fileName) || !platform::openFile(f, m_fileName, QIODevice::ReadWrite))
        throw EID3LibSaveException(QStringLiteral("Can not write to file %1!").arg(m_fileName));
    // Make sure the file still starts with the tag we read.
    if (ParseId3v2Header(f.read(10), f.size()).Size != regionSize || !f.seek(0))
        throw EID3LibSaveException(QStringLiteral("Can not write to file %1!").arg(m_fileName));
    // The tag keeps its size: only its own bytes change and the audio is
    // never touched. Through the edit journal, so a kill in the middle
    // leaves the old tag.
    if (!platform::writeInPlace(f.handle(), m_fileName, {{0, tag}}, -1))
        throw EID3LibSaveException(QStringLiteral("Can not write to file %1!").arg(m_fileName));
}

void TID3v2Class::SaveByRewrite(const QByteArray& head) {
    // The audio is copied from the end of the old region. With no old tag the copy starts at byte
    // 0, so the new region is simply prepended.
    const std::int64_t oldRegion = m_header.Present ? m_header.Size : 0;
    rewriteFileAtomically(m_fileName, head, oldRegion);
}

} // namespace kv::tags
