/*
 * Builds the first-start welcome dialog: a gradient banner with the product name and version, a
 * short note on adding folders, and two buttons wired to accept and reject. The caller reads the
 * dialog's result: Accepted means "Add songs now"; Rejected means "Close" or any other dismissal.
 * Every child widget is parented to the dialog or its banner, so Qt deletes them along with the
 * dialog.
 */
#include "ui/TWelcome1.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kv::ui {

TWelcome1::TWelcome1(const QString& productName, const QString& versionText, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TWelcome1"));
    setWindowTitle(QStringLiteral("Welcome to %1").arg(productName));
    setModal(true);

    auto* banner = new QFrame(this);
    banner->setObjectName(QStringLiteral("WelcomeBanner"));
    // The style sheet is scoped by object name, so the gradient and the white label text apply
    // only to this banner and not to the dialog's other labels.
    banner->setStyleSheet(QStringLiteral(
        "#WelcomeBanner { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #1f3b5a, stop:1 #3d6e9e);"
        " border-radius: 6px; }"
        "#WelcomeBanner QLabel { color: white; background: transparent; }"));
    auto* bannerLayout = new QVBoxLayout(banner);
    bannerLayout->setContentsMargins(24, 18, 24, 18);
    auto* name = new QLabel(productName, banner);
    name->setObjectName(QStringLiteral("ProductName"));
    QFont big = name->font();
    // The product name is drawn at 2.2 times the inherited point size, so a 9 pt font becomes 19.8
    // pt.
    big.setPointSizeF(big.pointSizeF() * 2.2);
    big.setBold(true);
    name->setFont(big);
    auto* version = new QLabel(QStringLiteral("Version %1").arg(versionText), banner);
    version->setObjectName(QStringLiteral("VersionText"));
    bannerLayout->addWidget(name);
    bannerLayout->addWidget(version);

    auto* text = new QLabel(
        QStringLiteral("Your music library is still empty.\n\n"
                       "Add the folders that hold your songs: Korvalune reads their tags, "
                       "groups them into albums and finds the album art beside them."),
        this);
    text->setWordWrap(true);

    // "Add songs now" answers OK; the caller starts adding songs from there.
    m_add = new QPushButton(QStringLiteral("Add songs now"), this);
    m_add->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    // As the default button, "Add songs now" is the one pressed by Enter.
    m_add->setDefault(true);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    connect(m_add, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_add);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    layout->addWidget(banner);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // This is only a starting size of 440 by 280; if the content needs more, the layout's minimum
    // size still wins.
    resize(440, 280);
}

} // namespace kv::ui
