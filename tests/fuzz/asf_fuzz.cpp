// Fuzz target: the ASF header scan (our own) and the WMA attributes read
// through TagLib's ASF classes from memory, and our own header reader
// that takes the attributes of headers TagLib refuses.
// Links: kv_tags_taglib
#include "tags/formats/asf/AsfHeaderReader.h"
#include "tags/formats/asf/WMAfile.h"
#include "tags/taglib/TagLibBackends.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The TagLib back ends linked in, not loaded as a module.
    static const bool installed = (kv::tags::InstallTagLibBackends(), true);
    (void)installed;
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const kv::tags::TAsfHeaderScan scan = kv::tags::TWMAfile::ScanHeader(file);
    if (scan.Channels < 0 || scan.Channels > 0xFFFF || scan.SampleRate < 0 || (!scan.Valid && scan.Objects != 0))
        __builtin_trap();
    kv::tags::TWMAfile wma;
    wma.ReadFromBytes(file);
    kv::tags::AsfHeaderReader header;
    if (header.OpenBytes(file)) {
        kv::tags::AsfAttribute a;
        for (int i = 0; i < header.Count(); ++i)
            if (!header.Get(i, a) || a.Data.size() > static_cast<qsizetype>(size) ||
                a.Text.size() > static_cast<qsizetype>(size))
                __builtin_trap();
    }
    return 0;
}
