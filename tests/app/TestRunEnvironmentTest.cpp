// The test runner hands every test the whole test environment: the
// offscreen screen, the silent sound driver and the fixtures folder arrive
// together or (run by hand) not at all.
#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

TEST(TestRunEnvironment, ScreenSoundAndFixturesArriveTogether) {
    const QByteArray fixtures = qgetenv("KV_FIXTURES");
    if (fixtures.isEmpty())
        GTEST_SKIP() << "run outside ctest";
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    EXPECT_EQ(qgetenv("SDL_AUDIODRIVER"), "dummy");
    EXPECT_TRUE(fixtures.endsWith("tests/fixtures")) << fixtures.constData();
}
