#pragma once

#include <QString>

#include <array>

namespace kv {

class Settings;

// The running program's version: "1.00.00" for the user, "1.00.00.1" stored.
QString versionShort();
QString versionFull();

// A version text split at "." into four numbers; parts that are not numbers,
// and missing parts, count as 0.
std::array<long long, 4> versionParts(const QString& text);

// Whether `stored` is older than `current`: the first differing component,
// from the first to the fourth, decides; equal texts are not older.
bool isOlderVersion(const QString& stored, const QString& current);

// Whether a version text fetched from the update site is newer than the
// running one: only texts of exactly four parts with a non-negative first
// number count.
bool isNewerRemoteVersion(const QString& remote, const QString& current);

// The version step at start-up: notes whether the layout file is missing
// (first start), migrates the settings of older versions and stores the
// running version. Returns the first-start flag.
bool runVersionStep(Settings& settings, const QString& layoutFile);

} // namespace kv
