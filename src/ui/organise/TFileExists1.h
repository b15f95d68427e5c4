#pragma once

#include "organise/move/Organiser.h"

#include <QDialog>

#include <functional>

class QLineEdit;
class QRadioButton;
class QPushButton;

namespace kv::ui {

// "File already exists!": which of two images of one name survives. Shows
// the source folder ("From"), the target folder ("To"), the file name and
// both sizes, and offers "Rename file to filename " with an editable name,
// "Overwrite existing file" and "Delete this file".
class TFileExists1 : public QDialog {
    Q_OBJECT
public:
    TFileExists1(const organise::CollisionInfo& info, QWidget* parent = nullptr);

    // The choice made; Cancel unless the dialog was accepted.
    organise::CollisionChoice choice() const;

    QLineEdit* nameEdit() const { return m_name; }
    QRadioButton* renameButton() const { return m_rename; }
    QRadioButton* overwriteButton() const { return m_overwrite; }
    QRadioButton* deleteButton() const { return m_delete; }

private:
    organise::CollisionInfo m_info;
    QLineEdit* m_name = nullptr;
    QRadioButton* m_rename = nullptr;
    QRadioButton* m_overwrite = nullptr;
    QRadioButton* m_delete = nullptr;
};

// The desktop program's answers for organising: boxes over the main window
// and the collision dialog.
class QtOrganiseUi : public organise::OrganiseUi {
public:
    explicit QtOrganiseUi(QWidget* parent) : m_parent(parent) {}
    organise::CollisionChoice AskCollision(const organise::CollisionInfo& info) override;
    void SetStatus(const QString& text) override;
    std::function<void(const QString&)> status;
    std::function<void(int, const QString&, int)> showWorkItem;
    std::function<void(const QString&)> releaseFile;
    void ShowWorkItem(int index, const QString& file, int playerMode) override {
        if (showWorkItem)
            showWorkItem(index, file, playerMode);
    }
    void ReleaseFile(const QString& file) override {
        if (releaseFile)
            releaseFile(file);
    }

private:
    QWidget* m_parent;
};

} // namespace kv::ui
