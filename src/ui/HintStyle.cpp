#include "ui/HintStyle.h"

#include <QApplication>
#include <QStyleFactory>

namespace kv::ui {

int HintStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
    if (hint == SH_ToolTip_WakeUpDelay)
        return m_pause;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

HintStyle* HintStyle::install() {
    if (auto* existing = qobject_cast<HintStyle*>(QApplication::style()))
        return existing;
    // Fusion looks the same on every desktop and under a bare X server.
    auto* style = new HintStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setStyle(style);
    return style;
}

} // namespace kv::ui
