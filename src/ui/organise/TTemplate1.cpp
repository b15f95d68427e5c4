/*
 * Chooses or types a filename template and shows, field by field, the tag values that the template
 * reads from the current file's name. The combo box offers the saved templates; every edit is
 * forced to upper case and then calls updatePreview(), which runs PreviewFileName on the file and
 * fills one read-only box per row of kPreviewRows. A context menu on the edit inserts field words,
 * separators and drains. accept() saves the chosen text together with the whole list.
 */
#include "ui/organise/TTemplate1.h"

#include "app/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include "ui/organise/DialogMessage.h"
#include <QPushButton>
#include <QVBoxLayout>

namespace kv::ui {

using organise::NameField;

namespace {

struct PreviewRow {
    NameField field;
    const char* label;
};
// The preview shows every tag field the template can fill.
constexpr PreviewRow kPreviewRows[] = {
    {NameField::Artist, "Artist"},       {NameField::Album, "Album"},         {NameField::Title, "Title"},
    {NameField::Track, "Track"},         {NameField::Tracks, "Tracks"},       {NameField::Disc, "Disc"},
    {NameField::Discs, "Discs"},         {NameField::Year, "Year"},           {NameField::Genre, "Genre"},
    {NameField::AlbumArtist, "Album artist"}, {NameField::Group, "Group"},    {NameField::Mood, "Mood"},
    {NameField::Rating, "Rating"},       {NameField::AlbumRating, "Album rating"}, {NameField::Comment, "Comment"},
};

} // namespace

TTemplate1::TTemplate1(kv::Settings& settings, const QString& currentFile, bool albumArtistMode, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_file(currentFile) {
    setObjectName(QStringLiteral("TTemplate1"));
    setWindowTitle(QStringLiteral("Select or type a filename template"));

    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(QStringLiteral("Select or type a filename template"), this);
    layout->addWidget(caption);

    m_template = new QComboBox(this);
    m_template->setObjectName(QStringLiteral("TemplateBox"));
    m_template->setEditable(true);
    // Typed text is never added as a new item; only accept() stores it, through
    // SaveFileNameTemplates.
    m_template->setInsertPolicy(QComboBox::NoInsert);
    m_template->setMaxVisibleItems(15);
    m_template->addItems(organise::LoadFileNameTemplates(settings));
    // Shows the first saved template, or no item at all when the settings hold none.
    m_template->setCurrentIndex(m_template->count() > 0 ? 0 : -1);
    m_template->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
    m_template->setToolTip(QStringLiteral("Right-click to insert fields, separators and drains"));
    connect(m_template->lineEdit(), &QWidget::customContextMenuRequested, this, &TTemplate1::showMenu);
    connect(m_template, &QComboBox::editTextChanged, this, [this](const QString& text) {
        // setEditText below emits editTextChanged again; the flag stops that nested call, so the
        // text is upper-cased and the preview refreshed only once.
        if (m_forcingCase)
            return;
        const QString upper = text.toUpper();
        if (upper != text) {
            m_forcingCase = true;
            // setEditText moves the cursor, so the old position is restored; typing "a" in the
            // middle of "ARTST" leaves the cursor right after the new "A".
            const int pos = m_template->lineEdit()->cursorPosition();
            m_template->setEditText(upper);
            m_template->lineEdit()->setCursorPosition(pos);
            m_forcingCase = false;
        }
        updatePreview();
    });
    layout->addWidget(m_template);

    // Only the file name is shown; the folder part is left out.
    m_fileLabel = new QLabel(QStringLiteral("Preview for file: ") + QFileInfo(currentFile).fileName(), this);
    m_fileLabel->setObjectName(QStringLiteral("PreviewLabel"));
    m_fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_fileLabel);

    auto* box = new QGroupBox(this);
    auto* grid = new QGridLayout(box);
    int i = 0;
    for (const PreviewRow& row : kPreviewRows) {
        auto* edit = new QLineEdit(box);
        edit->setReadOnly(true);
        edit->setObjectName(QStringLiteral("Preview") + organise::nameFieldWord(row.field));
        edit->setMinimumWidth(row.field == NameField::Track || row.field == NameField::Tracks ||
                                      row.field == NameField::Disc || row.field == NameField::Discs
                                  ? 60
                                  : 180);
        m_preview[size_t(row.field)] = edit;
        // Eight rows per column pair: entries 0 to 7 go to columns 0 and 1, entries 8 to 14 to
        // columns 2 and 3; for example entry 9 (Album artist) has r = 1, c = 2, and its edit is in
        // column 3.
        const int r = i % 8;
        const int c = (i / 8) * 2;
        grid->addWidget(new QLabel(QString::fromLatin1(row.label), box), r, c);
        grid->addWidget(edit, r, c + 1);
        ++i;
    }
    // Only the edit columns 1 and 3 stretch, so the labels keep their width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    layout->addWidget(box);

    m_various = new QCheckBox(QStringLiteral("Album contains various artists"), this);
    m_various->setObjectName(QStringLiteral("VariousArtists"));
    m_various->setChecked(albumArtistMode);
    layout->addWidget(m_various);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The signal handler only runs on later edits, so the first preview is filled here.
    updatePreview();
}

QString TTemplate1::templateText() const { return m_template->currentText(); }

void TTemplate1::setTemplateText(const QString& text) { m_template->setEditText(text); }

bool TTemplate1::variousArtists() const { return m_various->isChecked(); }

QString TTemplate1::previewText(NameField field) const {
    const QLineEdit* e = m_preview[size_t(field)];
    // A field without a preview row has no edit, and gives an empty string.
    return e ? e->text() : QString();
}

QStringList TTemplate1::templateList() const {
    QStringList out;
    for (int i = 0; i < m_template->count(); ++i)
        out << m_template->itemText(i);
    return out;
}

void TTemplate1::updatePreview() {
    // Every box is cleared first, so a box is never left holding a value from an earlier template.
    for (QLineEdit* e : m_preview)
        if (e)
            e->clear();
    const organise::FileNameTemplate templ(templateText());
    const organise::FileNameValues v = organise::PreviewFileName(templ, m_file);
    for (const PreviewRow& row : kPreviewRows)
        m_preview[size_t(row.field)]->setText(v[row.field]);
    const QString albumArtist = v[NameField::AlbumArtist].trimmed();
    // A found album artist ticks the various-artists box, but an empty one never unticks it, so
    // the tick set by the caller or an earlier edit stays.
    if (!albumArtist.isEmpty())
        m_various->setChecked(true);
    else if (templ.uses(NameField::AlbumArtist))
        m_preview[size_t(NameField::AlbumArtist)]->setText(QStringLiteral("Various Artists"));
}

void TTemplate1::insertAtSelectionEnd(const QString& text) {
    QLineEdit* e = m_template->lineEdit();
    int at = e->cursorPosition();
    // With a selection, the text goes after its end instead of replacing it; for example "ARTIST"
    // with "ART" selected and "-" inserted gives "ART-IST", with the cursor after the "-".
    if (e->hasSelectedText())
        at = e->selectionStart() + int(e->selectedText().size());
    QString t = e->text();
    t.insert(at, text);
    e->setText(t);
    e->setCursorPosition(at + int(text.size()));
}

void TTemplate1::insertField(const QString& caption) {
    QString word = caption;
    // Any '&' mnemonic marker is dropped from the caption, so only the field word is inserted.
    word.remove(u'&');
    insertAtSelectionEnd(word);
}

void TTemplate1::insertSeparator(const QString& caption) {
    // Removes ampersands, quotes and the word "insert" from the menu caption, then trims the
    // surrounding whitespace to get the text to insert.
    QString sep = caption;
    sep.remove(u'&');
    sep.remove(u'\'');
    sep.remove(QStringLiteral("insert"));
    insertAtSelectionEnd(sep.trimmed());
}

// Unlike fields and separators, the drain goes in at the cursor and ignores any selection.
void TTemplate1::insertDrain() {
    QLineEdit* e = m_template->lineEdit();
    const int at = e->cursorPosition();
    QString t = e->text();
    t.insert(at, u'X');
    e->setText(t);
    e->setCursorPosition(at + 1);
}

QString TTemplate1::fieldsHelpText() {
    return QStringLiteral("You can type any of the following keys to match an ID3 field:\n\n"
                          "[ALBUMARTIST, ALBUMRATING, ALBUM, ARTIST, TITLE, TRACK, \n"
                          " TRACKS, DISC, DISCS, GENRE, YEAR, GROUP, MOOD, RATING, \n"
                          " COMMENT]\n\nYou will see the values in the preview!");
}

QString TTemplate1::separatorsHelpText() {
    return QStringLiteral("You can type any kind of matching strings and use any\n"
                          "format for your complex token(s) to seperate the fields!");
}

// The menu is built fresh on each right-click, and each action captures its own caption by value.
void TTemplate1::showMenu(const QPoint& pos) {
    QMenu menu(this);
    QMenu* fields = menu.addMenu(QStringLiteral("Insert field"));
    for (const char* f : {"ALBUM", "ARTIST", "TRACK", "TITLE", "GENRE", "YEAR", "DISC"}) {
        const QString caption = QString::fromLatin1(f);
        fields->addAction(caption, this, [this, caption] { insertField(caption); });
    }
    fields->addAction(QStringLiteral("More..."), this,
                      [this] { showDialogMessage(this, fieldsHelpText()); });
    QMenu* seps = menu.addMenu(QStringLiteral("Insert seperator"));
    for (const char* s : {"insert ' - '", "insert '. '", "insert '-'"}) {
        const QString caption = QString::fromLatin1(s);
        seps->addAction(caption, this, [this, caption] { insertSeparator(caption); });
    }
    seps->addAction(QStringLiteral("More ..."), this,
                    [this] { showDialogMessage(this, separatorsHelpText()); });
    menu.addAction(QStringLiteral("Insert drain"), this, [this] { insertDrain(); });
    // pos is in the line edit's coordinates, so it is mapped to screen coordinates for exec().
    menu.exec(m_template->lineEdit()->mapToGlobal(pos));
}

// Passes the chosen text and the full item list to SaveFileNameTemplates.
void TTemplate1::accept() {
    organise::SaveFileNameTemplates(m_settings, templateText(), templateList());
    QDialog::accept();
}

} // namespace kv::ui
