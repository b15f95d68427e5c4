/*
 * Collects the options for renumbering tracks and rebuilding titles: whether to renumber and from
 * which number, and whether to rename titles and with which template. The title template is loaded
 * from the settings when the dialog is built. options() reads the widgets into a RenumberOptions,
 * adding the proper-case flag that the caller passes in. accept() stores the template text, so the
 * next dialog starts with it.
 */
#include "ui/organise/TRenumber1.h"

#include "app/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv::ui {

TRenumber1::TRenumber1(kv::Settings& settings, QWidget* parent) : QDialog(parent), m_settings(settings) {
    setObjectName(QStringLiteral("TRenumber1"));
    setWindowTitle(QStringLiteral("Renumber track and title"));
    auto* layout = new QVBoxLayout(this);

    m_trackBox = new QCheckBox(QStringLiteral("Renumber song track starting with the following number"), this);
    m_trackBox->setObjectName(QStringLiteral("TrackBox"));
    m_trackBox->setChecked(true);
    layout->addWidget(m_trackBox);
    m_start = new QComboBox(this);
    m_start->setObjectName(QStringLiteral("StartNumber"));
    // Adds twenty entries, zero-padded to two digits ("01" to "20"), so an entry's index plus one
    // is its number.
    for (int i = 1; i <= 20; ++i)
        m_start->addItem(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    m_start->setCurrentIndex(0);
    auto* startRow = new QHBoxLayout;
    startRow->addSpacing(20);
    startRow->addWidget(m_start);
    startRow->addStretch(1);
    layout->addLayout(startRow);

    m_titleBox = new QCheckBox(QStringLiteral("Rename song title using the following template "), this);
    m_titleBox->setObjectName(QStringLiteral("TitleBox"));
    layout->addWidget(m_titleBox);
    m_template = new QLineEdit(organise::LoadRenumberTemplate(settings), this);
    m_template->setObjectName(QStringLiteral("TitleTemplate"));
    m_template->setToolTip(QStringLiteral("Field words such as TRACK, ARTIST or ALBUM, a word between double quotes "
                                          "written as it is, and a counter COUNT(start,step)"));
    m_template->setMinimumWidth(320);
    auto* templateRow = new QHBoxLayout;
    templateRow->addSpacing(20);
    templateRow->addWidget(m_template, 1);
    layout->addLayout(templateRow);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // With the focus on Ok, Enter accepts the dialog straight away.
    ok->setFocus();
}

organise::RenumberOptions TRenumber1::options(bool properCase) const {
    organise::RenumberOptions o;
    o.renumberTrack = m_trackBox->isChecked();
    // Taken from the index, not the text; for example index 4, shown as "05", gives 5.
    o.startNumber = m_start->currentIndex() + 1;
    o.renameTitle = m_titleBox->isChecked();
    o.titleTemplate = m_template->text();
    // This flag has no widget in the dialog; it is passed through unchanged from the caller.
    o.properCase = properCase;
    return o;
}

// The template is saved even when the title box is unticked, so text typed but not used is still
// remembered.
void TRenumber1::accept() {
    organise::SaveRenumberTemplate(m_settings, m_template->text());
    QDialog::accept();
}

} // namespace kv::ui
