#pragma once

#include "organise/fromname/FileNameTemplate.h"

#include <QDialog>
#include <QStringList>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;

namespace kv {
class Settings;
}

namespace kv::ui {

// "Select or type a filename template": the template list of "Get tag from
// filename" with a live preview of the fields parsed from the current song's
// file name. "Ok" saves the list (the chosen template first).
class TTemplate1 : public QDialog {
    Q_OBJECT
public:
    TTemplate1(kv::Settings& settings, const QString& currentFile, bool albumArtistMode, QWidget* parent = nullptr);

    QString templateText() const;
    void setTemplateText(const QString& text);
    bool variousArtists() const;
    // The preview box of a field.
    QString previewText(organise::NameField field) const;
    QStringList templateList() const;

    // Menu commands of the template box (also used by tests).
    void insertField(const QString& caption);
    void insertSeparator(const QString& caption);
    void insertDrain();
    static QString fieldsHelpText();
    static QString separatorsHelpText();

    void accept() override;

private:
    void updatePreview();
    void showMenu(const QPoint& pos);
    void insertAtSelectionEnd(const QString& text);

    kv::Settings& m_settings;
    QString m_file;
    QComboBox* m_template = nullptr;
    QLabel* m_fileLabel = nullptr;
    QCheckBox* m_various = nullptr;
    std::array<QLineEdit*, organise::kNameFieldCount> m_preview{};
    bool m_forcingCase = false;
};

} // namespace kv::ui
