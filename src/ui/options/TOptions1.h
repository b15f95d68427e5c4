#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

namespace kv {
class Settings;
}

namespace kv::ui {

// The options dialog: pages of settings chosen from a list on the left.
// Creation reads every key it edits into its controls; "Ok" writes them back
// and flushes the settings file; "Cancel" (or Escape) writes nothing. The
// library maintenance buttons of the "Database" page only emit their signals:
// the main window runs the work.
class TOptions1 : public QDialog {
    Q_OBJECT
public:
    explicit TOptions1(kv::Settings& settings, QWidget* parent = nullptr);
    ~TOptions1() override;

    // Shows the page of that name ("Album art", "Database", "Filemanager", …);
    // an unknown name leaves the current page.
    void showPage(const QString& name);
    QStringList pageNames() const;

signals:
    void createIndexesRequested();
    void compressDatabaseRequested();
    void repairDatabaseRequested();
    void migrateVolumeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Ui;

    void buildPages();
    void readSettings();
    void writeSettings();
    void onSampleFormatChanged(int index);
    void onGainModeChanged(int index);
    void onFolderImageOverrideToggled(bool on);
    void onTagVersion24Toggled(bool on);
    void onToolbarBitmapsChanged(int index);

    kv::Settings& m_settings;
    std::unique_ptr<Ui> m_ui;
    bool m_loading = false;
};

} // namespace kv::ui
