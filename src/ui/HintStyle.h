#pragma once

#include <QProxyStyle>

namespace kv::ui {

// The application style with the tool-tip delay of the "Hint pause" setting.
class HintStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void setHintPause(int ms) { m_pause = ms < 0 ? 0 : ms; }
    int hintPause() const { return m_pause; }

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

    // The application's HintStyle, installed on first use.
    static HintStyle* install();

private:
    int m_pause = 500;
};

} // namespace kv::ui
