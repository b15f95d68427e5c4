#pragma once

#include "organise/renumber/Renumber.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kv {
class Settings;
}

namespace kv::ui {

// "Renumber track and title": consecutive track numbers from a start number
// and titles from a template. "Ok" stores the title template.
class TRenumber1 : public QDialog {
    Q_OBJECT
public:
    explicit TRenumber1(kv::Settings& settings, QWidget* parent = nullptr);

    // The dialog's state; `properCase` is the main window's toggle.
    organise::RenumberOptions options(bool properCase) const;

    QCheckBox* trackBox() const { return m_trackBox; }
    QComboBox* startBox() const { return m_start; }
    QCheckBox* titleBox() const { return m_titleBox; }
    QLineEdit* templateEdit() const { return m_template; }

    void accept() override;

private:
    kv::Settings& m_settings;
    QCheckBox* m_trackBox = nullptr;
    QComboBox* m_start = nullptr;
    QCheckBox* m_titleBox = nullptr;
    QLineEdit* m_template = nullptr;
};

} // namespace kv::ui
