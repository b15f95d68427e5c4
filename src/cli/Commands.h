/*
 * Declares one entry point per command. Each takes the shared context and its own copy of the
 * remaining arguments, and returns an int status. runLibraryMaintenance is the exception: it takes
 * the verb separately, returns its status through code, and returns false for a verb it does not
 * handle, which lets runLibrary raise the unknown-verb error.
 */
#pragma once

#include "cli/Cli.h"

namespace kv::cli {

int runVersion(CliContext& ctx, QStringList args);
int runSettings(CliContext& ctx, QStringList args);
int runLibrary(CliContext& ctx, QStringList args);
int runTags(CliContext& ctx, QStringList args);
int runDecode(CliContext& ctx, QStringList args);
int runDevices(CliContext& ctx, QStringList args);
int runPlay(CliContext& ctx, QStringList args);
int runReplayGain(CliContext& ctx, QStringList args);
int runPlaylist(CliContext& ctx, QStringList args);
int runOrganise(CliContext& ctx, QStringList args);
int runCopy(CliContext& ctx, QStringList args);
int runTemplate(CliContext& ctx, QStringList args);
int runFromNameCommand(CliContext& ctx, QStringList args);
int runRenumberCommand(CliContext& ctx, QStringList args);
int runEdit(CliContext& ctx, QStringList args);
// library delete / migrate / dead-history; false for another verb.
bool runLibraryMaintenance(CliContext& ctx, const QString& verb, const QStringList& args, int& code);
int runPlaySelection(CliContext& ctx, QStringList args);
int runHistory(CliContext& ctx, QStringList args);

} // namespace kv::cli
