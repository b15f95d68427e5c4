#include "cli/Cli.h"
#include "cli/Commands.h"

namespace kv::cli {

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {QStringLiteral("version"), QStringLiteral("version"), runVersion},
        {QStringLiteral("settings"),
         QStringLiteral("settings get SECTION KEY\nsettings set SECTION KEY VALUE"), runSettings},
    };
    return list;
}

} // namespace kv::cli
