#pragma once

#include <string>

namespace kv::playback {

// FFmpeg and SDL are opened when the program first needs sound, not when it
// starts: the decoding libraries alone pull in well over a hundred shared
// objects, and commands that only read tags or the library should not pay
// for them. Where the build links them directly these always succeed.
//
// Each returns false with a readable reason when the library cannot be
// opened; callers treat that like a library that failed to initialise.
bool LoadDecodingLibraries(std::string* error = nullptr);
bool LoadSoundOutputLibrary(std::string* error = nullptr);

// True once the decoding libraries are mapped into the process.
bool DecodingLibrariesLoaded();

} // namespace kv::playback
