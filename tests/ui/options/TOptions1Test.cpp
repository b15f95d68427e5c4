/*
 * Tests the options dialog TOptions1 against a Settings store kept in an INI file in a temporary
 * directory, with passwords held in an in-memory secret store. Each test writes values through
 * Settings or straight into the file, then opens a dialog on the store. It finds widgets by object
 * name ("section/key") or by caption, changes them, and closes with Ok, Cancel, Escape or a window
 * close. A fresh Settings over the same file then shows what the dialog wrote. The fixture
 * installs a recording host for the dialog's messages and a replaceable output-device lister, and
 * TearDown resets both so no test leaks them into the next.
 */
#include "ui/options/TOptions1.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "platform/SecretStore.h"
#include "support/TestSupport.h"
#include "ui/options/OutputDevices.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <variant>

using kv::Settings;
using kv::ui::TOptions1;
namespace keys = kv::keys;

namespace {

// Stands in for the application host: it keeps every centred message in order, answers no to
// yes/no questions and Cancel to three-way ones, so any prompt the dialog raises takes its
// declining path.
class RecordingHost : public kv::AppHost {
public:
    void ShowCenteredMessage(const QString& text) override { messages << text; }
    bool AskYesNo(const QString&) override { return false; }
    Answer AskYesNoCancel(const QString&) override { return Cancel; }
    // Tests compare this list with the messages they expect; an empty list means the dialog showed
    // none.
    QStringList messages;
};

// Each test gets its own temporary directory, INI path, secret store, Settings and host, so stored
// values never carry from one test to the next.
class OptionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT in SetUp ends the test before any Settings is built over a path in a directory
        // that does not exist.
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("korvalune.ini"));
        // The file need not exist yet; the store is handed the secret store by address, so secrets
        // must outlive it.
        settings = std::make_unique<Settings>(file, &secrets);
        // The host is process-wide state, so it is set here and cleared in TearDown rather than
        // passed to the dialog.
        kv::setHost(&host);
    }
    void TearDown() override {
        // Clearing the host avoids leaving a pointer to this fixture's member once the fixture is
        // destroyed; the empty lister drops any fake device list a test installed.
        kv::setHost(nullptr);
        kv::ui::setOutputDeviceLister({});
    }

    // A fresh store over the same file, as the next reader would see it.
    Settings reread() { return Settings(file, &secrets); }

    // Looks a widget up by object name and records a non-fatal failure naming it when absent,
    // returning null; callers that must not go on with null check the result with ASSERT_NE.
    template <class T>
    static T* child(const QWidget& dlg, const QString& name) {
        T* w = dlg.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    // Joins section and key with a slash, e.g. ("Internet proxy", "Password") gives "Internet
    // proxy/Password", the form the dialog's widgets are named by and that tests also spell out
    // literally.
    static QString name(const char* section, const char* key) {
        return QString::fromUtf8(section) + u'/' + QString::fromUtf8(key);
    }
    // Works for any key type with section and key members, so bool, int and string keys share one
    // naming rule.
    template <class K>
    static QString name(const K& k) {
        return name(k.section, k.key);
    }

    // The one check box with exactly this caption.
    static QCheckBox* checkByCaption(const QWidget& dlg, const QString& caption) {
        QCheckBox* found = nullptr;
        int count = 0;
        for (QCheckBox* box : dlg.findChildren<QCheckBox*>())
            if (box->text() == caption) {
                found = box;
                ++count;
            }
        EXPECT_EQ(count, 1) << caption.toStdString();
        return found;
    }
    // Both buttons are found by object name, so a test clicks exactly what a user would and the
    // dialog's own accept/reject handling runs.
    static void clickOk(TOptions1& dlg) { child<QPushButton>(dlg, QStringLiteral("Ok"))->click(); }
    static void clickCancel(TOptions1& dlg) { child<QPushButton>(dlg, QStringLiteral("Cancel"))->click(); }
    // Reads the index of the stack named "Pages"; tests compare it with positions in pageNames().
    static int currentPage(const TOptions1& dlg) {
        return dlg.findChild<QStackedWidget*>(QStringLiteral("Pages"))->currentIndex();
    }

    // Removed with everything in it when the fixture is destroyed.
    QTemporaryDir dir;
    QString file;
    // Declared before settings, so it is destroyed after the Settings that points at it.
    kv::platform::MemorySecretStore secrets;
    // Held by pointer so it can be created in SetUp once the directory is known to be valid and
    // the file path is set.
    std::unique_ptr<Settings> settings;
    RecordingHost host;
};

// Every boolean key with a caption of its own: the box shows the stored value,
// and Ok writes the box back.
TEST_F(OptionsDialogTest, CheckBoxCaptionsReadAndWriteTheirKeys) {
    // Pairs a check box caption with the boolean key it must edit.
    struct Case {
        const char* caption;
        const keys::BoolKey* key;
    };
    // Boxes are found by caption rather than object name, so a caption that changes or is shared
    // by two boxes also fails here.
    const Case cases[] = {
        {"Automatically check for updates", &keys::AutoUpdateCheck},
        {"Only show and use images with a valid image header", &keys::JpgCompliant},
        {"Automatically hide/show ARTIST on changing to/from compilation album", &keys::ShowArtist},
        {"Comment fields act as memo (accept \"Enter\" and \"Tab\" keys)", &keys::CommentIsMemo},
        {"Show application toolbutton hints / delay", &keys::ShowHint},
        {"Rename \"empty album image\" to ...<album name> - empty.jpg", &keys::AlwaysRename},
        {"Display song duration columns without milliseconds", &keys::ShowMilliseconds},
        {"Show song rating as stars", &keys::SongRating},
        {"Show album rating as stars", &keys::AlbumRating},
        {"If song/folder is not found then use active drive", &keys::VirtualDrive},
        {"Always convert new filenames to lowercase", &keys::FolderLowercase},
        {"In folder view always automaticly expand/collapse folders", &keys::AutoExpand},
        {"In folder view direct insert song information into all columns", &keys::DirectLoad},
        {"Minimize application to system tray only", &keys::MinimizeToTray},
        {"Show warning if editing all songs in a folder", &keys::FolderEdit},
        {"Enable basic proxy authentication", &keys::ProxyBasic},
        {"Use internal internet browser", &keys::BrowserInternal},
        {"Hide internal browser on deactivate browser", &keys::BrowserHide},
        {"Use internal image viewer", &keys::ViewerInternal},
        {"Save all tags in v2.4 format (not compliant with all ACM Codecs!)", &keys::TagVersion24},
        {"Swap creation with last access", &keys::AgentCompliant},
        {"Create playlist.m3u in destination directory", &keys::AutoPlaylist},
        {"Create folder.jpg in destination directory", &keys::AutoCreate},
        {"Log connection", &keys::ScrobblerLogHttp},
        {"Log queue", &keys::ScrobblerLogQueue},
    };
    // Store the opposite of every default.
    for (const Case& c : cases)
        settings->set(*c.key, !c.key->def);
    {
        // The scope ends the dialog's life before the file is reread, so the checks see only what
        // Ok wrote.
        TOptions1 dlg(*settings);
        for (const Case& c : cases) {
            QCheckBox* box = checkByCaption(dlg, QString::fromUtf8(c.caption));
            ASSERT_NE(box, nullptr);
            // Every stored value is the opposite of its default, so a box that showed the default
            // instead of the stored key would fail.
            EXPECT_EQ(box->isChecked(), !c.key->def) << c.caption;
            // Setting each box back to the default lets the check below prove that Ok writes a key
            // even when its value equals the default.
            box->setChecked(c.key->def); // back to the default
        }
        clickOk(dlg);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    Settings after = reread();
    for (const Case& c : cases) {
        EXPECT_EQ(after.get(*c.key), c.key->def) << c.caption;
        // A value equal to the default must still be present in the file, not dropped.
        EXPECT_TRUE(after.file().valueExists(c.key->section, c.key->key)) << c.caption;
    }
}

// Numbers and texts, read into their boxes and written back.
TEST_F(OptionsDialogTest, NumbersAndTextsReadAndWriteTheirKeys) {
    using IntCase = std::pair<const keys::IntKey*, std::pair<int, int>>;          // stored, then typed
    using StrCase = std::pair<const keys::StrKey*, std::pair<QString, QString>>;  // stored, then typed
    // Each stored value differs from the typed one, so a box that ignored the store or ignored the
    // edit fails; the spin boxes must accept every value listed, e.g. 20000 and 15000 for the
    // timeout.
    const IntCase ints[] = {
        {&keys::HintPause, {750, 1200}},  {&keys::PathSize, {40, 55}},          {&keys::FileSize, {25, 31}},
        {&keys::BufferSize, {10, 12}},    {&keys::TimeOut, {20000, 15000}},     {&keys::ColorAdjustment, {12, 3}},
        {&keys::PanelBorderwidth, {4, 6}},
    };
    // Two entries type an empty string, checking that an empty text is written rather than
    // skipped; the non-ASCII user name checks that text round-trips through the file unchanged.
    const StrCase strings[] = {
        {&keys::OrganizeTemplate, {"B\\ARTIST\\ALBUM\\TRACK - TITLE", "ARTIST\\TITLE"}},
        {&keys::VaOrganizeTemplate, {"VA\\ALBUM\\TRACK - ARTIST - TITLE", "VA\\TITLE"}},
        {&keys::FreedbServer, {"cddb.example.org", "freedb.example.net"}},
        {&keys::FreedbEmail, {"me@example.org", "you@example.org"}},
        {&keys::TopTemplate, {"ALBUM", "ARTIST"}},
        {&keys::SmallTemplate, {"TITLE", ""}},
        {&keys::AlbumFilename, {"/tmp/empty.jpg", "/tmp/none.png"}},
        {&keys::DisplayFilename, {"/tmp/back.png", ""}},
        {&keys::ProxyServer, {"proxy.example.org", "proxy2.example.org"}},
        {&keys::ProxyPort, {"8080", "3128"}},
        {&keys::ProxyUsername, {"älvsbyn", "user"}},
        {&keys::ScrobblerUsername, {"listener", "other"}},
    };
    // Values are stored first so the dialog opens on them rather than on defaults.
    for (const auto& [key, v] : ints)
        settings->set(*key, v.first);
    for (const auto& [key, v] : strings)
        settings->set(*key, v.first);
    {
        TOptions1 dlg(*settings);
        for (const auto& [key, v] : ints) {
            // Spin and line edit boxes are found by the key's "section/key" name, so a renamed
            // widget fails here.
            auto* box = child<QSpinBox>(dlg, name(*key));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->value(), v.first) << key->key;
            box->setValue(v.second);
        }
        for (const auto& [key, v] : strings) {
            auto* line = child<QLineEdit>(dlg, name(*key));
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->text(), v.first) << key->key;
            line->setText(v.second);
        }
        clickOk(dlg);
    }
    // A fresh store over the same file, so only what reached the file counts.
    Settings after = reread();
    for (const auto& [key, v] : ints)
        EXPECT_EQ(after.get(*key), v.second) << key->key;
    for (const auto& [key, v] : strings)
        EXPECT_EQ(after.get(*key), v.second) << key->key;
}

// The organise limits are the boxes labelled " Path", " File" and " Buffer";
// they are read back whatever the stored spelling of the key.
TEST_F(OptionsDialogTest, OrganiseLimitsCarryTheirLabels) {
    // The file is written by hand with "Pathsize" and "Filesize" spellings and no buffer entry, so
    // the dialog must read these spellings and fall back for the buffer.
    kvtest::writeAll(file, "[File manager]\nPathsize=44\nFilesize=33\n");
    TOptions1 dlg(*settings);
    // Each caption must be a label whose buddy is the spin box of its key, so the label and box
    // stay paired.
    const std::pair<const char*, const keys::IntKey*> rows[] = {
        {" Path", &keys::PathSize}, {" File", &keys::FileSize}, {" Buffer", &keys::BufferSize}};
    for (const auto& [caption, key] : rows) {
        QLabel* label = nullptr;
        for (QLabel* l : dlg.findChildren<QLabel*>())
            if (l->text() == QString::fromLatin1(caption))
                label = l;
        ASSERT_NE(label, nullptr) << caption;
        auto* box = qobject_cast<QSpinBox*>(label->buddy());
        ASSERT_NE(box, nullptr) << caption;
        EXPECT_EQ(box->objectName(), name(*key));
    }
    EXPECT_EQ(child<QSpinBox>(dlg, name(keys::PathSize))->value(), 44);
    EXPECT_EQ(child<QSpinBox>(dlg, name(keys::FileSize))->value(), 33);
    // No buffer value is in the file, so 20 is what Settings yields for an absent key.
    EXPECT_EQ(child<QSpinBox>(dlg, name(keys::BufferSize))->value(), 20);
    child<QSpinBox>(dlg, name(keys::PathSize))->setValue(60);
    clickOk(dlg);
    Settings after = reread();
    // Only the path box was changed; the other two must come back as read, and the buffer value is
    // now present in the file at 20.
    EXPECT_EQ(after.get(keys::PathSize), 60);
    EXPECT_EQ(after.get(keys::FileSize), 33);
    EXPECT_EQ(after.get(keys::BufferSize), 20);
}

// Ok on an untouched dialog leaves every key of the program at the value it
// had: nothing is bent by the dialog's own reading and writing.
TEST_F(OptionsDialogTest, OkWithoutChangesKeepsEveryValue) {
    // Runs once on an empty file and once with non-default values stored, so neither the defaults
    // nor stored values may be altered by a plain read-then-write.
    for (const bool fromDefaults : {true, false}) {
        // The file is removed each pass so the snapshot below starts from the same state.
        QFile::remove(file);
        if (!fromDefaults) {
            // These keys feed dependent widgets (format and rate, gain mode and gain, tag string,
            // folder image size, library path, driver, toolbar bitmaps), whose reading and writing
            // could otherwise rewrite a value.
            settings->set(keys::Bitrate, 2);
            settings->set(keys::Samplerate, 1);
            settings->set(keys::KindReplayGain, 1);
            settings->set(keys::DefaultGain, 6);
            settings->set(keys::Interval, 70);
            // Given in the dialog's own spelling, with "-" in the last place, so writing it back
            // changes nothing.
            settings->set(keys::TagVersions, QStringLiteral("0110-1100-1010001-"));
            settings->set(keys::FolderImageSize, QStringLiteral("300"));
            settings->set(keys::LibraryPath, QStringLiteral("/music/libraries"));
            settings->set(keys::Driver, 2);
            settings->set(keys::ToolbarBitmaps, 1);
        }
        // A text snapshot of every known key, keyed "section/key", taken before the dialog opens.
        QMap<QString, QString> before;
        for (const kv::SettingKeyInfo& k : kv::allSettingKeys()) {
            QString v;
            settings->valueText(k.section, k.key, v);
            before[k.section + u'/' + k.key] = v;
        }
        {
            TOptions1 dlg(*settings);
            clickOk(dlg);
        }
        Settings after = reread();
        for (const kv::SettingKeyInfo& k : kv::allSettingKeys()) {
            QString v;
            after.valueText(k.section, k.key, v);
            EXPECT_EQ(v, before[k.section + u'/' + k.key])
                << (fromDefaults ? "defaults: " : "stored: ") << k.section.toStdString() << "/" << k.key.toStdString();
        }
        // The playlist path is never stored, and the library path only in the pass that stored it:
        // Ok does not create path keys on its own.
        EXPECT_EQ(after.exists(keys::PlaylistPath), false);
        EXPECT_EQ(after.exists(keys::LibraryPath), !fromDefaults);
        // Loading a toolbar bitmaps value of 1 must not count as a user switch and raise the
        // restart message.
        EXPECT_TRUE(host.messages.isEmpty());
    }
}

// Every way of closing the dialog without Ok must leave the file bytes and the stored password
// exactly as they were.
TEST_F(OptionsDialogTest, CancelAndEscapeWriteNothing) {
    settings->set(keys::AutoUpdateCheck, true);
    settings->set(keys::OrganizeTemplate, QStringLiteral("X\\TITLE"));
    settings->setPassword(QString::fromLatin1(keys::ProxySection), QStringLiteral("old"));
    // Raw bytes are compared, so even rewriting the same values in another order would fail.
    const QByteArray original = kvtest::readAll(file);
    // An empty snapshot would make the comparison below prove nothing.
    ASSERT_FALSE(original.isEmpty());

    enum class Close { CancelButton, Escape, CloseWindow };
    for (Close how : {Close::CancelButton, Close::Escape, Close::CloseWindow}) {
        TOptions1 dlg(*settings);
        dlg.show();
        // Every check box, line edit, spin box and combo box is changed, so any widget that wrote
        // on change rather than on Ok would alter the file.
        for (QCheckBox* box : dlg.findChildren<QCheckBox*>())
            box->toggle();
        for (QLineEdit* line : dlg.findChildren<QLineEdit*>())
            line->setText(QStringLiteral("changed"));
        for (QSpinBox* box : dlg.findChildren<QSpinBox*>())
            box->setValue(box->minimum());
        for (QComboBox* combo : dlg.findChildren<QComboBox*>())
            combo->setCurrentIndex(combo->count() - 1);
        switch (how) {
        case Close::CancelButton:
            clickCancel(dlg);
            break;
        case Close::Escape: {
            // Escape with no modifier, delivered straight to the dialog.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dlg, &press);
            break;
        }
        case Close::CloseWindow:
            dlg.close();
            break;
        }
        // All three ways must reject and hide the dialog.
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(kvtest::readAll(file), original);
        // The password in the secret store stays "old" although its edit box was set to "changed".
        EXPECT_EQ(settings->password(QString::fromLatin1(keys::ProxySection)), "old");
    }
}

// Escape cancels only without modifiers: Shift, Ctrl or Alt with Escape must neither click Cancel
// nor hide the dialog.
TEST_F(OptionsDialogTest, EscapeWithAModifierDoesNotCancel) {
    TOptions1 dlg(*settings);
    dlg.show();
    int cancels = 0;
    // Counting clicks of the Cancel button shows that plain Escape goes through that button rather
    // than closing the dialog some other way.
    QObject::connect(child<QPushButton>(dlg, QStringLiteral("Cancel")), &QPushButton::clicked, [&] { ++cancels; });
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::ControlModifier),
                                       Qt::KeyboardModifiers(Qt::AltModifier)}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, mods);
        QApplication::sendEvent(&dlg, &press);
    }
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(dlg.isVisible());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &press);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(dlg.isVisible());
}

// The fourth sample format hides the sample rate and clears its choice; the fixed formats show it.
TEST_F(OptionsDialogTest, FourthSampleFormatHidesTheSampleRate) {
    settings->set(keys::Bitrate, 1);
    settings->set(keys::Samplerate, 2);
    {
        TOptions1 dlg(*settings);
        auto* format = child<QComboBox>(dlg, name(keys::Bitrate));
        auto* rate = child<QComboBox>(dlg, name(keys::Samplerate));
        // Index 3 is the fourth entry, the one that hides the rate.
        ASSERT_EQ(format->count(), 4);
        EXPECT_EQ(format->currentIndex(), 1);
        EXPECT_FALSE(rate->isHidden());
        EXPECT_EQ(rate->currentIndex(), 2);

        format->setCurrentIndex(3);
        EXPECT_TRUE(rate->isHidden());
        // A hidden rate has no current entry, -1.
        EXPECT_EQ(rate->currentIndex(), -1);

        // Coming back to a fixed format with no rate chosen selects the rate list's first entry.
        format->setCurrentIndex(0); // none chosen: the first entry
        EXPECT_FALSE(rate->isHidden());
        EXPECT_EQ(rate->currentIndex(), 0);

        rate->setCurrentIndex(3);
        // Switching between two fixed formats keeps rate 3, so Ok stores format 2 and rate 3.
        format->setCurrentIndex(2); // a choice stays
        EXPECT_EQ(rate->currentIndex(), 3);
        clickOk(dlg);
    }
    EXPECT_EQ(reread().get(keys::Bitrate), 2);
    EXPECT_EQ(reread().get(keys::Samplerate), 3);

    // Stored as "follow the song": the rate is hidden from the start, and no
    // rate is stored.
    settings->set(keys::Bitrate, 3);
    // A rate of 1 is stored, yet with format 3 the rate box opens hidden with no entry, and Ok
    // writes -1 over the stored 1.
    settings->set(keys::Samplerate, 1);
    {
        TOptions1 dlg(*settings);
        auto* rate = child<QComboBox>(dlg, name(keys::Samplerate));
        EXPECT_TRUE(rate->isHidden());
        EXPECT_EQ(rate->currentIndex(), -1);
        clickOk(dlg);
    }
    EXPECT_EQ(reread().get(keys::Bitrate), 3);
    EXPECT_EQ(reread().get(keys::Samplerate), -1);

    // A rate out of range with a fixed format: the first entry.
    settings->set(keys::Bitrate, 0);
    // 9 lies beyond the rate list, so the box falls back to its first entry, 0.
    settings->set(keys::Samplerate, 9);
    TOptions1 dlg(*settings);
    EXPECT_EQ(child<QComboBox>(dlg, name(keys::Samplerate))->currentIndex(), 0);
}

// The default gain box is hidden, disabled and reset to its first entry while the gain mode is "No
// replaygain".
TEST_F(OptionsDialogTest, DefaultGainOnlyWithAGainMode) {
    settings->set(keys::KindReplayGain, 0);
    // A gain of 4 is stored, but mode 0 hides the box and shows index 0 instead.
    settings->set(keys::DefaultGain, 4);
    {
        TOptions1 dlg(*settings);
        auto* mode = child<QComboBox>(dlg, name(keys::KindReplayGain));
        auto* gain = child<QComboBox>(dlg, name(keys::DefaultGain));
        ASSERT_GE(mode->count(), 3);
        EXPECT_EQ(mode->itemText(0), "No replaygain");
        EXPECT_TRUE(gain->isHidden());
        EXPECT_FALSE(gain->isEnabled());
        EXPECT_EQ(gain->currentIndex(), 0);

        mode->setCurrentIndex(1);
        EXPECT_FALSE(gain->isHidden());
        EXPECT_TRUE(gain->isEnabled());
        // Gain 6 is chosen while shown; going back to mode 0 resets it to 0, and choosing mode 2
        // afterwards does not bring 6 back.
        gain->setCurrentIndex(6);
        mode->setCurrentIndex(0);
        EXPECT_TRUE(gain->isHidden());
        EXPECT_FALSE(gain->isEnabled());
        EXPECT_EQ(gain->currentIndex(), 0);

        mode->setCurrentIndex(2);
        EXPECT_EQ(gain->currentIndex(), 0);
        gain->setCurrentIndex(3);
        clickOk(dlg);
    }
    EXPECT_EQ(reread().get(keys::KindReplayGain), 2);
    EXPECT_EQ(reread().get(keys::DefaultGain), 3);
    // The raw file holds the mode under the key spelling "Kind ReplayGain".
    EXPECT_TRUE(kvtest::readAll(file).contains("Kind ReplayGain=2"));

    // Reopened with mode 2 stored, the gain box is shown from the start at the stored index 3.
    TOptions1 dlg(*settings);
    auto* gain = child<QComboBox>(dlg, name(keys::DefaultGain));
    EXPECT_FALSE(gain->isHidden());
    EXPECT_EQ(gain->currentIndex(), 3);
}

// The override box is ticked when a size is stored; unticking disables the size edit and sets it
// to "0", which is what Ok then stores.
TEST_F(OptionsDialogTest, FolderImageSizeFollowsItsOverrideBox) {
    settings->set(keys::FolderImageSize, QStringLiteral("300"));
    {
        TOptions1 dlg(*settings);
        // The override box has an object name of its own in the Templates section, not tied to a
        // key.
        auto* override = child<QCheckBox>(dlg, QStringLiteral("Templates/Folder image size override"));
        auto* size = child<QLineEdit>(dlg, name(keys::FolderImageSize));
        EXPECT_TRUE(override->isChecked());
        EXPECT_TRUE(size->isEnabled());
        EXPECT_EQ(size->text(), "300");

        override->setChecked(false);
        EXPECT_FALSE(size->isEnabled());
        EXPECT_EQ(size->text(), "0");

        override->setChecked(true);
        EXPECT_TRUE(size->isEnabled());
        // Ticking again does not bring back the earlier "300"; the edit keeps "0" until typed
        // over.
        EXPECT_EQ(size->text(), "0");
        size->setText(QStringLiteral("250"));
        clickOk(dlg);
    }
    EXPECT_EQ(reread().get(keys::FolderImageSize), "250");
    {
        TOptions1 dlg(*settings);
        child<QCheckBox>(dlg, QStringLiteral("Templates/Folder image size override"))->setChecked(false);
        clickOk(dlg);
    }
    // With "0" stored the dialog opens with the override unticked and the size edit disabled.
    EXPECT_EQ(reread().get(keys::FolderImageSize), "0");
    TOptions1 dlg(*settings);
    EXPECT_FALSE(child<QCheckBox>(dlg, QStringLiteral("Templates/Folder image size override"))->isChecked());
    EXPECT_FALSE(child<QLineEdit>(dlg, name(keys::FolderImageSize))->isEnabled());
}

// The captions of the four ID3v2 boxes follow the v2.4 check box at once, before Ok, and no other
// tag box changes caption.
TEST_F(OptionsDialogTest, Version24RelabelsTheFourId3v2Boxes) {
    const QStringList id3v2 = {"APE_ID3v2", "FLA_ID3v2", "OGG_ID3v2", "MP3_ID3v2"};
    auto captions = [&](const TOptions1& dlg) {
        QStringList out;
        for (const QString& n : id3v2)
            out << child<QCheckBox>(dlg, n)->text();
        return out;
    };
    settings->set(keys::TagVersion24, true);
    TOptions1 dlg(*settings);
    // QStringList(4, s) is four copies of the same caption, one per ID3v2 box.
    EXPECT_EQ(captions(dlg), QStringList(4, QStringLiteral("Save ID3 v2.4 tag")));
    QCheckBox* v24 = checkByCaption(dlg, QStringLiteral("Save all tags in v2.4 format (not compliant with all ACM Codecs!)"));
    ASSERT_NE(v24, nullptr);
    v24->setChecked(false);
    EXPECT_EQ(captions(dlg), QStringList(4, QStringLiteral("Save ID3 v2.3 tag")));
    v24->setChecked(true);
    EXPECT_EQ(captions(dlg), QStringList(4, QStringLiteral("Save ID3 v2.4 tag")));
    // The other boxes keep their captions.
    EXPECT_EQ(child<QCheckBox>(dlg, QStringLiteral("MP3_ID3v1"))->text(), "Save ID3 v1.1 tag");
    EXPECT_EQ(child<QCheckBox>(dlg, QStringLiteral("APE_APETag"))->text(), "Save APE v2 tag");
}

// Only a change made in the dialog shows the restart notice; reading the stored value shows
// nothing.
TEST_F(OptionsDialogTest, SwitchingToolbarBitmapsTellsAboutTheRestart) {
    TOptions1 dlg(*settings);
    EXPECT_TRUE(host.messages.isEmpty()); // reading the settings is no switch
    auto* bitmaps = child<QComboBox>(dlg, name(keys::ToolbarBitmaps));
    ASSERT_GE(bitmaps->count(), 2);
    bitmaps->setCurrentIndex(1);
    // The notice comes when the index changes, before Ok.
    EXPECT_EQ(host.messages, QStringList{"Toolbars bitmaps will only change after restart"});
    clickOk(dlg);
    EXPECT_EQ(reread().get(keys::ToolbarBitmaps), 1);
}

// The proxy stays enabled in the file only when its box is ticked and server, port, user name and
// password are all filled in; a user name of spaces counts as empty.
TEST_F(OptionsDialogTest, ProxyEnabledOnlyWithEveryValueFilledIn) {
    struct Case {
        bool ticked;
        const char* server;
        const char* port;
        const char* user;
        const char* password;
        bool stored;
    };
    // Each row is one Ok on a fresh dialog; the last field is the enabled state expected in the
    // file afterwards.
    const Case cases[] = {
        {true, "proxy.example.org", "8080", "user", "pw-1234", true},
        {true, "proxy.example.org", "8080", "user", "", false}, // the empty password of the edge case
        {true, "", "8080", "user", "pw-1234", false},
        {true, "proxy.example.org", "", "user", "pw-1234", false},
        {true, "proxy.example.org", "8080", "  ", "pw-1234", false},
        {false, "proxy.example.org", "8080", "user", "pw-1234", false},
    };
    // Cases run in order over the same file and secret store, each starting from what the previous
    // one wrote.
    for (const Case& c : cases) {
        {
            TOptions1 dlg(*settings);
            child<QCheckBox>(dlg, name(keys::ProxyEnabled))->setChecked(c.ticked);
            child<QLineEdit>(dlg, name(keys::ProxyServer))->setText(QString::fromLatin1(c.server));
            child<QLineEdit>(dlg, name(keys::ProxyPort))->setText(QString::fromLatin1(c.port));
            child<QLineEdit>(dlg, name(keys::ProxyUsername))->setText(QString::fromLatin1(c.user));
            child<QLineEdit>(dlg, QStringLiteral("Internet proxy/Password"))->setText(QString::fromLatin1(c.password));
            clickOk(dlg);
        }
        Settings after = reread();
        EXPECT_EQ(after.get(keys::ProxyEnabled), c.stored) << c.server << " " << c.port << " " << c.password;
        // The password goes to the secret store whatever the enabled state, including an empty
        // one.
        EXPECT_EQ(after.password(QString::fromLatin1(keys::ProxySection)), QString::fromLatin1(c.password));
        // The settings file never holds the password itself.
        if (*c.password) {
            // Checked only for a non-empty password, since an empty one is contained in any file.
            EXPECT_FALSE(kvtest::readAll(file).contains(c.password));
        }
        // The box shows the stored state when the dialog opens again.
        TOptions1 dlg(after);
        EXPECT_EQ(child<QCheckBox>(dlg, name(keys::ProxyEnabled))->isChecked(), c.stored);
        EXPECT_EQ(child<QLineEdit>(dlg, QStringLiteral("Internet proxy/Password"))->text(),
                  QString::fromLatin1(c.password));
    }
}

// A file with the password in clear text: the dialog shows it, and after Ok the proxy stays
// enabled and the password is still returned by password().
TEST_F(OptionsDialogTest, ClearTextPasswordOfAnOlderFileIsShownAndKept) {
    kvtest::writeAll(file, "[Internet proxy]\nEnabled=1\nServer=p\nPort=1\nUsername=u\nPassword=plain\n");
    {
        TOptions1 dlg(*settings);
        EXPECT_EQ(child<QLineEdit>(dlg, QStringLiteral("Internet proxy/Password"))->text(), "plain");
        EXPECT_TRUE(child<QCheckBox>(dlg, name(keys::ProxyEnabled))->isChecked());
        clickOk(dlg);
    }
    EXPECT_TRUE(reread().get(keys::ProxyEnabled));
    EXPECT_EQ(reread().password(QString::fromLatin1(keys::ProxySection)), "plain");
}

// The scrobbler needs both user name and password to stay enabled; the password is stored whatever
// the enabled state.
TEST_F(OptionsDialogTest, ScrobblerEnabledOnlyWithUserAndPassword) {
    struct Case {
        bool ticked;
        const char* user;
        const char* password;
        bool stored;
    };
    const Case cases[] = {
        {true, "listener", "pw", true},
        {true, "listener", "", false},
        {true, "", "pw", false},
        {false, "listener", "pw", false},
    };
    for (const Case& c : cases) {
        {
            TOptions1 dlg(*settings);
            // Found by caption, so the enable box must be the only box with this text.
            QCheckBox* enabled = checkByCaption(dlg, QStringLiteral("Enable audioscrobbler plugin"));
            ASSERT_NE(enabled, nullptr);
            enabled->setChecked(c.ticked);
            child<QLineEdit>(dlg, name(keys::ScrobblerUsername))->setText(QString::fromLatin1(c.user));
            child<QLineEdit>(dlg, QStringLiteral("Audioscrobbler/Password"))->setText(QString::fromLatin1(c.password));
            clickOk(dlg);
        }
        Settings after = reread();
        EXPECT_EQ(after.get(keys::ScrobblerEnabled), c.stored) << c.user << " " << c.password;
        EXPECT_EQ(after.password(QString::fromLatin1(keys::ScrobblerSection)), QString::fromLatin1(c.password));
        if (*c.password) {
            // The file must not hold a "Password=" line with the typed password.
            EXPECT_FALSE(kvtest::readAll(file).contains(QByteArray("Password=") + c.password));
        }
    }
    // The two passwords are kept apart.
    settings->setPassword(QString::fromLatin1(keys::ProxySection), QStringLiteral("proxy-pw"));
    settings->setPassword(QString::fromLatin1(keys::ScrobblerSection), QStringLiteral("scrobbler-pw"));
    TOptions1 dlg(*settings);
    EXPECT_EQ(child<QLineEdit>(dlg, QStringLiteral("Internet proxy/Password"))->text(), "proxy-pw");
    EXPECT_EQ(child<QLineEdit>(dlg, QStringLiteral("Audioscrobbler/Password"))->text(), "scrobbler-pw");
}

// The tag check boxes read and edit single characters of the tag version string, which has groups
// separated by "-".
TEST_F(OptionsDialogTest, TagVersionBoxesEditTheString) {
    settings->set(keys::TagVersions, QStringLiteral("1001-1001-1001111-"));
    {
        TOptions1 dlg(*settings);
        // With the starting string these nine boxes are ticked and the seven below are not.
        const char* on[] = {"APE_APETag", "APE_Delete", "FLA_FLATag", "FLA_Delete", "OGG_OGGTag",
                            "OGG_Delete", "MP3_ID3v2",  "MP3_ID3v1",  "MP3_Delete"};
        const char* off[] = {"APE_ID3v2", "APE_ID3v1", "FLA_ID3v2", "FLA_ID3v1", "OGG_ID3v2", "OGG_ID3v1", "MP3_APETag"};
        for (const char* n : on)
            EXPECT_TRUE(child<QCheckBox>(dlg, QString::fromLatin1(n))->isChecked()) << n;
        for (const char* n : off)
            EXPECT_FALSE(child<QCheckBox>(dlg, QString::fromLatin1(n))->isChecked()) << n;
        child<QCheckBox>(dlg, QStringLiteral("MP3_ID3v1"))->setChecked(false);
        child<QCheckBox>(dlg, QStringLiteral("MP3_APETag"))->setChecked(true);
        child<QCheckBox>(dlg, QStringLiteral("FLA_ID3v2"))->setChecked(true);
        clickOk(dlg);
    }
    // Unticking MP3_ID3v1 turns the sixth character of the third group from 1 to 0, ticking
    // FLA_ID3v2 turns the second character of the second group to 1, and ticking MP3_APETag writes
    // 1 in the last place, which was "-".
    EXPECT_EQ(reread().get(keys::TagVersions), "1001-1101-10011011");
    {
        TOptions1 dlg(*settings);
        child<QCheckBox>(dlg, QStringLiteral("MP3_APETag"))->setChecked(false);
        clickOk(dlg);
    }
    // Unticking MP3_APETag writes "-" in the last place, not 0.
    EXPECT_EQ(reread().get(keys::TagVersions), "1001-1101-1001101-");

    // The tag class's own spelling of the default comes back in the dialog's.
    settings->set(keys::TagVersions, QStringLiteral("1001-1001-10011110"));
    {
        TOptions1 dlg(*settings);
        clickOk(dlg);
    }
    // A last place of 0 reads as unticked, and Ok writes it back as "-".
    EXPECT_EQ(reread().get(keys::TagVersions), "1001-1001-1001111-");
}

// Unticking a default path box deletes its key from the file; ticking one with a folder stores it.
TEST_F(OptionsDialogTest, UncheckedDefaultPathDeletesItsKey) {
    settings->set(keys::LibraryPath, QStringLiteral("/music/libraries"));
    {
        TOptions1 dlg(*settings);
        QCheckBox* lib = checkByCaption(dlg, QStringLiteral("Default library path"));
        QCheckBox* pls = checkByCaption(dlg, QStringLiteral("Default playlist path"));
        // Both boxes are found by caption; the library box opens ticked because a path is stored,
        // the playlist box unticked because none is.
        ASSERT_TRUE(lib && pls);
        EXPECT_TRUE(lib->isChecked());
        EXPECT_FALSE(pls->isChecked());
        EXPECT_EQ(child<QLineEdit>(dlg, name(keys::LibraryPath))->text(), "/music/libraries");
        lib->setChecked(false);
        pls->setChecked(true);
        child<QLineEdit>(dlg, name(keys::PlaylistPath))->setText(QStringLiteral("/music/playlists"));
        clickOk(dlg);
    }
    Settings after = reread();
    EXPECT_FALSE(after.exists(keys::LibraryPath));
    // The key's name must be gone from the raw file, not just empty.
    EXPECT_FALSE(kvtest::readAll(file).contains("Library path"));
    EXPECT_TRUE(after.exists(keys::PlaylistPath));
    EXPECT_EQ(after.get(keys::PlaylistPath), "/music/playlists");

    // A ticked box with no folder names no folder: the key goes.
    {
        TOptions1 dlg(after);
        EXPECT_TRUE(checkByCaption(dlg, QStringLiteral("Default playlist path"))->isChecked());
        // Text of only spaces counts as no folder, so the ticked box still deletes the key.
        child<QLineEdit>(dlg, name(keys::PlaylistPath))->setText(QStringLiteral("  "));
        clickOk(dlg);
    }
    EXPECT_FALSE(reread().exists(keys::PlaylistPath));
}

// A stored index outside a combo box's list selects its first entry, and Ok then stores 0 in place
// of the stored value.
TEST_F(OptionsDialogTest, StoredIndexOutsideAListChoosesItsFirstEntry) {
    settings->set(keys::Driver, 7);
    // A gain mode is set so the gain box is in use while its index 99 is out of range.
    settings->set(keys::KindReplayGain, 1);
    settings->set(keys::DefaultGain, 99);
    settings->set(keys::ToolbarBitmaps, -3);
    {
        TOptions1 dlg(*settings);
        EXPECT_EQ(child<QComboBox>(dlg, name(keys::Driver))->currentIndex(), 0);
        EXPECT_EQ(child<QComboBox>(dlg, name(keys::DefaultGain))->currentIndex(), 0);
        EXPECT_EQ(child<QComboBox>(dlg, name(keys::ToolbarBitmaps))->currentIndex(), 0);
        clickOk(dlg);
    }
    // Moving toolbar bitmaps from -3 to 0 on load does not count as a switch, so no restart
    // message.
    EXPECT_TRUE(host.messages.isEmpty());
    EXPECT_EQ(reread().get(keys::Driver), 0);
    EXPECT_EQ(reread().get(keys::DefaultGain), 0);
    // The valid gain mode stays as stored.
    EXPECT_EQ(reread().get(keys::KindReplayGain), 1);
    EXPECT_EQ(reread().get(keys::ToolbarBitmaps), 0);
}

// The device list is "Default device", then the lister's devices, then a stored device the lister
// does not report; the interval radio buttons map High to 100 and Low to 70.
TEST_F(OptionsDialogTest, OutputDeviceDriverAndDisplaySpeed) {
    // A fake lister fixes the device list; TearDown removes it.
    kv::ui::setOutputDeviceLister([] { return QStringList{"Speakers", "Headphones"}; });
    settings->set(keys::Device, QStringLiteral("USB DAC"));
    settings->set(keys::Driver, 2);
    settings->set(keys::Interval, 100);
    {
        TOptions1 dlg(*settings);
        auto* device = child<QComboBox>(dlg, name(keys::Device));
        QStringList entries;
        for (int i = 0; i < device->count(); ++i)
            entries << device->itemText(i);
        // "USB DAC" is not reported by the lister, yet it stays in the list and selected.
        EXPECT_EQ(entries, (QStringList{"Default device", "Speakers", "Headphones", "USB DAC"}));
        EXPECT_EQ(device->currentText(), "USB DAC");
        EXPECT_EQ(child<QComboBox>(dlg, name(keys::Driver))->currentIndex(), 2);
        EXPECT_TRUE(child<QRadioButton>(dlg, QStringLiteral("Player/Interval High"))->isChecked());
        // Index 2 is "Headphones"; index 0 below, "Default device", is stored as an empty string.
        device->setCurrentIndex(2);
        child<QComboBox>(dlg, name(keys::Driver))->setCurrentIndex(1);
        child<QRadioButton>(dlg, QStringLiteral("Player/Interval Low"))->setChecked(true);
        clickOk(dlg);
    }
    EXPECT_EQ(reread().get(keys::Device), "Headphones");
    EXPECT_EQ(reread().get(keys::Driver), 1);
    EXPECT_EQ(reread().get(keys::Interval), 70);
    {
        TOptions1 dlg(*settings);
        EXPECT_TRUE(child<QRadioButton>(dlg, QStringLiteral("Player/Interval Low"))->isChecked());
        child<QComboBox>(dlg, name(keys::Device))->setCurrentIndex(0);
        child<QRadioButton>(dlg, QStringLiteral("Player/Interval High"))->setChecked(true);
        clickOk(dlg);
    }
    EXPECT_EQ(reread().get(keys::Device), "");
    EXPECT_EQ(reread().get(keys::Interval), 100);
}

// showPage selects the page by name in both the list and the stack, ignores case and leaves the
// page unchanged for a name it does not know.
TEST_F(OptionsDialogTest, PagesSwitchFromTheListAndByName) {
    TOptions1 dlg(*settings);
    const QStringList names = dlg.pageNames();
    for (const char* required : {"General", "Player", "Tags", "Album art", "Database", "Filemanager", "Templates",
                                 "Internet", "Audioscrobbler", "Components"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(required))) << required;
    auto* list = child<QListWidget>(dlg, QStringLiteral("PageList"));
    auto* stack = child<QStackedWidget>(dlg, QStringLiteral("Pages"));
    // List rows, stack pages and page names must match one to one.
    ASSERT_EQ(list->count(), names.size());
    ASSERT_EQ(stack->count(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        dlg.showPage(names.at(i));
        EXPECT_EQ(stack->currentIndex(), i);
        EXPECT_EQ(list->currentRow(), i);
        // Each stack page is named "Page " followed by its page name.
        EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("Page ") + names.at(i));
    }
    // Choosing a row in the list also switches the stack.
    list->setCurrentRow(names.indexOf("Database"));
    EXPECT_EQ(stack->currentIndex(), names.indexOf("Database"));
    // Mixed case still finds "Album art".
    dlg.showPage(QStringLiteral("album ART"));
    EXPECT_EQ(stack->currentIndex(), names.indexOf("Album art"));
    // An unknown name keeps "Album art" showing.
    dlg.showPage(QStringLiteral("No such page"));
    EXPECT_EQ(stack->currentIndex(), names.indexOf("Album art"));
}

// Each database button emits only its own signal, once, and none of them accepts the dialog.
TEST_F(OptionsDialogTest, DatabaseButtonsEmitTheirSignals) {
    TOptions1 dlg(*settings);
    // Counts stay cumulative, so after button i the first i+1 counters are 1 and the rest 0.
    int counts[4] = {};
    QObject::connect(&dlg, &TOptions1::createIndexesRequested, [&] { ++counts[0]; });
    QObject::connect(&dlg, &TOptions1::compressDatabaseRequested, [&] { ++counts[1]; });
    QObject::connect(&dlg, &TOptions1::repairDatabaseRequested, [&] { ++counts[2]; });
    QObject::connect(&dlg, &TOptions1::migrateVolumeRequested, [&] { ++counts[3]; });
    const char* captions[] = {"Create indexes", "Compress database", "Repair database", "Migrate drive letter"};
    // Buttons are looked up only on the Database page, by caption.
    QWidget* page = child<QWidget>(dlg, QStringLiteral("Page Database"));
    for (int i = 0; i < 4; ++i) {
        QPushButton* button = nullptr;
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (b->text() == QString::fromLatin1(captions[i]))
                button = b;
        ASSERT_NE(button, nullptr) << captions[i];
        EXPECT_TRUE(button->isEnabled());
        button->click();
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(counts[j], j <= i ? 1 : 0) << captions[i];
    }
    EXPECT_EQ(dlg.result(), QDialog::Rejected); // the dialog stays open
}

// Each component button has its caption, opens its settings page, and has a disabled "Reinstall"
// button beside it whose tooltip says the component is built in.
TEST_F(OptionsDialogTest, ComponentButtonsShowTheirSecondCaptionAndOpenTheirPage) {
    TOptions1 dlg(*settings);
    const struct {
        const char* object;
        const char* caption;
        const char* page;
    } components[] = {
        {"ComponentDecoder", "Settings BASS DLLs (APE/FLAC/OGG/MP3/WMA", "Player"},
        {"ComponentMp4", "Settings MP4 TAG Read/write", "Tags"},
        {"ComponentReplayGain", "Settings replaygain scanner", "Replay gain"},
        {"ComponentScrobbler", "Settings Last.FM audioscrobbler", "Audioscrobbler"},
    };
    for (const auto& c : components) {
        // Goes back to the Components page each round, since the previous click switched away.
        dlg.showPage(QStringLiteral("Components"));
        auto* button = child<QPushButton>(dlg, QString::fromLatin1(c.object));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.caption);
        button->click();
        EXPECT_EQ(currentPage(dlg), dlg.pageNames().indexOf(QString::fromLatin1(c.page))) << c.object;
        // The reinstall button's object name is the component button's name with "Reinstall"
        // appended.
        auto* reinstall = child<QPushButton>(dlg, QString::fromLatin1(c.object) + "Reinstall");
        ASSERT_NE(reinstall, nullptr);
        EXPECT_EQ(reinstall->text(), "Reinstall");
        EXPECT_FALSE(reinstall->isEnabled());
        EXPECT_TRUE(reinstall->toolTip().contains("built into")) << reinstall->toolTip().toStdString();
    }
    // No "Install" caption anywhere: nothing is absent.
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        EXPECT_FALSE(b->text().startsWith("Install")) << b->text().toStdString();
}

// A picture of every page, to look at the dialog.
TEST_F(OptionsDialogTest, RendersEveryPage) {
    // A fixed device and a few stored values give the pages content to show.
    kv::ui::setOutputDeviceLister([] { return QStringList{"Built-in Audio Analog Stereo"}; });
    settings->set(keys::KindReplayGain, 1);
    settings->set(keys::LibraryPath, QStringLiteral("/home/user/Music/Libraries"));
    settings->set(keys::ProxyServer, QStringLiteral("proxy.example.org"));
    // The output folder comes from a macro set at build time.
    const QString out = QStringLiteral(KV_OPTIONS_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(out));
    TOptions1 dlg(*settings);
    dlg.show();
    // Processing events lets the shown dialog lay out before the first grab.
    QApplication::processEvents();
    for (const QString& page : dlg.pageNames()) {
        dlg.showPage(page);
        // Each page switch is laid out before it is grabbed.
        QApplication::processEvents();
        const QPixmap shot = dlg.grab();
        ASSERT_FALSE(shot.isNull());
        // The page name in lower case with spaces as dashes names the picture, e.g. "Album art"
        // gives options-album-art.png.
        QString fileName = page.toLower();
        fileName.replace(u' ', u'-');
        EXPECT_TRUE(shot.save(out + QStringLiteral("/options-") + fileName + QStringLiteral(".png"))) << page.toStdString();
    }
}

} // namespace
