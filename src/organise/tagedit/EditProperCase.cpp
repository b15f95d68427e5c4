/*
 * Gives the tag editor the same proper-casing rule as the naming templates.
 */
#include "organise/tagedit/EditProperCase.h"

#include "organise/naming/NamingTemplate.h"

namespace kv::tagedit {

QString EditProperCase(const QString& text) {
    return organise::ProperCase(text);
}

} // namespace kv::tagedit
