/*
 * Builds and runs the options dialog. A page list on the left switches a stack of scrollable
 * pages, and each page holds grouped controls tied to settings keys. Most controls are made
 * through the Ui helpers check, spin, edit and list, which record a control-to-key pair so that
 * readSettings and writeSettings can load and store them in generic loops. The remaining controls
 * (output device, display speed, tag boxes, folder image, default folders, passwords) are read and
 * written by hand in those two methods. The constructor builds the pages, reads the settings, and
 * only then connects the interlock slots. Ok writes everything and accepts; Cancel and Escape
 * close without writing.
 */
#include "ui/options/TOptions1.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "ui/options/OutputDevices.h"
#include "ui/options/TagVersions.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <utility>
#include <vector>

namespace kv::ui {

namespace {

// A function-local static is created on first use, so setOutputDeviceLister can run during static
// initialisation of other files without depending on their initialisation order.
OutputDeviceLister& deviceLister() {
    // Starts as an empty std::function until the playback side installs an enumerator.
    static OutputDeviceLister lister;
    return lister;
}

// Joins a key's section and name with a slash, e.g. section "A" and key "B" give "A/B". The
// builders use the result as each control's object name, so a control can be found by the settings
// path it is bound to.
QString keyName(const char* section, const char* key) {
    return QString::fromUtf8(section) + u'/' + QString::fromUtf8(key);
}

} // namespace

// Replaces any enumerator installed before; passing an empty function removes it.
void setOutputDeviceLister(OutputDeviceLister lister) {
    deviceLister() = std::move(lister);
}

// With no enumerator installed, the result is an empty list. readSettings then offers only the
// default device and the stored name.
QStringList outputDeviceNames() {
    return deviceLister() ? deviceLister()() : QStringList();
}

// Page names as the page list shows them.
namespace page {
// These strings are both the captions in the page list and the names showPage matches, so renaming
// one also changes which name selects that page.
const QString General = QStringLiteral("General");
const QString Display = QStringLiteral("Display");
const QString Player = QStringLiteral("Player");
const QString ReplayGain = QStringLiteral("Replay gain");
const QString Tags = QStringLiteral("Tags");
const QString AlbumArt = QStringLiteral("Album art");
const QString Database = QStringLiteral("Database");
const QString Filemanager = QStringLiteral("Filemanager");
const QString Templates = QStringLiteral("Templates");
const QString Internet = QStringLiteral("Internet");
const QString Audioscrobbler = QStringLiteral("Audioscrobbler");
const QString Components = QStringLiteral("Components");
} // namespace page

// Per-dialog widgets and bindings, kept behind a pointer and filled by buildPages. Its fields are
// valid only after buildPages has run.
struct TOptions1::Ui {
    QListWidget* pageList = nullptr;
    QStackedWidget* stack = nullptr;
    // Page names in the order they were added. Index i here is also row i of pageList and page i
    // of stack, and showPage relies on that.
    QStringList names;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

    // Controls bound one to one to a key.
    std::vector<std::pair<QCheckBox*, const keys::BoolKey*>> bools;
    // Each helper below appends to one of these vectors. A control made through a helper is
    // therefore loaded and saved with no further code, while a control made with plain new must be
    // handled in readSettings and writeSettings.
    std::vector<std::pair<QSpinBox*, const keys::IntKey*>> ints;
    std::vector<std::pair<QLineEdit*, const keys::StrKey*>> strings;
    std::vector<std::pair<QComboBox*, const keys::IntKey*>> lists; // the list index is the value

    QComboBox* toolbarBitmaps = nullptr;

    // Player output
    QComboBox* driver = nullptr;
    QComboBox* device = nullptr;
    QComboBox* sampleFormat = nullptr; // "Bitrate"
    QComboBox* sampleRate = nullptr;   // "Samplerate"
    QLabel* sampleRateLabel = nullptr;
    QRadioButton* speedLow = nullptr;
    QRadioButton* speedHigh = nullptr;

    // Replay gain
    QComboBox* gainMode = nullptr;
    QComboBox* defaultGain = nullptr;
    QLabel* defaultGainLabel = nullptr;

    // Tags
    QCheckBox* tagVersion24 = nullptr;
    // One box per tag-version flag. Box i stands for flag i of TagVersionFlags, and the same index
    // is used on read and on write.
    std::array<QCheckBox*, kTagVersionBoxes> tagBoxes{};

    // Album art
    QCheckBox* folderImageOverride = nullptr;
    QLineEdit* folderImageSize = nullptr;

    // File manager
    QCheckBox* libraryPathCheck = nullptr;
    QLineEdit* libraryPath = nullptr;
    QCheckBox* playlistPathCheck = nullptr;
    QLineEdit* playlistPath = nullptr;

    // Internet
    QCheckBox* proxyEnabled = nullptr;
    QLineEdit* proxyServer = nullptr;
    QLineEdit* proxyPort = nullptr;
    QLineEdit* proxyUser = nullptr;
    QLineEdit* proxyPassword = nullptr;
    // The proxy password as it was loaded. writeSettings compares the edit with it and stores the
    // password only when the user changed it.
    QString proxyPasswordRead;

    // Audioscrobbler
    QCheckBox* scrobblerEnabled = nullptr;
    QLineEdit* scrobblerUser = nullptr;
    QLineEdit* scrobblerPassword = nullptr;
    // Same role as proxyPasswordRead, for the scrobbler account password.
    QString scrobblerPasswordRead;

    // --- building blocks -------------------------------------------------

    QCheckBox* check(QLayout* layout, const QString& caption, const keys::BoolKey& key) {
        // The box is made without a parent. It gets one when a layout it joins is installed on a
        // widget.
        auto* box = new QCheckBox(caption);
        box->setObjectName(keyName(key.section, key.key));
        bools.emplace_back(box, &key);
        // A null layout lets the caller place the box itself, for example in a form row or grid
        // cell; it is still recorded in bools.
        if (layout)
            layout->addWidget(box);
        return box;
    }

    QSpinBox* spin(const keys::IntKey& key, int min, int max, const QString& suffix = {}) {
        auto* box = new QSpinBox;
        box->setObjectName(keyName(key.section, key.key));
        // The range clamps values loaded by readSettings. A stored 20000 in a 0 to 10000 box shows
        // and saves as 10000.
        box->setRange(min, max);
        box->setSuffix(suffix);
        box->setMinimumWidth(90);
        ints.emplace_back(box, &key);
        return box;
    }

    QLineEdit* edit(const keys::StrKey& key) {
        auto* line = new QLineEdit;
        line->setObjectName(keyName(key.section, key.key));
        strings.emplace_back(line, &key);
        return line;
    }

    // The chosen row index itself is what is saved, so the order of entries is part of the stored
    // format. Reordering entries changes the meaning of values already saved.
    QComboBox* list(const keys::IntKey& key, const QStringList& entries) {
        auto* combo = new QComboBox;
        combo->setObjectName(keyName(key.section, key.key));
        combo->addItems(entries);
        combo->setMinimumWidth(200);
        lists.emplace_back(combo, &key);
        return combo;
    }
};

namespace {

// Shared form layout: left-aligned labels, and fields that widen with the page.
QFormLayout* formLayout() {
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);
    return form;
}

// Wraps a content layout in a titled group box and appends it to the page; the box takes ownership
// of the layout.
QGroupBox* group(QVBoxLayout* page, const QString& title, QLayout* content) {
    auto* box = new QGroupBox(title);
    box->setLayout(content);
    page->addWidget(box);
    return box;
}

QVBoxLayout* vbox() {
    auto* l = new QVBoxLayout;
    l->setSpacing(6);
    return l;
}

// A word-wrapped label in a dimmer colour, used for explanations under or beside controls.
QLabel* note(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Secondary text: the window text blended toward the background.
    QPalette pal = label->palette();
    const QColor fore = pal.color(QPalette::WindowText);
    const QColor back = pal.color(QPalette::Window);
    // Each channel is three fifths text plus two fifths background. Black text (0) on a background
    // of 240 gives (0*3 + 240*2) / 5 = 96 per channel, a mid grey.
    pal.setColor(QPalette::WindowText, QColor((fore.red() * 3 + back.red() * 2) / 5, (fore.green() * 3 + back.green() * 2) / 5,
                                              (fore.blue() * 3 + back.blue() * 2) / 5));
    label->setPalette(pal);
    return label;
}

// A line edit with a browse button beside it.
QWidget* pathRow(QLineEdit* edit, QWidget* dialog, bool folder, const QString& title) {
    auto* row = new QWidget;
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);
    lay->addWidget(edit, 1);
    auto* browse = new QToolButton;
    browse->setText(QStringLiteral("…"));
    browse->setToolTip(folder ? QStringLiteral("Choose a folder") : QStringLiteral("Choose a file"));
    lay->addWidget(browse);
    // Using the dialog as the connection context ties the lambda's lifetime to the dialog, so the
    // captured edit and dialog pointers are not used after it is gone.
    QObject::connect(browse, &QToolButton::clicked, dialog, [edit, dialog, folder, title] {
        const QString chosen =
            folder ? QFileDialog::getExistingDirectory(dialog, title, edit->text())
                   : QFileDialog::getOpenFileName(dialog, title, edit->text(),
                                                  QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.bmp)"));
        if (!chosen.isEmpty())
            edit->setText(chosen);
    });
    return row;
}

} // namespace

// Order matters here: pages must exist before readSettings fills them. The interlock slots are
// connected only afterwards, so the programmatic changes made while loading do not trigger them;
// readSettings calls them itself at its end.
TOptions1::TOptions1(kv::Settings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_ui(std::make_unique<Ui>()) {
    setObjectName(QStringLiteral("TOptions1"));
    setWindowTitle(QStringLiteral("Options"));
    buildPages();
    readSettings();

    // The interlocks react to the user from here on.
    connect(m_ui->sampleFormat, &QComboBox::currentIndexChanged, this, &TOptions1::onSampleFormatChanged);
    connect(m_ui->gainMode, &QComboBox::currentIndexChanged, this, &TOptions1::onGainModeChanged);
    connect(m_ui->folderImageOverride, &QCheckBox::toggled, this, &TOptions1::onFolderImageOverrideToggled);
    connect(m_ui->tagVersion24, &QCheckBox::toggled, this, &TOptions1::onTagVersion24Toggled);
    connect(m_ui->toolbarBitmaps, &QComboBox::currentIndexChanged, this, &TOptions1::onToolbarBitmapsChanged);
    // Ok stores every control and then closes with accept. Cancel below closes with reject and
    // writes nothing, so edits made in the dialog are simply dropped.
    connect(m_ui->ok, &QPushButton::clicked, this, [this] {
        writeSettings();
        accept();
    });
    connect(m_ui->cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TOptions1::~TOptions1() = default;

// Creates every page and control once, in page-list order. Each control's object name is its
// settings path or a fixed name, which makes controls findable by name.
void TOptions1::buildPages() {
    Ui& u = *m_ui;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(10);

    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    outer->addLayout(body, 1);

    // Fixed width, so the page area alone takes any extra width when the dialog grows.
    u.pageList = new QListWidget;
    u.pageList->setObjectName(QStringLiteral("PageList"));
    u.pageList->setFixedWidth(170);
    u.pageList->setIconSize(QSize(20, 20));
    u.pageList->setSpacing(1);
    u.pageList->setUniformItemSizes(true);
    u.pageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->addWidget(u.pageList);

    u.stack = new QStackedWidget;
    u.stack->setObjectName(QStringLiteral("Pages"));
    body->addWidget(u.stack, 1);

    QStyle* st = style();
    // Each call appends a page to the stack, its name to names and its row to the list, all in the
    // same order, so row, stack index and name index stay equal. It returns the page's layout for
    // the caller's groups.
    auto addPage = [&](const QString& name, QStyle::StandardPixmap icon, const QString& intro) {
        // Each page scrolls on its own, so a long page does not force the dialog to grow.
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("Page ") + name);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget;
        auto* lay = new QVBoxLayout(content);
        lay->setContentsMargins(4, 0, 4, 0);
        lay->setSpacing(10);
        auto* title = new QLabel(name);
        QFont f = title->font();
        f.setBold(true);
        // Page titles are 1.35 times the normal size, e.g. 9 pt text becomes about 12.2 pt.
        f.setPointSizeF(f.pointSizeF() * 1.35);
        title->setFont(f);
        lay->addWidget(title);
        if (!intro.isEmpty())
            lay->addWidget(note(intro));
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        lay->addWidget(line);
        scroll->setWidget(content);
        u.stack->addWidget(scroll);
        u.names << name;
        auto* item = new QListWidgetItem(st->standardIcon(icon), name);
        item->setSizeHint(QSize(160, 30));
        u.pageList->addItem(item);
        return lay;
    };

    // ---- General ------------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::General, QStyle::SP_ComputerIcon, QStringLiteral("Program behaviour and messages."));
        auto* prog = vbox();
        u.check(prog, QStringLiteral("Automatically check for updates"), keys::AutoUpdateCheck);
        u.check(prog, QStringLiteral("Minimize application to system tray only"), keys::MinimizeToTray);
        auto* hintRow = new QHBoxLayout;
        // Made with no layout so that it can share one row with its delay box.
        QCheckBox* hints = u.check(nullptr, QStringLiteral("Show application toolbutton hints / delay"), keys::ShowHint);
        hintRow->addWidget(hints);
        hintRow->addWidget(u.spin(keys::HintPause, 0, 10000, QStringLiteral(" ms")));
        hintRow->addStretch(1);
        prog->addLayout(hintRow);
        group(p, QStringLiteral("Program"), prog);

        auto* tb = formLayout();
        u.toolbarBitmaps = u.list(keys::ToolbarBitmaps, {QStringLiteral("Small bitmaps"), QStringLiteral("Large bitmaps")});
        tb->addRow(QStringLiteral("Toolbar bitmaps:"), u.toolbarBitmaps);
        group(p, QStringLiteral("Toolbars"), tb);

        auto* editing = vbox();
        u.check(editing, QStringLiteral("Comment fields act as memo (accept \"Enter\" and \"Tab\" keys)"), keys::CommentIsMemo);
        u.check(editing, QStringLiteral("Show warning if editing all songs in a folder"), keys::FolderEdit);
        u.check(editing, QStringLiteral("Automatically hide/show ARTIST on changing to/from compilation album"), keys::ShowArtist);
        group(p, QStringLiteral("Editing"), editing);
        p->addStretch(1);
    }

    // ---- Display --------------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::Display, QStyle::SP_DesktopIcon, QStringLiteral("How the grids and panels look."));
        auto* grids = vbox();
        u.check(grids, QStringLiteral("Show song rating as stars"), keys::SongRating);
        u.check(grids, QStringLiteral("Show album rating as stars"), keys::AlbumRating);
        u.check(grids, QStringLiteral("Display song duration columns without milliseconds"), keys::ShowMilliseconds);
        u.check(grids, QStringLiteral("Show labels in the album list"), keys::AlbumlistLabels);
        group(p, QStringLiteral("Grids"), grids);

        auto* ind = new QGridLayout;
        ind->setHorizontalSpacing(16);
        // Nine indicator switches laid out three per row.
        const std::array<std::pair<const char*, const keys::BoolKey*>, 9> indicators = {{
            {"Album grid", &keys::AlbumIndicator},
            {"Album list", &keys::AlbumlistIndicator},
            {"Songs", &keys::SongsIndicator},
            {"Playlist", &keys::PlaylistIndicator},
            {"History", &keys::HistoryIndicator},
            {"Folder files", &keys::FilelistIndicator},
            {"Album art tab", &keys::ArtTabIndicator},
            {"EXT Info tab", &keys::ExtTabIndicator},
            {"Files tab", &keys::FileTabIndicator},
        }};
        // Row is i / 3 and column is i % 3. The fifth entry (i = 4, History) lands in row 1,
        // column 1, giving a 3 by 3 grid in reading order.
        for (std::size_t i = 0; i < indicators.size(); ++i)
            ind->addWidget(u.check(nullptr, QString::fromUtf8(indicators[i].first), *indicators[i].second),
                           static_cast<int>(i / 3), static_cast<int>(i % 3));
        group(p, QStringLiteral("Row indicator column"), ind);

        auto* look = formLayout();
        look->addRow(QStringLiteral("Colour adjustment:"), u.spin(keys::ColorAdjustment, 0, 64));
        look->addRow(QStringLiteral("Panel border width:"), u.spin(keys::PanelBorderwidth, 0, 32, QStringLiteral(" px")));
        look->addRow(QStringLiteral("Album grid background:"),
                     pathRow(u.edit(keys::DisplayFilename), this, false, QStringLiteral("Album grid background image")));
        group(p, QStringLiteral("Look and feel"), look);
        p->addStretch(1);
    }

    // ---- Player ---------------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::Player, QStyle::SP_MediaPlay,
                                 QStringLiteral("Decoding and sound output. Changes take effect with the next song."));
        auto* out = formLayout();
        u.driver = u.list(keys::Driver, {QStringLiteral("Default (audio library)"), QStringLiteral("Audio library (FFmpeg)"),
                                         QStringLiteral("Plain WAV decoder")});
        out->addRow(QStringLiteral("Decoder:"), u.driver);
        // Not made with list(): its entries depend on the devices found at load time, and it is
        // saved by the device name held in each entry's data rather than by index. readSettings
        // and writeSettings handle it directly.
        u.device = new QComboBox;
        u.device->setMinimumWidth(200);
        u.device->setObjectName(keyName(keys::Device.section, keys::Device.key));
        out->addRow(QStringLiteral("Output device:"), u.device);
        u.sampleFormat = u.list(keys::Bitrate, {QStringLiteral("16 bit integer"), QStringLiteral("24 bit integer"),
                                                QStringLiteral("32 bit floating point"), QStringLiteral("As the song (automatic)")});
        out->addRow(QStringLiteral("Internal sample format:"), u.sampleFormat);
        // The sample-rate list may be left with no entry chosen (index -1) while the sample format
        // follows each song; see onSampleFormatChanged.
        u.sampleRate = u.list(keys::Samplerate, {QStringLiteral("44100 Hz"), QStringLiteral("48000 Hz"),
                                                 QStringLiteral("88200 Hz"), QStringLiteral("96000 Hz")});
        // Kept as its own label widget so that onSampleFormatChanged can hide it together with the
        // combo box.
        u.sampleRateLabel = new QLabel(QStringLiteral("Sample rate:"));
        out->addRow(u.sampleRateLabel, u.sampleRate);
        group(p, QStringLiteral("Output"), out);

        auto* speed = new QHBoxLayout;
        u.speedLow = new QRadioButton(QStringLiteral("Low"));
        u.speedLow->setObjectName(QStringLiteral("Player/Interval Low"));
        u.speedHigh = new QRadioButton(QStringLiteral("High"));
        u.speedHigh->setObjectName(QStringLiteral("Player/Interval High"));
        // A button group is exclusive by default, so exactly one of the two speeds stays ticked.
        // It is parented to the dialog because it is not a widget that any layout would own.
        auto* speedGroup = new QButtonGroup(this);
        speedGroup->addButton(u.speedLow);
        speedGroup->addButton(u.speedHigh);
        speed->addWidget(u.speedLow);
        speed->addWidget(u.speedHigh);
        speed->addSpacing(16);
        speed->addWidget(note(QStringLiteral("How often the spectrum and level meters are redrawn.")), 1);
        group(p, QStringLiteral("Display speed"), speed);
        p->addStretch(1);
    }

    // ---- Replay gain ------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::ReplayGain, QStyle::SP_MediaVolume,
                                 QStringLiteral("Playback volume from the songs' replay gain values."));
        auto* form = formLayout();
        u.gainMode = u.list(keys::KindReplayGain,
                            {QStringLiteral("No replaygain"), QStringLiteral("Track gain"), QStringLiteral("Album gain")});
        form->addRow(QStringLiteral("Replay gain mode:"), u.gainMode);
        QStringList gains;
        // Sixteen entries: index n means minus n dB. For example, index 6 is "-6 dB", and 6 is the
        // value saved for DefaultGain.
        for (int db = 0; db <= 15; ++db)
            gains << (db == 0 ? QStringLiteral("0 dB") : QStringLiteral("-%1 dB").arg(db));
        u.defaultGain = u.list(keys::DefaultGain, gains);
        u.defaultGainLabel = new QLabel(QStringLiteral("Default gain:"));
        form->addRow(u.defaultGainLabel, u.defaultGain);
        auto* lay = vbox();
        lay->addLayout(form);
        lay->addWidget(note(QStringLiteral("The default gain is used for songs that carry no replay gain value.")));
        group(p, QStringLiteral("Replay gain"), lay);
        p->addStretch(1);
    }

    // ---- Tags -----------------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::Tags, QStyle::SP_FileDialogDetailedView,
                                 QStringLiteral("Which tags are written when songs are saved. Tags that are not "
                                                "chosen are removed when \"Delete unused tags\" is ticked."));
        auto* id3 = vbox();
        u.tagVersion24 = u.check(id3, QStringLiteral("Save all tags in v2.4 format (not compliant with all ACM Codecs!)"),
                                 keys::TagVersion24);
        u.check(id3, QStringLiteral("Swap creation with last access"), keys::AgentCompliant);
        group(p, QStringLiteral("ID3v2 and file dates"), id3);

        // Object names for the tag boxes come from tagVersionBoxNames. The list must hold at least
        // kTagVersionBoxes entries, since at() is called for each index.
        const QStringList& names = tagVersionBoxNames();
        const QString v23 = QStringLiteral("Save ID3 v2.3 tag");
        const QString v1 = QStringLiteral("Save ID3 v1.1 tag");
        const QString del = QStringLiteral("Delete unused tags");
        const QString ape = QStringLiteral("Save APE v2 tag");
        // Captions are in flag order, four per format: APE, FLAC, Ogg, then MP3. Boxes 1, 5, 9 and
        // 12 are the ID3v2 switches that onTagVersion24Toggled renames.
        const std::array<QString, kTagVersionBoxes> captions = {
            ape, v23, v1, del,                                     // APE
            QStringLiteral("Save FLAC tag (Vorbis comments)"), v23, v1, del, // FLAC
            QStringLiteral("Save OGG tag (Vorbis comments)"), v23, v1, del,  // Ogg
            v23, v1, del, ape,                                     // MP3
        };
        for (int i = 0; i < kTagVersionBoxes; ++i) {
            auto* box = new QCheckBox(captions[static_cast<std::size_t>(i)]);
            box->setObjectName(names.at(i));
            u.tagBoxes[static_cast<std::size_t>(i)] = box;
        }
        auto* grid = new QGridLayout;
        grid->setSpacing(10);
        const std::array<QString, 4> groupTitles = {QStringLiteral("Monkey's Audio (APE)"), QStringLiteral("FLAC"),
                                                    QStringLiteral("Ogg Vorbis"), QStringLiteral("MP3, AAC and Musepack")};
        // The MP3 group lists the APE tag before the delete switch.
        const std::array<std::array<int, 4>, 4> order = {{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 15, 14}}};
        for (int g = 0; g < 4; ++g) {
            auto* box = new QGroupBox(groupTitles[static_cast<std::size_t>(g)]);
            auto* lay = vbox();
            for (int idx : order[static_cast<std::size_t>(g)])
                lay->addWidget(u.tagBoxes[static_cast<std::size_t>(idx)]);
            box->setLayout(lay);
            // Four groups in a 2 by 2 grid: g / 2 is the row and g % 2 the column. For example,
            // FLAC (g = 1) sits at row 0, column 1.
            grid->addWidget(box, g / 2, g % 2);
        }
        p->addLayout(grid);
        p->addStretch(1);
    }

    // ---- Album art --------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::AlbumArt, QStyle::SP_DirOpenIcon, QStringLiteral("Cover images beside the songs."));
        auto* images = vbox();
        u.check(images, QStringLiteral("Only show and use images with a valid image header"), keys::JpgCompliant);
        u.check(images, QStringLiteral("Rename \"empty album image\" to ...<album name> - empty.jpg"), keys::AlwaysRename);
        u.check(images, QStringLiteral("Use internal image viewer"), keys::ViewerInternal);
        auto* emptyForm = formLayout();
        emptyForm->addRow(QStringLiteral("Empty album image:"),
                          pathRow(u.edit(keys::AlbumFilename), this, false, QStringLiteral("Empty album image")));
        images->addLayout(emptyForm);
        group(p, QStringLiteral("Images"), images);

        auto* pic = vbox();
        u.check(pic, QStringLiteral("Keep the proportions of the album art picture"), keys::AlbumartProportional);
        u.check(pic, QStringLiteral("Show the album art picture outside the tab"), keys::AlbumartOutside);
        u.check(pic, QStringLiteral("Align the album art picture left"), keys::AlbumartLeftAlign);
        group(p, QStringLiteral("Album art picture"), pic);

        auto* folderRow = new QHBoxLayout;
        // Not tied to a key: its state is derived from and folded back into the folder image size
        // on read and write.
        u.folderImageOverride = new QCheckBox(QStringLiteral("Resize folder image (folder.jpg) to"));
        u.folderImageOverride->setObjectName(QStringLiteral("Templates/Folder image size override"));
        u.folderImageSize = new QLineEdit;
        u.folderImageSize->setObjectName(keyName(keys::FolderImageSize.section, keys::FolderImageSize.key));
        // The validator allows only whole numbers from 0 to 4000 to be typed, which is why
        // readSettings and writeSettings can treat the text as a plain size.
        u.folderImageSize->setValidator(new QIntValidator(0, 4000, u.folderImageSize));
        u.folderImageSize->setMaximumWidth(70);
        u.folderImageSize->setAlignment(Qt::AlignRight);
        folderRow->addWidget(u.folderImageOverride);
        folderRow->addWidget(u.folderImageSize);
        folderRow->addWidget(new QLabel(QStringLiteral("pixels square")));
        folderRow->addStretch(1);
        auto* folderLay = vbox();
        folderLay->addLayout(folderRow);
        folderLay->addWidget(note(QStringLiteral("Without resizing the folder image keeps the size of the cover.")));
        group(p, QStringLiteral("Folder image"), folderLay);
        p->addStretch(1);
    }

    // ---- Database ---------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::Database, QStyle::SP_DriveHDIcon, QStringLiteral("The open library and the playlist database."));
        auto* lib = vbox();
        u.check(lib, QStringLiteral("If song/folder is not found then use active drive"), keys::VirtualDrive);
        group(p, QStringLiteral("Library"), lib);

        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(10);
        grid->setColumnStretch(1, 1);
        // Each maintenance button only emits a signal of this dialog. The work is done by whoever
        // is connected to those signals.
        const struct {
            const char* caption;
            const char* text;
            void (TOptions1::*signal)();
        } actions[] = {
            {"Create indexes", "Rebuild the indexes of the library's album and song tables.",
             &TOptions1::createIndexesRequested},
            {"Compress database", "Compact the library and the playlist database.", &TOptions1::compressDatabaseRequested},
            {"Repair database", "Check and repair the library and the playlist database.",
             &TOptions1::repairDatabaseRequested},
            {"Migrate drive letter", "Move the song paths stored in the library to another drive or volume.",
             &TOptions1::migrateVolumeRequested},
        };
        int row = 0;
        for (const auto& a : actions) {
            auto* button = new QPushButton(QString::fromUtf8(a.caption));
            button->setObjectName(QString::fromUtf8(a.caption));
            button->setMinimumWidth(160);
            // Connecting a button's clicked signal to the member signal re-emits it, so a click on
            // "Repair database" emits repairDatabaseRequested.
            connect(button, &QPushButton::clicked, this, a.signal);
            grid->addWidget(button, row, 0);
            grid->addWidget(note(QString::fromUtf8(a.text)), row, 1);
            ++row;
        }
        group(p, QStringLiteral("Maintenance"), grid);
        p->addStretch(1);
    }

    // ---- Filemanager ------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::Filemanager, QStyle::SP_DirIcon, QStringLiteral("Folder view, file names and default folders."));
        auto* folders = vbox();
        u.check(folders, QStringLiteral("In folder view always automaticly expand/collapse folders"), keys::AutoExpand);
        u.check(folders, QStringLiteral("In folder view direct insert song information into all columns"), keys::DirectLoad);
        u.check(folders, QStringLiteral("Always convert new filenames to lowercase"), keys::FolderLowercase);
        group(p, QStringLiteral("Folders and file names"), folders);

        auto* paths = new QGridLayout;
        paths->setHorizontalSpacing(10);
        paths->setColumnStretch(1, 1);
        // The path boxes and their edits are saved by hand: an unticked box removes the stored
        // path instead of saving the text.
        u.libraryPathCheck = new QCheckBox(QStringLiteral("Default library path"));
        u.libraryPathCheck->setObjectName(QStringLiteral("File manager/Library path check"));
        u.libraryPath = new QLineEdit;
        u.libraryPath->setObjectName(keyName(keys::LibraryPath.section, keys::LibraryPath.key));
        u.playlistPathCheck = new QCheckBox(QStringLiteral("Default playlist path"));
        u.playlistPathCheck->setObjectName(QStringLiteral("File manager/Playlist path check"));
        u.playlistPath = new QLineEdit;
        u.playlistPath->setObjectName(keyName(keys::PlaylistPath.section, keys::PlaylistPath.key));
        paths->addWidget(u.libraryPathCheck, 0, 0);
        paths->addWidget(pathRow(u.libraryPath, this, true, QStringLiteral("Default library path")), 0, 1);
        paths->addWidget(u.playlistPathCheck, 1, 0);
        paths->addWidget(pathRow(u.playlistPath, this, true, QStringLiteral("Default playlist path")), 1, 1);
        group(p, QStringLiteral("Default folders"), paths);

        auto* limits = new QHBoxLayout;
        limits->setSpacing(6);
        const std::array<std::pair<const char*, const keys::IntKey*>, 3> sizes = {
            {{" Path", &keys::PathSize}, {" File", &keys::FileSize}, {" Buffer", &keys::BufferSize}}};
        for (const auto& [caption, key] : sizes) {
            auto* label = new QLabel(QString::fromUtf8(caption));
            // Each length limit ranges from 0 to 255.
            QSpinBox* box = u.spin(*key, 0, 255);
            // The buddy ties each caption to its box, so the label gives keyboard focus to the
            // spin box it names.
            label->setBuddy(box);
            limits->addWidget(label);
            limits->addWidget(box);
            limits->addSpacing(10);
        }
        limits->addStretch(1);
        auto* limitsLay = vbox();
        limitsLay->addLayout(limits);
        limitsLay->addWidget(note(QStringLiteral("Longest folder and file name parts the organise commands build, and "
                                                 "the characters kept in reserve.")));
        group(p, QStringLiteral("Organise length limits"), limitsLay);
        p->addStretch(1);
    }

    // ---- Templates --------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::Templates, QStyle::SP_FileDialogContentsView,
                                 QStringLiteral("Naming templates for organising files and for the player's display lines."));
        auto* org = formLayout();
        org->addRow(QStringLiteral("Organize:"), u.edit(keys::OrganizeTemplate));
        org->addRow(QStringLiteral("Various artists:"), u.edit(keys::VaOrganizeTemplate));
        auto* orgLay = vbox();
        orgLay->addLayout(org);
        u.check(orgLay, QStringLiteral("Create playlist.m3u in destination directory"), keys::AutoPlaylist);
        u.check(orgLay, QStringLiteral("Create folder.jpg in destination directory"), keys::AutoCreate);
        group(p, QStringLiteral("Organise"), orgLay);

        auto* disp = formLayout();
        disp->addRow(QStringLiteral("Header top line:"), u.edit(keys::TopTemplate));
        disp->addRow(QStringLiteral("Header bottom line:"), u.edit(keys::BottomTemplate));
        disp->addRow(QStringLiteral("Header small line:"), u.edit(keys::SmallTemplate));
        disp->addRow(QStringLiteral("Track line:"), u.edit(keys::TrackTemplate));
        disp->addRow(QStringLiteral("Info line:"), u.edit(keys::InfoTemplate));
        disp->addRow(QStringLiteral("Artist line:"), u.edit(keys::ArtistTemplate));
        disp->addRow(QStringLiteral("Album line:"), u.edit(keys::AlbumTemplate));
        group(p, QStringLiteral("Player display"), disp);
        p->addStretch(1);
    }

    // ---- Internet ---------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::Internet, QStyle::SP_DriveNetIcon, QStringLiteral("Proxy, CDDB look-ups and web pages."));
        auto* proxy = formLayout();
        u.proxyEnabled = u.check(nullptr, QStringLiteral("Use a proxy server"), keys::ProxyEnabled);
        proxy->addRow(u.proxyEnabled);
        u.proxyServer = u.edit(keys::ProxyServer);
        u.proxyPort = u.edit(keys::ProxyPort);
        // Ports from 0 to 65535 can be typed, and the field rejects anything that is not a number.
        u.proxyPort->setValidator(new QIntValidator(0, 65535, u.proxyPort));
        u.proxyPort->setMaximumWidth(90);
        u.proxyUser = u.edit(keys::ProxyUsername);
        // The password is not key-bound. It is read and written through the settings' password
        // calls for the proxy section, and the echo mode hides what is typed.
        u.proxyPassword = new QLineEdit;
        u.proxyPassword->setObjectName(QStringLiteral("Internet proxy/Password"));
        u.proxyPassword->setEchoMode(QLineEdit::Password);
        proxy->addRow(QStringLiteral("Server:"), u.proxyServer);
        proxy->addRow(QStringLiteral("Port:"), u.proxyPort);
        proxy->addRow(QStringLiteral("User name:"), u.proxyUser);
        proxy->addRow(QStringLiteral("Password:"), u.proxyPassword);
        proxy->addRow(u.check(nullptr, QStringLiteral("Enable basic proxy authentication"), keys::ProxyBasic));
        group(p, QStringLiteral("Proxy server"), proxy);

        auto* cddb = formLayout();
        cddb->addRow(QStringLiteral("CDDB server:"), u.edit(keys::FreedbServer));
        cddb->addRow(QStringLiteral("E-mail address:"), u.edit(keys::FreedbEmail));
        group(p, QStringLiteral("CDDB"), cddb);

        auto* web = vbox();
        u.check(web, QStringLiteral("Use internal internet browser"), keys::BrowserInternal);
        u.check(web, QStringLiteral("Hide internal browser on deactivate browser"), keys::BrowserHide);
        u.check(web, QStringLiteral("Block pop-up windows"), keys::BrowserBlockPopup);
        auto* timeout = formLayout();
        // The time-out is limited to 1000 to 600000 ms, that is 1 second to 10 minutes.
        timeout->addRow(QStringLiteral("Network time-out:"), u.spin(keys::TimeOut, 1000, 600000, QStringLiteral(" ms")));
        web->addLayout(timeout);
        group(p, QStringLiteral("Web"), web);
        p->addStretch(1);
    }

    // ---- Audioscrobbler ---------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::Audioscrobbler, QStyle::SP_MediaSeekForward,
                                 QStringLiteral("Submit the songs you play to your Last.FM account."));
        auto* form = formLayout();
        u.scrobblerEnabled = u.check(nullptr, QStringLiteral("Enable audioscrobbler plugin"), keys::ScrobblerEnabled);
        form->addRow(u.scrobblerEnabled);
        u.scrobblerUser = u.edit(keys::ScrobblerUsername);
        // As with the proxy, the password goes through the settings' password calls for the
        // scrobbler section, not through a key binding.
        u.scrobblerPassword = new QLineEdit;
        u.scrobblerPassword->setObjectName(QStringLiteral("Audioscrobbler/Password"));
        u.scrobblerPassword->setEchoMode(QLineEdit::Password);
        form->addRow(QStringLiteral("User name:"), u.scrobblerUser);
        form->addRow(QStringLiteral("Password:"), u.scrobblerPassword);
        form->addRow(u.check(nullptr, QStringLiteral("Log connection"), keys::ScrobblerLogHttp));
        form->addRow(u.check(nullptr, QStringLiteral("Log queue"), keys::ScrobblerLogQueue));
        group(p, QStringLiteral("Account"), form);
        p->addStretch(1);
    }

    // ---- Components -------------------------------------------------------
    {
        QVBoxLayout* p = addPage(page::Components, QStyle::SP_FileDialogListView,
                                 QStringLiteral("The parts of Korvalune that decode, tag, measure and submit songs."));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(10);
        grid->setColumnStretch(2, 1);
        // Every component is part of the program itself, so each counts as
        // present: its button shows the "Settings" caption and opens its page.
        const struct {
            const char* name;
            const char* caption;
            const QString* target;
            const char* text;
        } components[] = {
            {"ComponentDecoder", "Settings BASS DLLs (APE/FLAC/OGG/MP3/WMA", &page::Player,
             "Decoding of all supported audio formats."},
            {"ComponentMp4", "Settings MP4 TAG Read/write", &page::Tags, "Reading and writing MP4 and M4A tags."},
            {"ComponentReplayGain", "Settings replaygain scanner", &page::ReplayGain,
             "Measuring track and album loudness."},
            {"ComponentScrobbler", "Settings Last.FM audioscrobbler", &page::Audioscrobbler,
             "Submitting played songs to Last.FM."},
        };
        int row = 0;
        for (const auto& c : components) {
            auto* button = new QPushButton(QString::fromUtf8(c.caption));
            button->setObjectName(QString::fromUtf8(c.name));
            // Padding the natural width by 24 pixels keeps the long captions from touching the
            // button edges.
            button->setMinimumWidth(button->sizeHint().width() + 24);
            // The page name is copied into the lambda, so the click handler does not hold on to
            // the loop's element.
            const QString target = *c.target;
            // The "Settings" button jumps to the page that configures that component, using the
            // same name matching as any other showPage call.
            connect(button, &QPushButton::clicked, this, [this, target] { showPage(target); });
            auto* reinstall = new QPushButton(QStringLiteral("Reinstall"));
            reinstall->setObjectName(QString::fromUtf8(c.name) + QStringLiteral("Reinstall"));
            // Always disabled; the tooltip gives the reason.
            reinstall->setEnabled(false);
            reinstall->setToolTip(QStringLiteral("This component is built into Korvalune: there is nothing to download."));
            grid->addWidget(button, row, 0);
            grid->addWidget(reinstall, row, 1);
            grid->addWidget(note(QString::fromUtf8(c.text)), row, 2);
            ++row;
        }
        group(p, QStringLiteral("Installed components"), grid);
        p->addWidget(note(QStringLiteral("All components are built into this version of Korvalune.")));
        p->addStretch(1);
    }

    // Selecting a row shows the page with the same index. This only works because addPage keeps
    // the list and the stack in the same order.
    connect(u.pageList, &QListWidget::currentRowChanged, u.stack, &QStackedWidget::setCurrentIndex);
    // Set after the connection so that the first page is shown on opening.
    u.pageList->setCurrentRow(0);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    u.ok = new QPushButton(QStringLiteral("Ok"));
    u.ok->setObjectName(QStringLiteral("Ok"));
    // As the default button, Ok is triggered by Enter anywhere in the dialog that does not use the
    // key itself, which saves and closes.
    u.ok->setDefault(true);
    u.ok->setMinimumWidth(90);
    u.cancel = new QPushButton(QStringLiteral("Cancel"));
    u.cancel->setObjectName(QStringLiteral("Cancel"));
    u.cancel->setMinimumWidth(90);
    buttons->addWidget(u.ok);
    buttons->addWidget(u.cancel);
    outer->addLayout(buttons);

    resize(820, 600);
    setMinimumSize(720, 480);
}

// Loads every control from settings. m_loading is set for the whole load so the toolbar slot can
// tell loading apart from user changes.
void TOptions1::readSettings() {
    Ui& u = *m_ui;
    Settings& s = m_settings;
    m_loading = true;

    for (auto& [box, key] : u.bools)
        box->setChecked(s.get(*key));
    for (auto& [box, key] : u.ints)
        box->setValue(s.get(*key));
    for (auto& [line, key] : u.strings)
        line->setText(s.get(*key));
    // A stored index outside a list chooses its first entry; the sample rate
    // keeps "none" for the interlock below.
    for (auto& [combo, key] : u.lists) {
        const int v = s.get(*key);
        // Out-of-range stored indices fall back to entry 0, except for the sample rate, which
        // falls back to -1. For example, a stored 5 for the three-entry decoder list selects entry
        // 0, while a stored 9 for the sample rate selects nothing until onSampleFormatChanged
        // decides.
        combo->setCurrentIndex(v >= 0 && v < combo->count() ? v : (combo == u.sampleRate ? -1 : 0));
    }

    // Output device: the default device, the enumerated ones and the stored
    // name even when it is not connected now.
    u.device->clear();
    // The first entry carries an empty name as its data, so choosing it saves an empty device
    // name.
    u.device->addItem(QStringLiteral("Default device"), QString());
    for (const QString& name : outputDeviceNames())
        if (!name.isEmpty())
            u.device->addItem(name, name);
    const QString device = s.get(keys::Device);
    // A stored device that is not in the enumerated list is added anyway, so opening and saving
    // the dialog does not silently switch to another device.
    if (!device.isEmpty() && u.device->findData(device) < 0)
        u.device->addItem(device, device);
    // findData returns -1 when no entry matches; max then falls back to the first entry.
    u.device->setCurrentIndex(std::max(0, u.device->findData(device)));

    // Values above 70 show as High. Since writeSettings saves only 70 or 100, a stored 50 shows as
    // Low and is saved back as 70.
    const int interval = s.get(keys::Interval);
    (interval > 70 ? u.speedHigh : u.speedLow)->setChecked(true);

    // Tag versions.
    const TagVersionFlags flags = decodeTagVersions(s.get(keys::TagVersions));
    for (int i = 0; i < kTagVersionBoxes; ++i)
        u.tagBoxes[static_cast<std::size_t>(i)]->setChecked(flags[static_cast<std::size_t>(i)]);

    // Folder image size: the override box is ticked for any size but "0".
    const QString folderSize = s.get(keys::FolderImageSize).trimmed();
    // An empty or "0" value leaves the box unticked. For example, "300" ticks the box and shows
    // 300, while "" shows "0".
    const bool resize = !folderSize.isEmpty() && folderSize != u"0";
    u.folderImageOverride->setChecked(resize);
    u.folderImageSize->setText(resize ? folderSize : QStringLiteral("0"));

    // Default folders: a stored key means the box is ticked.
    u.libraryPathCheck->setChecked(s.exists(keys::LibraryPath));
    u.libraryPath->setText(s.get(keys::LibraryPath));
    u.playlistPathCheck->setChecked(s.exists(keys::PlaylistPath));
    u.playlistPath->setText(s.get(keys::PlaylistPath));

    // Both passwords are kept as loaded so that writeSettings can tell whether the user edited
    // them.
    u.proxyPasswordRead = s.password(QString::fromLatin1(keys::ProxySection));
    u.proxyPassword->setText(u.proxyPasswordRead);
    u.scrobblerPasswordRead = s.password(QString::fromLatin1(keys::ScrobblerSection));
    u.scrobblerPassword->setText(u.scrobblerPasswordRead);

    // Bring the dependent controls in line with what was read.
    onSampleFormatChanged(u.sampleFormat->currentIndex());
    onGainModeChanged(u.gainMode->currentIndex());
    onFolderImageOverrideToggled(u.folderImageOverride->isChecked());
    onTagVersion24Toggled(u.tagVersion24->isChecked());
    m_loading = false;
}

// Saves every control. It is called only from the Ok button, and the dialog closes right after it.
void TOptions1::writeSettings() {
    Ui& u = *m_ui;
    Settings& s = m_settings;
    // All keys go to the file in one write.
    IniFile::Batch batch(s.file());

    for (auto& [box, key] : u.bools)
        s.set(*key, box->isChecked());
    for (auto& [box, key] : u.ints)
        s.set(*key, box->value());
    for (auto& [line, key] : u.strings)
        s.set(*key, line->text());
    for (auto& [combo, key] : u.lists)
        s.set(*key, combo->currentIndex());

    // Saves the device name held in the entry's data, not its caption, so the default device saves
    // an empty name.
    s.set(keys::Device, u.device->currentData().toString());
    s.set(keys::Interval, u.speedHigh->isChecked() ? 100 : 70);

    TagVersionFlags flags{};
    for (int i = 0; i < kTagVersionBoxes; ++i)
        flags[static_cast<std::size_t>(i)] = u.tagBoxes[static_cast<std::size_t>(i)]->isChecked();
    s.set(keys::TagVersions, encodeTagVersions(flags));

    const QString folderSize = u.folderImageSize->text().trimmed();
    // An unticked box or an empty field saves "0", the value readSettings treats as no resizing.
    s.set(keys::FolderImageSize, u.folderImageOverride->isChecked() && !folderSize.isEmpty() ? folderSize
                                                                                             : QStringLiteral("0"));

    // A default folder is kept only while its box is ticked; an empty one
    // would name no folder at all.
    const auto writePath = [&s](const keys::StrKey& key, QCheckBox* box, QLineEdit* edit) {
        // A ticked box with only spaces removes the key, so on the next load the box shows
        // unticked.
        if (box->isChecked() && !edit->text().trimmed().isEmpty())
            s.set(key, edit->text().trimmed());
        else
            s.remove(key);
    };
    writePath(keys::LibraryPath, u.libraryPathCheck, u.libraryPath);
    writePath(keys::PlaylistPath, u.playlistPathCheck, u.playlistPath);

    // A proxy counts as enabled only with every value filled in.
    const bool proxyComplete = !u.proxyServer->text().trimmed().isEmpty() && !u.proxyPort->text().trimmed().isEmpty() &&
                               !u.proxyUser->text().trimmed().isEmpty() && !u.proxyPassword->text().isEmpty();
    s.set(keys::ProxyEnabled, u.proxyEnabled->isChecked() && proxyComplete);
    // Saving only on change avoids rewriting a password the user never touched.
    if (u.proxyPassword->text() != u.proxyPasswordRead)
        s.setPassword(QString::fromLatin1(keys::ProxySection), u.proxyPassword->text());

    // The scrobbler is saved as enabled only when it is ticked and both user name and password are
    // filled in.
    const bool scrobblerComplete = !u.scrobblerUser->text().trimmed().isEmpty() && !u.scrobblerPassword->text().isEmpty();
    s.set(keys::ScrobblerEnabled, u.scrobblerEnabled->isChecked() && scrobblerComplete);
    if (u.scrobblerPassword->text() != u.scrobblerPasswordRead)
        s.setPassword(QString::fromLatin1(keys::ScrobblerSection), u.scrobblerPassword->text());

    s.flush();
}

// Matching ignores case and surrounding spaces, so " replay GAIN " selects row 3. An unknown name
// changes nothing.
void TOptions1::showPage(const QString& name) {
    for (int i = 0; i < m_ui->names.size(); ++i)
        if (m_ui->names.at(i).compare(name.trimmed(), Qt::CaseInsensitive) == 0) {
            m_ui->pageList->setCurrentRow(i);
            return;
        }
}

// Returns a copy of the names in page-list order.
QStringList TOptions1::pageNames() const {
    return m_ui->names;
}

// Escape with no modifier keys clicks Cancel, which closes without saving. Escape with modifiers
// is swallowed and does nothing.
void TOptions1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (event->modifiers() == Qt::NoModifier)
            m_ui->cancel->click();
        // Accepting and returning keeps QDialog from handling Escape itself.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TOptions1::onSampleFormatChanged(int index) {
    Ui& u = *m_ui;
    // The fourth format follows each song, sample rate included.
    const bool automatic = index == 3;
    u.sampleRate->setVisible(!automatic);
    u.sampleRateLabel->setVisible(!automatic);
    if (automatic)
        u.sampleRate->setCurrentIndex(-1);
    else if (u.sampleRate->currentIndex() < 0)
        u.sampleRate->setCurrentIndex(0);
}

void TOptions1::onGainModeChanged(int index) {
    Ui& u = *m_ui;
    // Index 0 is "No replaygain". Any other mode shows the default gain.
    const bool gain = index > 0;
    u.defaultGain->setEnabled(gain);
    u.defaultGain->setVisible(gain);
    u.defaultGainLabel->setVisible(gain);
    // With gain off the default resets to index 0 (0 dB), so that is the value saved.
    if (!gain)
        u.defaultGain->setCurrentIndex(0);
}

void TOptions1::onFolderImageOverrideToggled(bool on) {
    Ui& u = *m_ui;
    // Turning the override on keeps whatever the field holds, which is "0" after it was last
    // turned off.
    u.folderImageSize->setEnabled(on);
    if (!on)
        u.folderImageSize->setText(QStringLiteral("0"));
}

void TOptions1::onTagVersion24Toggled(bool on) {
    const QString caption = on ? QStringLiteral("Save ID3 v2.4 tag") : QStringLiteral("Save ID3 v2.3 tag");
    // Only the captions of the four ID3v2 boxes change. Their ticks and saved flags stay the same;
    // the v2.4 choice itself is saved through its own key.
    for (int i : {1, 5, 9, 12})
        m_ui->tagBoxes[static_cast<std::size_t>(i)]->setText(caption);
}

// The new index is not needed here: any change only triggers the notice that it applies after a
// restart.
void TOptions1::onToolbarBitmapsChanged(int) {
    // No notice is shown while readSettings is filling the controls.
    if (!m_loading)
        host().ShowCenteredMessage(QStringLiteral("Toolbars bitmaps will only change after restart"));
}

} // namespace kv::ui
