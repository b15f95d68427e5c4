// File names to tags on arbitrary text: the first line is a file-name
// template, the second a file path; the name is parsed, checked, previewed
// and put into a record as the tag editor does.
// Links: kv_fromname
#include "organise/fromname/FileNameTemplate.h"
#include "tags/core/TagRecord.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split(u'\n');
    const kv::organise::FileNameTemplate templ(lines.value(0));
    if (templ.hasFields() != !templ.entries().empty())
        std::abort();
    for (const auto& e : templ.entries())
        if (e.field == kv::organise::NameField::Count || !templ.uses(e.field))
            std::abort();
    const QString path = lines.value(1);
    kv::organise::FileNameValues values = kv::organise::ParseFileName(templ, path);
    (void)kv::organise::PreviewFileName(templ, path);
    if (kv::organise::CheckFileNameValues(templ, values)) {
        kv::tags::TTAGRec rec;
        kv::organise::ApplyFileNameValues(templ, values, {lines.size() > 2, lines.value(2)}, rec);
    }
    return 0;
}
