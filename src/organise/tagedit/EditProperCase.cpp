#include "organise/tagedit/EditProperCase.h"

namespace kv::tagedit {

// Every word starts with a capital and goes on in small letters; a word
// starts after a blank and after an opening bracket, a hyphen, a slash, a
// dot or a quote.
QString EditProperCase(const QString& text) {
    QString out = text.toLower();
    bool start = true;
    for (QChar& c : out) {
        if (c.isLetter()) {
            if (start)
                c = c.toUpper();
            start = false;
        } else if (c.isDigit()) {
            start = false;
        } else {
            start = c.isSpace() || c == u'(' || c == u'[' || c == u'{' || c == u'-' || c == u'/' || c == u'.' ||
                    c == u'"' || c == u'_';
        }
    }
    return out;
}

} // namespace kv::tagedit
