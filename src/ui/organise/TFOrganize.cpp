/*
 * Shows the organise preview dialog. The destination-folder combo drives a caller-supplied
 * builder, and the resulting TOrganisePreview fills three lists: new files, existing files and
 * output paths. setBaseFolder normalises the folder and rebuilds only on a change; rebuild calls
 * the builder, fill recreates the rows, and fillStates repaints colours and labels from the entry
 * states that clicks and the select-all buttons toggle. done() keeps the dialog open until the
 * shown preview matches the typed folder and can organise. It then remembers the folder and stores
 * the options and window size.
 */
#include "ui/organise/TFOrganize.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "ui/organise/TSelectDrive1.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv::ui {

namespace {

// Settings list of up to ten remembered destination folders, most recent first.
const char* const PathsSection = "Organize Paths";

QTreeWidget* fileList(QWidget* parent, const QString& name) {
    auto* t = new QTreeWidget(parent);
    t->setObjectName(name);
    t->setRootIsDecorated(false);
    t->setUniformRowHeights(true);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setHeaderLabels({QStringLiteral("Filename"), QStringLiteral("Size (KB)"), QStringLiteral("Bitrate"),
                        QStringLiteral("Samplerate"), QStringLiteral("Folder")});
    // The file-name column takes the spare width, and the four numeric columns fit their contents.
    t->header()->setStretchLastSection(false);
    t->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < 5; ++c)
        t->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    return t;
}

// Selected and orphan rows get the light blue background. Orphans and rows flagged as errors get
// red text, so an orphan gets both.
void paintState(QTreeWidgetItem* item, int state, bool error) {
    const QColor highlight(0xcc, 0xe4, 0xf7);
    for (int c = 0; c < item->columnCount(); ++c) {
        item->setBackground(c, state == organise::StateSelected || state == organise::StateOrphan ? QBrush(highlight)
                                                                                                 : QBrush());
        item->setForeground(c, error || state == organise::StateOrphan ? QBrush(QColor(0xc0, 0x10, 0x10)) : QBrush());
    }
}

QTreeWidgetItem* itemOf(const organise::PreviewEntry& e) {
    auto* item = new QTreeWidgetItem;
    // An invalid entry shows only its error and name in the first column, which fill spans across
    // the row. Its source is shown as the tooltip.
    if (!e.valid()) {
        item->setText(0, e.error + QStringLiteral(" (") + e.name + u')');
        item->setToolTip(0, e.source);
        return item;
    }
    item->setText(0, e.name);
    // The tooltip shows the destination path, with a second line for the source when there is one.
    item->setToolTip(0, e.path + (e.source.isEmpty() ? QString() : QStringLiteral("\nfrom ") + e.source));
    item->setText(1, QString::number(e.sizeKb()));
    item->setText(2, QString::number(e.bitrate));
    item->setText(3, e.sampleRate);
    item->setText(4, QString::number(e.folder));
    for (int c = 1; c < 5; ++c)
        item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// A destination folder as typed, in the form its preview is built for.
QString cleanBase(const QString& typed) {
    const QString clean = typed.trimmed();
    // Normalises the text so that, for example, " /music//rock/ " and "/music/rock" compare equal.
    // A blank text stays empty, which rebuild treats as no preview.
    return clean.isEmpty() ? clean : QDir::cleanPath(QDir::fromNativeSeparators(clean));
}

} // namespace

TFOrganize::TFOrganize(PreviewFn preview, QWidget* parent) : QDialog(parent), m_build(std::move(preview)) {
    setObjectName(QStringLiteral("TFOrganize"));
    setWindowTitle(QStringLiteral("Organize songs to different directory"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Destination folder:"), this));
    m_base = new QComboBox(this);
    m_base->setObjectName(QStringLiteral("Base"));
    m_base->setEditable(true);
    // Typed folders are not added to the list; the list comes only from the remembered paths.
    m_base->setInsertPolicy(QComboBox::NoInsert);
    m_base->addItems(rememberedPaths());
    m_base->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    top->addWidget(m_base, 1);
    auto* browseButton = new QToolButton(this);
    browseButton->setText(QStringLiteral("..."));
    browseButton->setToolTip(QStringLiteral("Select the destination folder"));
    top->addWidget(browseButton);
    connect(browseButton, &QToolButton::clicked, this, [this] { browse(); });
    // Picking a remembered folder from the drop-down previews it at once.
    connect(m_base, &QComboBox::activated, this, [this] { setBaseFolder(m_base->currentText()); });
    // Leaving the field shows the preview of what it holds, except for the
    // organise button: a click there shows the preview first (done()).
    connect(m_base->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (QApplication::focusWidget() != m_organize)
            setBaseFolder(m_base->currentText());
    });
    // The filter catches Return and Enter in the field, so they preview the typed folder instead
    // of pressing the default organise button.
    m_base->lineEdit()->installEventFilter(this);

    auto* newBox = new QWidget(this);
    auto* newLayout = new QVBoxLayout(newBox);
    newLayout->setContentsMargins(0, 0, 0, 0);
    m_proposedLabel = new QLabel(newBox);
    m_proposedLabel->setObjectName(QStringLiteral("ProposedLabel"));
    m_proposed = fileList(newBox, QStringLiteral("ProposedFiles"));
    newLayout->addWidget(new QLabel(QStringLiteral("<b>New files</b>"), newBox));
    newLayout->addWidget(m_proposed, 1);
    newLayout->addWidget(m_proposedLabel);

    m_existingBox = new QWidget(this);
    auto* oldLayout = new QVBoxLayout(m_existingBox);
    oldLayout->setContentsMargins(0, 0, 0, 0);
    m_existingLabel = new QLabel(m_existingBox);
    m_existingLabel->setObjectName(QStringLiteral("ExistingLabel"));
    m_existing = fileList(m_existingBox, QStringLiteral("ExistingFiles"));
    oldLayout->addWidget(new QLabel(QStringLiteral("<b>Existing files</b>"), m_existingBox));
    oldLayout->addWidget(m_existing, 1);
    oldLayout->addWidget(m_existingLabel);

    auto* lists = new QSplitter(Qt::Horizontal, this);
    lists->addWidget(newBox);
    lists->addWidget(m_existingBox);
    lists->setChildrenCollapsible(false);

    m_folders = new QTreeWidget(this);
    m_folders->setObjectName(QStringLiteral("OutputPaths"));
    m_folders->setRootIsDecorated(false);
    m_folders->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Output paths")});
    m_folders->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_folders->setMaximumHeight(84);

    auto* options = new QHBoxLayout;
    m_autoPlaylist = new QCheckBox(QStringLiteral("Create playlist.m3u in destination directory"), this);
    m_autoCreate = new QCheckBox(QStringLiteral("Create folder.jpg in destination directory"), this);
    m_deleteEmpty = new QCheckBox(QStringLiteral("Delete empty folder after organize"), this);
    m_deleteOrganized = new QCheckBox(QStringLiteral("Delete songs from database after organize"), this);
    auto* optionGrid = new QGridLayout;
    optionGrid->addWidget(m_autoPlaylist, 0, 0);
    optionGrid->addWidget(m_autoCreate, 0, 1);
    optionGrid->addWidget(m_deleteEmpty, 1, 0);
    optionGrid->addWidget(m_deleteOrganized, 1, 1);
    options->addLayout(optionGrid);
    options->addStretch(1);
    // The check boxes start from the stored options. done() stores them back on both accept and
    // cancel.
    const organise::OrganiseOptions o = organise::OrganiseOptions::FromSettings();
    m_autoPlaylist->setChecked(o.autoPlaylist);
    m_autoCreate->setChecked(o.autoCreate);
    m_deleteEmpty->setChecked(o.deleteEmptyFolder);
    m_deleteOrganized->setChecked(o.deleteOrganized);

    auto* buttons = new QHBoxLayout;
    m_selectNew = new QPushButton(QStringLiteral("Select all new files!"), this);
    m_selectExisting = new QPushButton(QStringLiteral("Select all existing files!"), this);
    m_organize = new QPushButton(QStringLiteral("Organize selected files!"), this);
    m_organize->setObjectName(QStringLiteral("OrganizeButton"));
    // Being the default button, organise takes Enter elsewhere in the dialog, which still passes
    // through the checks in done().
    m_organize->setDefault(true);
    m_organize->setAutoDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    m_selectNew->setAutoDefault(false);
    m_selectExisting->setAutoDefault(false);
    buttons->addWidget(m_selectNew);
    buttons->addWidget(m_selectExisting);
    buttons->addStretch(1);
    buttons->addWidget(m_organize);
    buttons->addWidget(cancel);
    connect(m_selectNew, &QPushButton::clicked, this, [this] { selectAllNew(); });
    connect(m_selectExisting, &QPushButton::clicked, this, [this] { selectAllExisting(); });
    // Accepting goes through done(), which may keep the dialog open.
    connect(m_organize, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_proposed, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // Holding Ctrl while clicking is passed on as the control flag of the preview's toggle.
        clickProposed(m_proposed->indexOfTopLevelItem(item),
                      QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    });
    connect(m_existing, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        clickExisting(m_existing->indexOfTopLevelItem(item),
                      QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lists, 1);
    layout->addWidget(m_folders);
    layout->addLayout(options);
    layout->addLayout(buttons);

    // These sizes are used only without settings. Stored sizes are raised to at least 400 by 300.
    int w = 600;
    int h = 380;
    if (Settings* s = settings()) {
        w = s->get(keys::OrganizeScreenWidth);
        h = s->get(keys::OrganizeScreenHeight);
    }
    // m_baseWidth is the width without the existing-files list; adjustWidth widens the dialog by
    // half when that list appears.
    m_baseWidth = qMax(w, 400);
    resize(m_baseWidth, qMax(h, 300));
    m_existingBox->hide();
    // Selecting the first remembered folder only sets the text. activated is not emitted, so the
    // preview stays empty until setBaseFolder is called.
    m_base->setCurrentIndex(m_base->count() > 0 ? 0 : -1);
}

QString TFOrganize::baseFolder() const {
    // Returns the folder the shown preview was built for, which can differ from the text being
    // typed.
    return m_lastBase;
}

void TFOrganize::setBaseFolder(const QString& base) {
    const QString clean = cleanBase(base);
    // The cleaned form is written back into the field, so done() compares it against m_lastBase in
    // the same form.
    if (m_base->currentText() != clean)
        m_base->setEditText(clean);
    // An unchanged non-empty folder is not rebuilt. An empty one always rebuilds to an empty
    // preview, which clears the lists.
    if (clean == m_lastBase && !clean.isEmpty())
        return;
    m_lastBase = clean;
    rebuild();
}

void TFOrganize::rebuild() {
    // The wait cursor covers the builder call. An empty folder gives an empty preview without
    // calling the builder.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_lastBase.isEmpty())
        m_preview = organise::TOrganisePreview();
    else
        m_preview = m_build(m_lastBase);
    QApplication::restoreOverrideCursor();
    fill();
}

void TFOrganize::fill() {
    m_proposed->clear();
    m_existing->clear();
    m_folders->clear();
    for (const organise::PreviewEntry& e : m_preview.proposed()) {
        QTreeWidgetItem* item = itemOf(e);
        m_proposed->addTopLevelItem(item);
        // Invalid rows span all columns so their error text isn't cut to the file-name column.
        item->setFirstColumnSpanned(!e.valid());
    }
    for (const organise::PreviewEntry& e : m_preview.existing())
        m_existing->addTopLevelItem(itemOf(e));
    for (int n = 0; n < m_preview.folders().size(); ++n) {
        // Output paths are numbered from 1.
        auto* item = new QTreeWidgetItem({QString::number(n + 1), m_preview.folders()[n]});
        m_folders->addTopLevelItem(item);
    }
    fillStates();
    adjustWidth();
    m_organize->setEnabled(m_preview.canOrganise());
}

void TFOrganize::fillStates() {
    for (int i = 0; i < m_proposed->topLevelItemCount(); ++i) {
        // Row i is the preview's proposed entry i, because fill added the rows in that order.
        const organise::PreviewEntry& e = m_preview.proposed()[static_cast<size_t>(i)];
        paintState(m_proposed->topLevelItem(i), e.state, !e.valid());
    }
    for (int i = 0; i < m_existing->topLevelItemCount(); ++i)
        paintState(m_existing->topLevelItem(i), m_preview.existing()[static_cast<size_t>(i)].state, false);
    updateLabels();
}

void TFOrganize::updateLabels() {
    m_proposedLabel->setText(m_preview.proposedLabel());
    m_existingLabel->setText(m_preview.existingLabel());
    m_organize->setText(m_preview.organiseButtonText());
    const bool shown = m_preview.showExisting();
    // The select-all buttons are enabled only while the preview shows the existing-files list.
    m_selectNew->setEnabled(shown);
    m_selectExisting->setEnabled(shown);
}

void TFOrganize::adjustWidth() {
    const bool shown = m_preview.showExisting();
    // The dialog is resized only when the list's visibility changes, so a user's resize survives
    // rebuilds that leave it unchanged.
    if (shown == m_existingShown)
        return;
    m_existingShown = shown;
    m_existingBox->setVisible(shown);
    // For example, a base width of 600 becomes 900 while the existing files are shown.
    const int w = shown ? m_baseWidth * 3 / 2 : m_baseWidth;
    resize(w, height());
}

void TFOrganize::clickProposed(int row, bool control) {
    // Rows outside the preview, such as -1 for an item not found, are ignored. Clicks on new files
    // are also ignored while the existing list is hidden.
    if (row < 0 || row >= static_cast<int>(m_preview.proposed().size()) || !m_preview.showExisting())
        return;
    m_preview.toggleProposed(row, control);
    fillStates();
}

void TFOrganize::clickExisting(int row, bool control) {
    if (row < 0 || row >= static_cast<int>(m_preview.existing().size()))
        return;
    m_preview.toggleExisting(row, control);
    fillStates();
}

void TFOrganize::selectAllNew() {
    m_preview.selectAllNew();
    fillStates();
}

void TFOrganize::selectAllExisting() {
    m_preview.selectAllExisting();
    fillStates();
}

organise::OrganiseOptions TFOrganize::options() const {
    organise::OrganiseOptions o;
    o.autoPlaylist = m_autoPlaylist->isChecked();
    o.autoCreate = m_autoCreate->isChecked();
    o.deleteEmptyFolder = m_deleteEmpty->isChecked();
    o.deleteOrganized = m_deleteOrganized->isChecked();
    return o;
}

void TFOrganize::browse() {
    TSelectDrive1 pick(QStringLiteral("Select destination folder"), this);
    pick.setFolder(m_base->currentText());
    if (pick.exec() == QDialog::Accepted)
        setBaseFolder(pick.folder());
}

QStringList TFOrganize::rememberedPaths() {
    Settings* s = settings();
    if (!s)
        return {};
    QStringList out;
    // At most ten entries are read, and empty ones are dropped.
    for (const QString& p : s->list(QString::fromLatin1(PathsSection), 10))
        if (!p.isEmpty())
            out << p;
    return out;
}

void TFOrganize::rememberPath(const QString& base) {
    Settings* s = settings();
    if (!s || base.isEmpty())
        return;
    QStringList paths = rememberedPaths();
    // A folder already in the list moves to the front instead of appearing twice; for example, [B,
    // A, C] after remembering A becomes [A, B, C]. An eleventh entry is dropped.
    paths.removeAll(base);
    paths.prepend(base);
    while (paths.size() > 10)
        paths.removeLast();
    s->setList(QString::fromLatin1(PathsSection), paths);
}

bool TFOrganize::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_base->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            setBaseFolder(m_base->currentText());
            // Consuming the key stops the default organise button from accepting the dialog.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFOrganize::done(int result) {
    if (result == QDialog::Accepted) {
        // When the typed folder differs from the previewed one, its preview is built and the
        // dialog stays open, so the user sees what would run before confirming.
        if (cleanBase(m_base->currentText()) != m_lastBase) {
            // The text was edited: show its preview first.
            setBaseFolder(m_base->currentText());
            return;
        }
        // A preview that cannot organise keeps the dialog open even when accepted.
        if (!m_preview.canOrganise())
            return;
        rememberPath(m_lastBase);
    }
    // The options are stored on cancel as well as on accept.
    options().Store();
    if (Settings* s = settings()) {
        // While the existing list is shown, the stored width is scaled back to the base width by
        // 2/3; for example, 900 is stored as 600.
        s->set(keys::OrganizeScreenWidth, m_existingShown ? width() * 2 / 3 : width());
        s->set(keys::OrganizeScreenHeight, height());
    }
    QDialog::done(result);
}

} // namespace kv::ui
