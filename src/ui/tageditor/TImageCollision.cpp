/*
 * Builds a modal dialog for an image whose new name is already taken. It shows the source and
 * target folders, the target file name and both sizes, and offers rename, overwrite or delete.
 * choice turns the closed dialog's state into an ImageCollisionChoice.
 */
#include "ui/tageditor/TImageCollision.h"

#include "app/Utilities.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kv::ui {

TImageCollision::TImageCollision(const QString& source, const QString& target, const QString& proposed,
                                 QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TImageCollision"));
    setWindowTitle(QStringLiteral("File already exists!"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const QFileInfo src(source);
    const QFileInfo dst(target);
    form->addRow(QStringLiteral("From"), new QLabel(src.path()));
    form->addRow(QStringLiteral("To"), new QLabel(dst.path()));
    form->addRow(QStringLiteral("File"), new QLabel(dst.fileName()));
    form->addRow(QStringLiteral("Size"), new QLabel(FormatSizeKb(source) + QStringLiteral(" / ") + FormatSizeKb(target)));
    layout->addLayout(form);
    FRename = new QRadioButton(QStringLiteral("Rename file to filename "));
    // Only the file-name part of the proposed path is offered for editing.
    FName = new QLineEdit(QFileInfo(proposed).fileName());
    FName->setObjectName(QStringLiteral("CollisionName"));
    FOverwrite = new QRadioButton(QStringLiteral("Overwrite existing file"));
    FDelete = new QRadioButton(QStringLiteral("Delete this file"));
    // Rename is the default; the toggled link keeps the name box enabled only while Rename is
    // selected.
    FRename->setChecked(true);
    layout->addWidget(FRename);
    layout->addWidget(FName);
    layout->addWidget(FOverwrite);
    layout->addWidget(FDelete);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(FRename, &QRadioButton::toggled, FName, &QLineEdit::setEnabled);
    layout->addWidget(buttons);
}

tagedit::ImageCollisionChoice TImageCollision::choice() const {
    using C = tagedit::ImageCollisionChoice;
    // Cancel, or closing the window, yields a default-constructed choice.
    if (result() != QDialog::Accepted)
        return {};
    if (FOverwrite->isChecked())
        return {C::Overwrite, {}};
    if (FDelete->isChecked())
        return {C::DeleteSource, {}};
    // Rename returns the edited name with surrounding spaces trimmed.
    return {C::Rename, FName->text().trimmed()};
}

} // namespace kv::ui
