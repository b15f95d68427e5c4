/*
 * Asks what to do when an organised file would land on a name that already exists in the target
 * folder, and carries that answer back to the organiser through QtOrganiseUi. The constructor
 * shows the source and target folders, the file name and both sizes, and sets Rename as the
 * preselected choice. choice() then turns the dialog's result and radio buttons into a
 * CollisionChoice. AskCollision builds the dialog over the parent window, runs it modally, and
 * reads the choice only after exec() returns.
 */
#include "ui/organise/TFileExists1.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kv::ui {

TFileExists1::TFileExists1(const organise::CollisionInfo& info, QWidget* parent) : QDialog(parent), m_info(info) {
    setObjectName(QStringLiteral("TFileExists1"));
    setWindowTitle(QStringLiteral("File already exists!"));
    const QFileInfo source(info.source);
    const QFileInfo target(info.target);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("From:"), new QLabel(source.path(), this));
    form->addRow(QStringLiteral("To:"), new QLabel(target.path(), this));
    form->addRow(QStringLiteral("File:"), new QLabel(target.fileName(), this));
    form->addRow(QStringLiteral("Size:"),
                 new QLabel(QStringLiteral("%1 KB (new), %2 KB (existing)").arg(info.sourceKb).arg(info.targetKb), this));

    // The three radio buttons share this dialog as parent, so Qt keeps exactly one of them checked
    // at a time.
    m_rename = new QRadioButton(QStringLiteral("Rename file to filename "), this);
    m_name = new QLineEdit(info.proposedName, this);
    m_name->setObjectName(QStringLiteral("NewName"));
    // The whole proposed name shows.
    m_name->setMinimumWidth(std::max(200, m_name->fontMetrics().horizontalAdvance(info.proposedName) + 24));
    auto* select = new QPushButton(QStringLiteral("Select"), this);
    select->setAutoDefault(false);
    auto* menu = new QMenu(select);
    // A lower-cased extension with its dot, for example "Scan.JPG" gives ".jpg"; a source without
    // a suffix gives an empty extension.
    const QString ext = source.suffix().isEmpty() ? QString() : u'.' + source.suffix().toLower();
    const QStringList proposals = organise::MarkNameProposals(target.path(), info.album, ext);
    const QStringList labels = {QStringLiteral("Mark file as Front"), QStringLiteral("Mark file as Back"),
                                QStringLiteral("Mark file as Inlay"), QStringLiteral("Mark file as CD"),
                                QStringLiteral("Mark file as Folder"), QStringLiteral("File rename")};
    // Labels and proposals are paired by index, and the loop stops at the shorter list, so a short
    // proposal list just leaves out the later menu entries.
    for (int i = 0; i < labels.size() && i < proposals.size(); ++i) {
        const QString name = proposals[i];
        // The name is captured by value, so each action keeps its own proposal after the loop
        // ends; picking one also switches the choice to Rename.
        menu->addAction(labels[i], this, [this, name] {
            m_name->setText(name);
            m_rename->setChecked(true);
        });
    }
    select->setMenu(menu);
    auto* renameRow = new QHBoxLayout;
    renameRow->addWidget(m_rename);
    renameRow->addWidget(m_name, 1);
    renameRow->addWidget(select);
    m_overwrite = new QRadioButton(QStringLiteral("Overwrite existing file"), this);
    m_delete = new QRadioButton(QStringLiteral("Delete this file"), this);
    m_rename->setChecked(true);
    // textEdited fires only on the user's own typing, not on setText from the menu, and editing
    // the name implies the user wants Rename.
    connect(m_name, &QLineEdit::textEdited, this, [this] { m_rename->setChecked(true); });

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(renameRow);
    layout->addWidget(m_overwrite);
    layout->addWidget(m_delete);
    layout->addLayout(buttons);
}

// Read after exec() returns; an accepted dialog checks Overwrite first, then Delete, and otherwise
// treats the choice as Rename.
organise::CollisionChoice TFileExists1::choice() const {
    if (result() != QDialog::Accepted)
        return {organise::CollisionChoice::Cancel, {}};
    if (m_overwrite->isChecked())
        return {organise::CollisionChoice::Overwrite, {}};
    if (m_delete->isChecked())
        return {organise::CollisionChoice::DeleteSource, {}};
    // Surrounding spaces are dropped, for example "  cover.jpg " becomes "cover.jpg"; a name that
    // is blank after trimming is answered as Cancel rather than as a rename to nothing.
    const QString name = m_name->text().trimmed();
    if (name.isEmpty())
        return {organise::CollisionChoice::Cancel, {}};
    return {organise::CollisionChoice::Rename, name};
}

organise::CollisionChoice QtOrganiseUi::AskCollision(const organise::CollisionInfo& info) {
    // The dialog lives on the stack, so it is destroyed as soon as the choice has been returned.
    TFileExists1 dialog(info, m_parent);
    dialog.exec();
    return dialog.choice();
}

// With no status callback set, the text is dropped.
void QtOrganiseUi::SetStatus(const QString& text) {
    if (status)
        status(text);
}

} // namespace kv::ui
