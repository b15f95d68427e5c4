/*
 * Maps the sixteen tag-version check boxes to character positions in the tag-versions string and
 * converts between that string and an array of flags. Decoding, encoding and tagVersionPosition
 * all index kPositions by box number, so box i in the flags, in tagVersionBoxNames and in the
 * position lookup refer to the same character.
 */
#include "ui/options/TagVersions.h"

namespace kv::ui {

namespace {
// Positions 4 and 9 are the group separators.
constexpr std::array<int, kTagVersionBoxes> kPositions = {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17};
} // namespace

const QStringList& tagVersionBoxNames() {
    static const QStringList names = {
        QStringLiteral("APE_APETag"), QStringLiteral("APE_ID3v2"), QStringLiteral("APE_ID3v1"), QStringLiteral("APE_Delete"),
        QStringLiteral("FLA_FLATag"), QStringLiteral("FLA_ID3v2"), QStringLiteral("FLA_ID3v1"), QStringLiteral("FLA_Delete"),
        QStringLiteral("OGG_OGGTag"), QStringLiteral("OGG_ID3v2"), QStringLiteral("OGG_ID3v1"), QStringLiteral("OGG_Delete"),
        QStringLiteral("MP3_ID3v2"),  QStringLiteral("MP3_ID3v1"), QStringLiteral("MP3_Delete"), QStringLiteral("MP3_APETag"),
    };
    return names;
}

int tagVersionPosition(int box) {
    // Boxes outside 0 … 15 give -1 instead of reading past kPositions; for example, box 4 gives 5
    // and box 16 gives -1.
    return (box >= 0 && box < kTagVersionBoxes) ? kPositions[static_cast<std::size_t>(box)] : -1;
}

TagVersionFlags decodeTagVersions(const QString& text) {
    TagVersionFlags flags{};
    for (int i = 0; i < kTagVersionBoxes; ++i) {
        const int pos = kPositions[static_cast<std::size_t>(i)];
        // A position past the end of a short string leaves its box off. Any character other than
        // '1' also counts as off.
        flags[static_cast<std::size_t>(i)] = pos < text.size() && text.at(pos) == u'1';
    }
    return flags;
}

QString encodeTagVersions(const TagVersionFlags& flags) {
    // Starting from the template keeps the template's character at every unticked position.
    // Positions 4 and 9 are never written.
    QString text = QString::fromLatin1(kTagVersionsTemplate);
    for (int i = 0; i < kTagVersionBoxes; ++i)
        if (flags[static_cast<std::size_t>(i)])
            text[kPositions[static_cast<std::size_t>(i)]] = u'1';
    return text;
}

} // namespace kv::ui
