/*
 * Builds the row of letter buttons above the album list and reports clicks by caption. "#" and A
 * to Z are checkable members of one exclusive group, so only one stays down. "All" is a plain
 * button, and the mode button sits apart in its own column. setSearchMode only relabels buttons
 * and releases them; what a click means is left to whoever receives letterClicked.
 */
#include "ui/views/LetterBar.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QToolButton>

namespace kv::ui {

LetterBar::LetterBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LetterBar"));
    // Twenty-eight buttons share the width of the album list.
    setStyleSheet(QStringLiteral("QToolButton { padding: 1px 0px; margin: 0px; }"
                                 "QToolButton:checked { font-weight: bold; }"));
    // Two rows of fourteen: "#", A … M over N … Z, "All"; the mode button
    // at the end of both.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);
    int slot = 0;
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    // Creates a button and places it by creation order. Slot 0 is "#" at row 0 column 0, "M" is
    // slot 13 at column 13, "N" is slot 14 and wraps to row 1 column 0, and "All" is slot 27 at
    // row 1 column 13.
    const auto make = [&](const QString& text, bool checkable) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setObjectName(QStringLiteral("Letter_") + (text == u"#" ? QStringLiteral("Hash") : text));
        b->setAutoRaise(true);
        b->setCheckable(checkable);
        // An ignored width policy lets the equal column stretch, not the caption, decide how wide
        // the button is.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setMinimumWidth(8);
        QFont f = b->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        b->setFont(f);
        layout->addWidget(b, slot / 14, slot % 14);
        layout->setColumnStretch(slot % 14, 1);
        ++slot;
        if (checkable)
            group->addButton(b);
        connect(b, &QToolButton::clicked, this, [this, b] { emit letterClicked(b->text()); });
        return b;
    };
    m_hash = make(QStringLiteral("#"), true);
    for (char c = 'A'; c <= 'Z'; ++c)
        m_letters << make(QString(QChar(c)), true);
    m_all = make(QStringLiteral("All"), false);
    m_all->setObjectName(QStringLiteral("Letter_All"));
    // A minimum width policy keeps the longer caption "All" or "Reset" readable.
    m_all->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_mode = new QToolButton(this);
    m_mode->setObjectName(QStringLiteral("btnFilterMode"));
    m_mode->setText(QStringLiteral("Filter mode"));
    m_mode->setToolTip(QStringLiteral("Switch between filtering and searching the album list"));
    m_mode->setAutoRaise(true);
    // The mode button takes column 14 across both rows.
    layout->addWidget(m_mode, 0, 14, 2, 1);
    connect(m_mode, &QToolButton::clicked, this, [this] { emit modeClicked(); });
    // In filter mode "All" clears the checked letter here; letterClicked is still emitted for it
    // in both modes.
    connect(m_all, &QToolButton::clicked, this, [this] {
        if (!m_search)
            releaseAll();
    });
}

void LetterBar::setSearchMode(bool search) {
    m_search = search;
    m_mode->setText(search ? QStringLiteral("Search mode") : QStringLiteral("Filter mode"));
    m_hash->setText(search ? QStringLiteral(" ") : QStringLiteral("#"));
    m_all->setText(search ? QStringLiteral("Reset") : QStringLiteral("All"));
    releaseAll();
}

void LetterBar::releaseAll() {
    const auto buttons = findChildren<QToolButton*>();
    for (QToolButton* b : buttons) {
        if (!b->isCheckable())
            continue;
        // An exclusive group keeps one button down; lift it out for a moment.
        auto* group = b->group();
        if (group)
            group->setExclusive(false);
        b->setChecked(false);
        if (group)
            group->setExclusive(true);
    }
}

// Matches by current caption, so in search mode the hash button is found as " " and "All" as
// "Reset"; the mode button is never returned.
QToolButton* LetterBar::button(const QString& text) const {
    for (QToolButton* b : findChildren<QToolButton*>())
        if (b->text() == text && b != m_mode)
            return b;
    return nullptr;
}

} // namespace kv::ui
