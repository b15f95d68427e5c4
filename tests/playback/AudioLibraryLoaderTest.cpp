// FFmpeg and SDL are mapped into the process only when sound is first
// needed; until then a tag or library command pays nothing for them. This
// program runs alone so that no other test has opened them before.
#include "PlaybackTestSupport.h"

#include "playback/AudioLibrary.h"
#include "playback/AudioLibraryLoader.h"
#include "playback/decode/AudioFileReader.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kv::playback;

namespace {

bool mapped(const char* libraryName) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(libraryName);
}

} // namespace

TEST(AudioLibraryLoader, LibrariesAreOpenedOnFirstUseOnly) {
    ASSERT_FALSE(mapped("libavformat.so")) << "FFmpeg was loaded at start-up";
    ASSERT_FALSE(mapped("libSDL2")) << "SDL was loaded at start-up";
    EXPECT_FALSE(DecodingLibrariesLoaded());

    StartAudioLibrary();
    ASSERT_TRUE(AudioLibraryReady());
    EXPECT_TRUE(DecodingLibrariesLoaded());
    EXPECT_TRUE(mapped("libavformat.so"));
    EXPECT_FALSE(mapped("libSDL2"));

    // Decoding goes through the opened library.
    SetPreferedDriverValue(1);
    TcbAudioFileReader reader(kvtest::audioFixture("tone.mp3"), 16, 1);
    EXPECT_EQ(reader.kind(), TcbAudioFileReader::KindLibrary);
    EXPECT_GT(reader.length(), 0);

    std::string error;
    EXPECT_TRUE(LoadSoundOutputLibrary(&error)) << error;
    EXPECT_TRUE(mapped("libSDL2"));
}
