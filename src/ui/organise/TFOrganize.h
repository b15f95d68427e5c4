#pragma once

#include "organise/move/Organiser.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv::ui {

// The organise preview "Organize songs to different directory": the proposed
// files, the files already in the destination folders and the destination
// folders, with the decision per colliding file. Accepted with the organise
// button (Enter outside the destination field), and only for the preview on
// show; Cancel or Escape leaves everything unchanged.
class TFOrganize : public QDialog {
    Q_OBJECT
public:
    // `preview` builds the preview for a base folder (the organiser's).
    using PreviewFn = std::function<organise::TOrganisePreview(const QString& base)>;
    TFOrganize(PreviewFn preview, QWidget* parent = nullptr);

    // Sets the base folder text and recomputes the preview when it differs
    // from the last one used.
    void setBaseFolder(const QString& base);
    QString baseFolder() const;

    const organise::TOrganisePreview& preview() const { return m_preview; }
    organise::OrganiseOptions options() const;

    // Clicks as the lists take them (tests call them directly).
    void clickProposed(int row, bool control);
    void clickExisting(int row, bool control);
    void selectAllNew();
    void selectAllExisting();

    QTreeWidget* proposedList() const { return m_proposed; }
    QTreeWidget* existingList() const { return m_existing; }
    QTreeWidget* folderList() const { return m_folders; }
    QPushButton* organizeButton() const { return m_organize; }
    QLabel* proposedLabel() const { return m_proposedLabel; }
    QLabel* existingLabel() const { return m_existingLabel; }

    // The remembered base folders ("Organize Paths" "1" to "10").
    static QStringList rememberedPaths();
    static void rememberPath(const QString& base);

protected:
    void done(int result) override;
    // Enter in the destination field shows that folder's preview; it never
    // organises.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void fill();
    void fillStates();
    void updateLabels();
    void adjustWidth();
    void browse();

    PreviewFn m_build;
    organise::TOrganisePreview m_preview;
    QString m_lastBase;
    bool m_existingShown = false;
    int m_baseWidth = 600;

    QComboBox* m_base = nullptr;
    QTreeWidget* m_proposed = nullptr;
    QTreeWidget* m_existing = nullptr;
    QTreeWidget* m_folders = nullptr;
    QLabel* m_proposedLabel = nullptr;
    QLabel* m_existingLabel = nullptr;
    QWidget* m_existingBox = nullptr;
    QPushButton* m_selectNew = nullptr;
    QPushButton* m_selectExisting = nullptr;
    QPushButton* m_organize = nullptr;
    QCheckBox* m_autoPlaylist = nullptr;
    QCheckBox* m_autoCreate = nullptr;
    QCheckBox* m_deleteEmpty = nullptr;
    QCheckBox* m_deleteOrganized = nullptr;
};

} // namespace kv::ui
