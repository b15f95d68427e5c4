/*
 * A modal one-line text prompt whose caption and starting text come from the caller; the typed
 * text is read through text() after the dialog closes.
 */
#include "ui/organise/TInput1.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv::ui {

TInput1::TInput1(const QString& caption, const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TInput1"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    m_edit = new QLineEdit(text, this);
    m_edit->setMinimumWidth(360);
    // With all the text selected, the first key the user types replaces the whole starting text.
    m_edit->selectAll();
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // Enter in the field presses Ok.
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString TInput1::text() const { return m_edit->text(); }

} // namespace kv::ui
