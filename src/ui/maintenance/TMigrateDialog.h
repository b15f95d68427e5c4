#pragma once

#include <QDialog>

class QListWidget;
class QProgressBar;
class QPushButton;

namespace kv::ui {

// "Database drive migrate": the mounted volume roots, a progress bar,
// "Cancel" and "Ok".
class TMigrateDialog : public QDialog {
    Q_OBJECT
public:
    explicit TMigrateDialog(QWidget* parent = nullptr);
    QString selectedRoot() const;
    QListWidget* roots() const { return FRoots; }
    QProgressBar* progress() const { return FProgress; }
    QPushButton* okButton() const { return FOk; }

private:
    QListWidget* FRoots;
    QProgressBar* FProgress;
    QPushButton* FOk;
};

} // namespace kv::ui
