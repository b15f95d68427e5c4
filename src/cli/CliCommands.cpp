#include "cli/Cli.h"
#include "cli/Commands.h"

namespace kv::cli {

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {QStringLiteral("version"), QStringLiteral("version"), runVersion},
        {QStringLiteral("settings"),
         QStringLiteral("settings get SECTION KEY\nsettings set SECTION KEY VALUE"), runSettings},
        {QStringLiteral("tags"),
         QStringLiteral("tags read FILE...\ntags write FILE... --set Field=Value ... [--tag-versions STR] "
                        "[--id3v2-version 3|4] [--remove-pictures] [--remove-lyrics] [--clean] [--rewrite]\n"
                        "tags dump FILE"),
         runTags},
    };
    return list;
}

} // namespace kv::cli
