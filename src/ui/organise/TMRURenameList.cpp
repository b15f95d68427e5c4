/*
 * Edits the list of rename templates that are kept in the settings. The list is loaded when the
 * dialog is built. Clicking a row copies it into the edit field, and Insert or Rename validate
 * that field against the current rows before changing the list. Only Ok writes the rows back, in
 * their shown order, and flushes them; Cancel throws every edit away.
 */
#include "ui/organise/TMRURenameList.h"

#include "app/Settings.h"
#include "organise/renumber/Renumber.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include "ui/organise/DialogMessage.h"
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv::ui {

TMRURenameList::TMRURenameList(kv::Settings& settings, QWidget* parent) : QDialog(parent), m_settings(settings) {
    setObjectName(QStringLiteral("TMRURenameList"));
    setWindowTitle(QStringLiteral("Rename templates"));
    auto* layout = new QGridLayout(this);

    layout->addWidget(new QLabel(QStringLiteral("Template"), this), 0, 0);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("TemplateEdit"));
    layout->addWidget(m_edit, 0, 1);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("TemplateList"));
    // The list is loaded with the class limit kMaxTemplates.
    m_list->addItems(organise::LoadRenameTemplates(settings, kMaxTemplates, false));
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 once the list has no current item, for example after the last row is
        // deleted, so the edit field keeps its text.
        if (row >= 0)
            m_edit->setText(m_list->item(row)->text());
    });
    layout->addWidget(m_list, 1, 0, 1, 2);

    auto* help = new QPlainTextEdit(this);
    help->setReadOnly(true);
    help->setObjectName(QStringLiteral("HelpText"));
    help->setPlainText(QStringLiteral(
        "A rename template gives an image of the album a new name in one click. It must contain the key "
        "[albumname], which is replaced by the album title of the current song; the image keeps its extension.\n\n"
        "Examples:\n[albumname] - cover\n[albumname] - scan\n[albumname] - sleve\n\n"
        "The first nine templates appear in the menu \"File MRU rename\" and in the dialog that offers names when "
        "an image already exists."));
    help->setMaximumHeight(130);
    layout->addWidget(help, 2, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    // Every button is made non-auto-default, so Enter inside the dialog only triggers Ok, the one
    // default button.
    const auto button = [&](const QString& text, auto fn) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, fn);
        buttons->addWidget(b);
        return b;
    };
    button(QStringLiteral("Delete"), [this] { deleteRow(); });
    button(QStringLiteral("Insert"), [this] { insertRow(); });
    button(QStringLiteral("Rename"), [this] { renameRow(); });
    buttons->addStretch(1);
    button(QStringLiteral("Cancel"), [this] { reject(); });
    QPushButton* ok = button(QStringLiteral("Ok"), [this] { accept(); });
    ok->setDefault(true);
    layout->addLayout(buttons, 3, 0, 1, 2);
    resize(460, 380);
}

QStringList TMRURenameList::rows() const {
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}

// CheckRenameTemplate returns an empty message for a valid template; any other message refuses the
// template, is emitted to listeners and is shown in a box.
bool TMRURenameList::check() {
    const QString message = organise::CheckRenameTemplate(m_edit->text(), rows());
    if (message.isEmpty())
        return true;
    emit refused(message);
    showDialogMessage(this, message);
    return false;
}

bool TMRURenameList::insertRow() {
    if (!check())
        return false;
    // New templates go to the end of the list, and clearing the field makes it ready for the next
    // entry.
    m_list->addItem(m_edit->text());
    m_edit->clear();
    return true;
}

bool TMRURenameList::renameRow() {
    if (!check())
        return false;
    // With no current row, the check still runs but nothing changes, and the method still returns
    // true.
    if (QListWidgetItem* item = m_list->currentItem())
        item->setText(m_edit->text());
    return true;
}

void TMRURenameList::deleteRow() {
    const int row = m_list->currentRow();
    if (row >= 0)
        delete m_list->takeItem(row);
}

// Saves the rows in their shown order and flushes the settings before the dialog closes, so the
// templates are stored even if the program stops soon afterwards.
void TMRURenameList::accept() {
    organise::SaveRenameTemplates(m_settings, rows());
    m_settings.flush();
    QDialog::accept();
}

} // namespace kv::ui
