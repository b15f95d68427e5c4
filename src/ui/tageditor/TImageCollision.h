#pragma once

#include "organise/tagedit/AlbumImageRename.h"

#include <QDialog>

class QLineEdit;
class QRadioButton;

namespace kv::ui {

// "File already exists!": an image is to take the name of another file in
// its folder. Offers a new name (the first free numbered one), overwriting
// the other file, or deleting the image; Cancel leaves both files.
class TImageCollision : public QDialog {
    Q_OBJECT
public:
    TImageCollision(const QString& source, const QString& target, const QString& proposed, QWidget* parent = nullptr);
    tagedit::ImageCollisionChoice choice() const;

    QLineEdit* nameBox() const { return FName; }
    QRadioButton* renameButton() const { return FRename; }
    QRadioButton* overwriteButton() const { return FOverwrite; }
    QRadioButton* deleteButton() const { return FDelete; }

private:
    QLineEdit* FName = nullptr;
    QRadioButton* FRename = nullptr;
    QRadioButton* FOverwrite = nullptr;
    QRadioButton* FDelete = nullptr;
};

} // namespace kv::ui
