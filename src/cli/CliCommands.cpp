/*
 * Holds the table of every command: its name, its usage lines and the function that runs it.
 * runCli matches the first non-option argument against the names and passes the rest of the
 * arguments to run. usageText prints every usage line of every entry in table order. After a usage
 * error only the failing command's own lines are printed. The table is a function-local static,
 * built on the first call and returned by reference, so runCli can keep a pointer to an entry
 * while the command runs.
 */
#include "cli/Cli.h"
#include "cli/Commands.h"

namespace kv::cli {

const std::vector<Command>& commands() {
    // Each usage string may hold several lines separated by newlines; every line is printed on its
    // own, indented and, after a usage error, prefixed with the tool's name.
    static const std::vector<Command> list = {
        {QStringLiteral("version"), QStringLiteral("version"), runVersion},
        {QStringLiteral("settings"),
         QStringLiteral("settings get SECTION KEY\nsettings set SECTION KEY VALUE"), runSettings},
        {QStringLiteral("library"),
         QStringLiteral("library albums [--filter EXPR]\nlibrary songs [--filter EXPR]\nlibrary compact\n"
                        "library repair\nlibrary clear --yes\nlibrary scan FOLDER\n"
                        "library add FOLDER [--verify] [--no-art] [--log]\nlibrary reload FOLDER\n"
                        "library delete --filter EXPR [--with-files] --yes\nlibrary migrate --to ROOT [--from ROOT]\n"
                        "library dead-history --yes"),
         runLibrary},
        {QStringLiteral("tags"),
         QStringLiteral("tags read FILE...\ntags write FILE... --set Field=Value ... [--tag-versions STR] "
                        "[--id3v2-version 3|4] [--remove-pictures] [--remove-lyrics] [--clean] [--rewrite]\n"
                        "tags dump FILE"),
         runTags},
        {QStringLiteral("decode"), QStringLiteral("decode FILE --out OUT.wav [--bits 16|32] [--decoder 1|2]"), runDecode},
        {QStringLiteral("devices"), QStringLiteral("devices"), runDevices},
        {QStringLiteral("play"),
         QStringLiteral("play FILE... [--device NAME] [--seconds S] [--seek MS] [--interval N] [--eq e1,...,e10] "
                        "[--volume P] [--gain-mode 0|1|2]\n"
                        "play --filter EXPR [--mode default|single|random] [--seconds S] [--device NAME] [--volume P] "
                        "[--gain-mode 0|1|2]"),
         runPlay},
        {QStringLiteral("history"), QStringLiteral("history list\nhistory clear --yes\nhistory dead --yes"),
         runHistory},
        {QStringLiteral("replaygain"), QStringLiteral("replaygain FILE... [--album] [--write]"), runReplayGain},
        {QStringLiteral("playlist"),
         QStringLiteral("playlist list\nplaylist add FILE...\nplaylist add --filter EXPR\nplaylist clear --yes\n"
                        "playlist load FILE.m3u\nplaylist save FILE.m3u\nplaylist move N up|down\nplaylist delete N"),
         runPlaylist},
        {QStringLiteral("organise"),
         QStringLiteral("organise --base DIR [--template T] [--va-template T] [--prefer new|existing] [--dry-run] "
                        "[--yes] (FILE... | --filter EXPR | --all)"),
         runOrganise},
        {QStringLiteral("copy"), QStringLiteral("copy --to DIR [--yes] (FILE... | --filter EXPR | --all)"), runCopy},
        {QStringLiteral("template"),
         QStringLiteral("template organise --base DIR [--template T] (FILE... | --filter EXPR)\n"
                        "template display --template T (FILE... | --filter EXPR)"),
         runTemplate},
        {QStringLiteral("fromname"),
         QStringLiteral("fromname --template T [--various] [--dry-run] (FILE... | --filter EXPR)"), runFromNameCommand},
        {QStringLiteral("renumber"),
         QStringLiteral("renumber [--start N] [--no-track] [--title-template T] [--proper-case] [--dry-run] "
                        "(FILE... | --filter EXPR)"),
         runRenumberCommand},
        {QStringLiteral("edit"),
         QStringLiteral("edit (--filter EXPR | FILE...) --set Field=Value ... [--proper-case] [--no-comment] [--clean] "
                        "[--rewrite]"),
         runEdit},
    };
    return list;
}

} // namespace kv::cli
