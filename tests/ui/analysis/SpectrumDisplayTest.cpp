// The player's display: the menu and its settings, the switch between
// spectrum, waveform, meters and none on the refill thread, and the panel
// drawing a playing song (saved as a screenshot).
#include "support/TestSupport.h"

#include "app/Settings.h"
#include "playback/AudioLibrary.h"
#include "playback/analysis/TAnalysis.h"
#include "playback/mixer/TcbDSMixer.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/mixer/TcbUpdateChannelThread.h"
#include "ui/TMain1.h"
#include "ui/analysis/TSpectrumBox.h"
#include "ui/analysis/TSpectrumDisplay.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace kv::playback;
using kv::ui::TSpectrumBox;
using kv::ui::TSpectrumDisplay;

namespace {

// SDL's dummy driver plays in real time without a sound card.
void useDummyAudio() {
    // The dummy driver is set only when SDL_AUDIODRIVER is empty, so a driver chosen in the
    // environment wins. It has to run before StartAudioLibrary, which is why startChannel calls it
    // first.
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
}

// Builds a path under the fixtures' audio folder, so "tone.flac" becomes fixturesDir() +
// "audio/tone.flac".
QString fixture(const QString& name) { return kvtest::fixturesDir() + QStringLiteral("audio/") + name; }

// Screenshots go to a "screenshots" folder beside the binary folder. The folder is created if it
// is missing, and the returned path ends with '/' so callers only append a file name.
QString screenshotDir() {
    const QString dir = QDir::cleanPath(kvtest::binDir() + QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    return dir + u'/';
}

// A window with the banner and the panel areas, and a playing channel.
struct Rig {
    // dir is declared first, so it exists before settings writes korvalune.ini inside it. Since
    // members are destroyed in reverse order, dir also outlives settings.
    QTemporaryDir dir;
    std::unique_ptr<kv::Settings> settings;
    // banner, panel and display are parented to window, which deletes them. window is destroyed
    // before settings, so the display never outlives the Settings it holds a reference to.
    QWidget window;
    QFrame* banner = nullptr;
    QFrame* panel = nullptr;
    TSpectrumDisplay* display = nullptr;
    // channel is built on a reference to *mixer and declared after it, so member order destroys
    // channel first.
    std::unique_ptr<TcbDSMixer> mixer;
    std::unique_ptr<TcbDSMixerChannel> channel;

    Rig() {
        settings = std::make_unique<kv::Settings>(dir.filePath(QStringLiteral("korvalune.ini")), nullptr);
        auto* l = new QVBoxLayout(&window);
        banner = new QFrame(&window);
        panel = new QFrame(&window);
        display = new TSpectrumDisplay(*settings, &window);
        (new QVBoxLayout(banner))->addWidget(display->createBannerArea(banner));
        (new QVBoxLayout(panel))->addWidget(display->createPanelArea(panel));
        l->addWidget(banner);
        l->addWidget(panel);
        window.resize(320, 200);
        window.show();
    }
    ~Rig() {
        // The display is detached before the channel is freed, so it never keeps a pointer to a
        // destroyed channel.
        display->SetChannel(nullptr);
        channel.reset();
    }
    // The order matters: audio driver, library, mixer, channel, then attaching the channel to the
    // display before loading and playing. The ASSERTs here return only from this helper, not from
    // the calling test.
    void startChannel(const QString& file) {
        useDummyAudio();
        StartAudioLibrary();
        mixer = std::make_unique<TcbDSMixer>();
        // An empty handler swallows any messages the mixer reports.
        mixer->SetMessageHandler([](const QString&) {});
        channel = std::make_unique<TcbDSMixerChannel>(*mixer, true);
        display->SetChannel(channel.get());
        ASSERT_TRUE(channel->LoadFile(file));
        channel->Play();
        ASSERT_EQ(channel->state(), TcbDSMixerChannel::Playing);
    }
};

} // namespace

// Checks the popup's scope choices and their tags, the bar size submenu, the default selection,
// that menu clicks are stored at once, and how an unknown stored scope is shown.
TEST(SpectrumDisplay, MenuHoldsTheChoicesAndStoresThem) {
    Rig rig;
    QMenu* menu = rig.display->popup();
    EXPECT_EQ(menu->objectName(), QStringLiteral("SpectrumPopup"));
    QStringList texts;
    QList<int> tags;
    // Separators and submenu entries are skipped, so only the six scope choices are collected.
    // Their tags are not contiguous: 1, 2, 5, 6, 8, 9.
    for (QAction* a : menu->actions()) {
        if (a->isSeparator() || a->menu())
            continue;
        texts << a->text();
        tags << a->data().toInt();
    }
    EXPECT_EQ(texts, (QStringList{"Large Spectrum", "Small Spectrum", "Large Waveform", "Small Waveform", "VU Meters",
                                  "None"}));
    EXPECT_EQ(tags, (QList<int>{1, 2, 5, 6, 8, 9}));
    // The bar size submenu is found by object name. Its first entry "Large" carries 2 and its last
    // entry "Small" carries 0, so the data runs opposite to the menu order.
    QMenu* bars = menu->findChild<QMenu*>(QStringLiteral("BarSizeMenu"));
    ASSERT_TRUE(bars);
    EXPECT_EQ(bars->title(), QStringLiteral("Bar size"));
    ASSERT_EQ(bars->actions().size(), 3);
    EXPECT_EQ(bars->actions()[0]->text(), QStringLiteral("Large"));
    EXPECT_EQ(bars->actions()[0]->data().toInt(), 2);
    EXPECT_EQ(bars->actions()[2]->text(), QStringLiteral("Small"));
    EXPECT_EQ(bars->actions()[2]->data().toInt(), 0);
    // The VU switch widgets are looked up by object name anywhere under the window, one for the
    // player and one for the banner.
    EXPECT_TRUE(rig.window.findChild<QWidget*>(QStringLiteral("PLR_VUSwitch")));
    EXPECT_TRUE(rig.window.findChild<QWidget*>(QStringLiteral("BNR_VUSwitch")));

    // Defaults: "Audio Scope" 2, "Spectrum size" 1.
    rig.display->LoadSettings();
    // On a fresh ini, LoadSettings selects scope 2 and bar size 1.
    EXPECT_EQ(rig.display->audioScope(), 2);
    EXPECT_TRUE(rig.display->scopeAction(2)->isChecked());
    EXPECT_TRUE(rig.display->barSizeAction(1)->isChecked());

    // Triggering a menu action writes the new value to Settings right away, with no separate save
    // step.
    rig.display->scopeAction(5)->trigger();
    EXPECT_EQ(rig.settings->get(kv::keys::AudioScope), 5);
    rig.display->barSizeAction(0)->trigger();
    EXPECT_EQ(rig.settings->get(kv::keys::SpectrumSize), 0);
    EXPECT_EQ(rig.display->barSize(), 0);

    // A stored value the menu does not offer shows as None.
    rig.settings->set(kv::keys::AudioScope, 4);
    rig.display->LoadSettings();
    EXPECT_TRUE(rig.display->scopeAction(9)->isChecked());
    EXPECT_EQ(rig.display->displayMode(), dmOff);
}

TEST(SpectrumDisplay, SwitchChoosesTheBoxModeAndBannerWidth) {
    Rig rig;
    // The LED width is stored before the channel starts. Every case below then checks that both
    // boxes report 3.
    rig.settings->set(kv::keys::VuMeterLedWidth, 3);
    rig.startChannel(fixture(QStringLiteral("tone.flac")));
    TcbUpdateChannelThread* thread = rig.channel->Thread();

    // Meters (scope 8) go to the banner as horizontal meters when the banner is visible, and to
    // the panel as vertical meters when it is hidden. bannerWidth is 282 for scopes 1 and 8 and
    // 154 for 2 and 6. Scope 9 hides the banner area in both visibility states.
    struct Case {
        bool bannerShown;
        int scope;
        int mode;
        kv::playback::TDisplayBox box;
        int bannerWidth; // 0: the banner's area is hidden
    } cases[] = {
        {true, 1, dmSpectrum, TDisplayBox::Banner, 282},
        {true, 2, dmSpectrum, TDisplayBox::Banner, 154},
        {true, 6, dmWaveform, TDisplayBox::Banner, 154},
        {true, 8, dmHorizontalMeters, TDisplayBox::Banner, 282},
        {false, 8, dmVerticalMeters, TDisplayBox::Panel, 282},
        {false, 5, dmWaveform, TDisplayBox::Panel, 282},
        {true, 9, dmOff, TDisplayBox::None, 0},
        {false, 9, dmOff, TDisplayBox::None, 0},
    };
    // Each case checks the display and the refill thread agree on the mode, and that the thread's
    // target is the active box's widget.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scope) + (c.bannerShown ? " banner" : " panel"));
        rig.banner->setVisible(c.bannerShown);
        rig.display->SwitchDisplay(c.scope);
        EXPECT_EQ(rig.display->displayMode(), c.mode);
        EXPECT_EQ(thread->DisplayMode(), c.mode);
        EXPECT_EQ(rig.display->activeBox(), c.box);
        // Target is an atomic read with load(). The widget is cast to TAnalysisTarget* so both
        // sides compare as the same pointer type.
        EXPECT_EQ(thread->Display().Target.load(),
                  static_cast<TAnalysisTarget*>(rig.display->activeBoxWidget()));
        QWidget* area = rig.window.findChild<QWidget*>(QStringLiteral("BNR_SpectrumArea"));
        EXPECT_EQ(!area->isHidden(), c.bannerWidth > 0);
        if (c.bannerWidth > 0) {
            EXPECT_EQ(rig.display->bannerBox()->width(), c.bannerWidth);
        }
        EXPECT_EQ(rig.display->panelBox()->LedWidth(), 3);
        EXPECT_EQ(rig.display->bannerBox()->LedWidth(), 3);
        // Even with dmOff, analysis stays enabled on the channel and updates are not suppressed.
        EXPECT_TRUE(rig.channel->AnalysisEnabled());
        EXPECT_FALSE(rig.channel->UpdatesSuppressed());
    }
    // The bar size reaches the thread at once.
    rig.display->SetBarSize(2);
    // SetBarSize alone, with no SwitchDisplay, updates the thread's atomic BarSize.
    EXPECT_EQ(thread->Display().BarSize.load(), 2);
}

// Starts the full main window with stored settings, plays a tone, and for each scope waits for a
// drawn frame, checks that it has lit pixels, and saves a screenshot of the player panel.
TEST(SpectrumDisplay, PlayerPanelDrawsThePlayingSong) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Write a settings file that is not a first start (no welcome window).
    {
        // The inner scope destroys this Settings object before TMain1 opens the same ini file.
        kv::Settings s(dir.filePath(QStringLiteral("korvalune.ini")), nullptr);
        s.set(kv::keys::PlayerVisible, true);
        s.set(kv::keys::AudioScope, 8);
    }
    kv::ui::MainWindowOptions o;
    o.dataFolder = dir.path();
    o.executablePath = dir.filePath(QStringLiteral("korvalune"));
    o.keychain = false;
    // Every 30 ms, any modal window that opens during startup is closed, so it cannot block the
    // test.
    QTimer closer;
    closer.setInterval(30);
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* m = QApplication::activeModalWidget())
            m->close();
    });
    closer.start();
    auto w = std::make_unique<kv::ui::TMain1>(o);
    w->resize(1000, 700);
    w->show();
    // The test waits up to 10 seconds for the main window's deferred start before touching its
    // display.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->deferredStartDone(); }, 10000));
    TSpectrumDisplay* display = w->spectrumDisplay();
    ASSERT_TRUE(display);
    ASSERT_TRUE(w->playerPanel()->isVisible());

    useDummyAudio();
    StartAudioLibrary();
    // mixer lives on the stack while channel takes a reference to it. channel is reset explicitly
    // at the end, before mixer goes out of scope.
    TcbDSMixer mixer;
    mixer.SetMessageHandler([](const QString&) {});
    auto channel = std::make_unique<TcbDSMixerChannel>(mixer, true);
    display->SetChannel(channel.get());
    ASSERT_TRUE(channel->LoadFile(fixture(QStringLiteral("tone.flac"))));
    channel->Play();

    struct Shot {
        int scope;
        const char* file;
    } shots[] = {{8, "player-panel-vu-meters.png"}, {2, "player-panel-spectrum.png"}, {6, "player-panel-waveform.png"}};
    for (const Shot& s : shots) {
        display->SwitchDisplay(s.scope);
        EXPECT_EQ(display->activeBox(), TDisplayBox::Panel);
        TSpectrumBox* box = display->panelBox();
        // Frames arrive from the refill thread while the tone plays.
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFrame(); }, 10000)) << s.file;
        // After the first frame arrives, 300 ms more lets further frames be drawn before the
        // snapshot.
        QTest::qWait(300);
        const QImage frame = box->currentFrame();
        ASSERT_EQ(frame.size(), box->size());
        // Some pixels are lit (not the background).
        int lit = 0;
        // The loop counts the pixels that differ from the box background, and more than 20 must
        // differ. For example, an all-background frame gives 0 and fails.
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                lit += frame.pixel(x, y) != box->Background();
        EXPECT_GT(lit, 20) << s.file;
        EXPECT_TRUE(w->playerPanel()->grab().save(screenshotDir() + QString::fromLatin1(s.file)));
    }
    // Stop, detach, then free: the same teardown order as Rig's destructor.
    channel->Stop();
    display->SetChannel(nullptr);
    channel.reset();
    w->close();
}
