#pragma once

#include <stdexcept>

namespace kv::playback {

// The audio library (FFmpeg) as the decoding module sees it: started once
// at program start, "ready" when it initialised; stopped at the end.
void StartAudioLibrary();
void StopAudioLibrary();
bool AudioLibraryReady();

// The decoder choice every new reader copies (the mixer's PreferedDriver):
// 1 decode through the audio library when it is ready, 2 our own WAV reader.
int PreferedDriver();
void SetPreferedDriverValue(int value);

// Raised by decoding and output failures with the message "Codec!"; the
// program's central handler turns it into the codec advice.
class ECodecError : public std::runtime_error {
public:
    ECodecError() : std::runtime_error("Codec!") {}
};

// Every checked output or decoder result: non-zero raises "Codec!".
void CheckResult(long result);

} // namespace kv::playback
