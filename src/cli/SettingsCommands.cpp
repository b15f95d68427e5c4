/*
 * Implements the version and settings verbs of the command line. runVersion prints the program
 * name, the short and full version and the data folder as one JSON object. runSettings reads or
 * writes one setting of ctx.settings, addressed by section and key. It prints the stored value,
 * typed by typedValue from the key's registered type.
 */
#include "app/Settings.h"
#include "app/Version.h"
#include "cli/Commands.h"

#include <QJsonObject>

namespace kv::cli {

int runVersion(CliContext& ctx, QStringList args) {
    if (!args.isEmpty())
        throw UsageError{QStringLiteral("version takes no arguments")};
    ctx.printJson(QJsonObject{{QStringLiteral("name"), QStringLiteral("Korvalune")},
                              {QStringLiteral("version"), versionShort()},
                              {QStringLiteral("fullVersion"), versionFull()},
                              {QStringLiteral("dataFolder"), ctx.dataFolder}});
    return 0;
}

namespace {

// The value as JSON by the key's type: integers as numbers, booleans as
// true/false, everything else as text.
QJsonValue typedValue(const QString& section, const QString& key, const QString& text) {
    // Keys without a SettingKeyInfo fall back to text. For an Int key, "42" gives 42. For a Bool
    // key, only exactly "1" gives true, so "true" gives false.
    const SettingKeyInfo* info = findSettingKey(section, key);
    if (info && info->type == SettingKeyInfo::Type::Int)
        return text.toInt();
    if (info && info->type == SettingKeyInfo::Type::Bool)
        return text == u"1";
    return text;
}

} // namespace

int runSettings(CliContext& ctx, QStringList args) {
    if (args.isEmpty())
        throw UsageError{QStringLiteral("settings needs get or set")};
    const QString verb = args.takeFirst();
    if (verb == u"get") {
        if (args.size() != 2)
            throw UsageError{QStringLiteral("settings get takes SECTION and KEY")};
        QString value;
        // valueText returns false for an unknown section or key, and the command then exits with
        // 1.
        if (!ctx.settings->valueText(args[0], args[1], value)) {
            ctx.message(QStringLiteral("no such setting: [%1] %2").arg(args[0], args[1]));
            return 1;
        }
        ctx.printJson(typedValue(args[0], args[1], value));
        return 0;
    }
    if (verb == u"set") {
        if (args.size() != 3)
            throw UsageError{QStringLiteral("settings set takes SECTION, KEY and VALUE")};
        // When setValueText refuses the value, nothing is flushed and the settings are left as
        // they were.
        if (!ctx.settings->setValueText(args[0], args[1], args[2])) {
            ctx.message(QStringLiteral("value does not fit the setting [%1] %2: %3").arg(args[0], args[1], args[2]));
            return 1;
        }
        // The value is read back after the flush and printed, so the output shows the stored form
        // rather than args[2].
        ctx.settings->flush();
        QString value;
        ctx.settings->valueText(args[0], args[1], value);
        ctx.printJson(typedValue(args[0], args[1], value));
        return 0;
    }
    throw UsageError{QStringLiteral("unknown settings verb: ") + verb};
}

} // namespace kv::cli
