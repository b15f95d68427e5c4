// The text rules every tag reader applies to what it finds in a file, on
// arbitrary bytes: track and disc numbers, gains, numbers and flags, the
// album key, the 8-bit code page, the iTunes normalisation comment and the
// entities of text from the web.
// Links: kv_tags_base kv_tags_mp4 kv_app
#include "app/TextCodec.h"
#include "app/Utilities.h"
#include "tags/core/TagText.h"
#include "tags/formats/mp4/Mp4File.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = kv::decodeUtf8OrCp1252(bytes);
    if (kv::isValidUtf8(bytes) && text != QString::fromUtf8(bytes))
        std::abort();
    (void)kv::toCp1252(kv::fromCp1252(bytes));

    using namespace kv::tags;
    if (NormaliseNumber(text).size() > 2)
        std::abort();
    (void)NormaliseTotal(text);
    const std::int32_t gain = ParseGain(text);
    if (gain != 9999 && ParseGain(FormatGain(gain)) != gain)
        std::abort();
    (void)TextToInt(text, -1);
    (void)TextToBool(text);
    if (MakeAlbumIndex(text, text, text).size() != 8)
        std::abort();
    (void)RepairAccents(text);
    const QString trimmed = TrimRight(text);
    if (!text.startsWith(trimmed))
        std::abort();
    if (!bytes.startsWith(TrimRight8(bytes)))
        std::abort();

    std::int32_t trackGain = 0, albumGain = 0;
    QString trackPeak, albumPeak;
    (void)TMP4file::ParseITunNORM(text, trackGain, albumGain, trackPeak, albumPeak);
    (void)kv::DecodeEntities(text);
    return 0;
}
