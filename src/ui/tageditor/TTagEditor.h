#pragma once

#include "organise/tagedit/TagEditService.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QToolButton;

namespace kv::library {
class LibraryService;
class TagWriteHook;
class TWorkList;
} // namespace kv::library
namespace kv::tags {
class TKRVLTag;
}

namespace kv::ui {

// The tag editor of the main window: the "TAG Info" page (this widget, with
// its tool bar ToolBarT), the "Lyrics" page and the "EXT Info" grid. The
// widgets keep the editor's values and changed flags; Save copies them into
// the core's plain state and runs the save there.
class TTagEditor : public QWidget, private tagedit::TagEditorUi {
    Q_OBJECT
public:
    explicit TTagEditor(QWidget* parent = nullptr);
    ~TTagEditor() override;

    // Puts the three pages into the lower tab widget (the editor shows and
    // hides "Lyrics" and "EXT Info" there).
    void attachTabs(QTabWidget* tabs);
    QWidget* lyricsPage() const { return FLyricsPage; }
    QTableWidget* extGrid() const { return FExtGrid; }

    tagedit::TTagEditService& service() { return *FService; }
    tags::TKRVLTag& currentTag() { return *FTag; }
    void setLibrary(library::LibraryService* lib);
    void setHook(library::TagWriteHook* hook);

    // The focused grid's work list (file names in display or selection
    // order) for Save; without one the shown song alone is saved.
    std::function<QStringList()> WorkList;
    // A new work list over the window's focused grid; when set, Save builds
    // its list with it (album check, each entry made current, grids restored)
    // instead of taking WorkList's files.
    std::function<std::shared_ptr<library::TWorkList>()> MakeWorkList;
    // Runs after every save (the grids repaint, the current song is shown
    // again); without one the editor shows its song again itself.
    std::function<void()> AfterSave;

    // Reads a file with the editor's tag record and fills the editor.
    void ShowFile(const QString& file, const tagedit::TTagEditService::Selection& sel = {});
    // Fills the editor from a record.
    void ShowTagInEditor(const tags::TTAGRec& rec, const tagedit::TTagEditService::Selection& sel = {});
    // Empties the editor ("No files selected!").
    void ClearEditor();
    void SetAlbumArtistMode(bool on);
    QString currentFile() const { return FCurrentFile; }

    // Commands.
    void Bar_SaveTagClick();
    void Bar_RewriteTagClick();
    void Bar_DeleteSongLyricsClick();
    void Bar_SaveAlbumArtistClick();
    void Bar_DeleteImageClick();

    // The widgets' values into the core's state, and back.
    void widgetsToState();
    void stateToWidgets();

    // The boxes, by their names.
    QLineEdit* ID3Title = nullptr;
    QLineEdit* ID3Track = nullptr;
    QLineEdit* ID3Tracks = nullptr;
    QLineEdit* ID3Artist = nullptr;
    QLineEdit* ID3Album = nullptr;
    QComboBox* ID3AlbumArtist = nullptr;
    QLineEdit* ID3Disc = nullptr;
    QLineEdit* ID3Discs = nullptr;
    QComboBox* ID3Genre = nullptr;
    QComboBox* ID3Group = nullptr;
    QComboBox* ID3Mood = nullptr;
    QLineEdit* ID3Year = nullptr;
    QPlainTextEdit* ID3Comment = nullptr;
    QComboBox* ID3Rating = nullptr;
    QComboBox* ID3Albumrating = nullptr;
    QCheckBox* ID3HasArt = nullptr;
    QCheckBox* ID3Haslyrics = nullptr;
    QPlainTextEdit* Lyrics = nullptr;
    QLabel* ID3LTitle = nullptr;
    QLabel* ID3LArtist = nullptr;
    QLabel* ID3LAlbum = nullptr;
    QLabel* ID3LAlbumArtist = nullptr;
    QLabel* FStatus = nullptr;
    QToolBar* ToolBarT = nullptr;
    QToolButton* Bar_SaveTag = nullptr;
    QToolButton* Bar_RewriteTag = nullptr;
    QToolButton* Bar_SaveProperCase = nullptr;
    QToolButton* Bar_SaveNoComment = nullptr;
    QToolButton* BAR_SaveNoUnused = nullptr;
    QToolButton* Bar_SaveAlbumArtist = nullptr;
    QToolButton* Bar_RenumberSongs = nullptr;
    QToolButton* Bar_GetImage = nullptr;
    QToolButton* Bar_DeleteImage = nullptr;
    QToolButton* Bar_SaveSongLyric = nullptr;
    QToolButton* Bar_DeleteSongLyrics = nullptr;

    // Whether a box was changed since the editor was filled.
    bool isChanged(QWidget* box) const;
    void setChanged(QWidget* box, bool changed);

signals:
    // The song grid's artist column follows the album-artist mode.
    void artistColumnShown(bool shown);
    void albumRowDeleted(const QString& key);
    void albumArtRescan(const QString& songFile);
    void saved(int written);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // TagEditorUi
    void showArtistColumn(bool shown) override;
    void albumDeleted(const QString& key) override;
    void rescanAlbumArt(const QString& songFile) override;
    tagedit::ImageCollisionChoice resolve(const QString& source, const QString& target,
                                          const QString& proposed) override;
    bool folderViewCurrent() override;

    void buildTagPage();
    void placeArtistRow();
    void runSave(int mode); // 0 save, 1 rewrite, 2 clear lyrics
    void rememberSuggestion(QComboBox* box, const QString& section);
    void watch(QWidget* box);

    std::unique_ptr<library::LibraryService> FOwnLibrary;
    std::unique_ptr<tags::TKRVLTag> FTag;
    std::unique_ptr<tagedit::TTagEditService> FService;
    QTabWidget* FTabs = nullptr;
    QWidget* FLyricsPage = nullptr;
    QTableWidget* FExtGrid = nullptr;
    QGridLayout* FGrid = nullptr;
    QString FCurrentFile;
    tagedit::TTagEditService::Selection FSelection;
    bool FFilling = false;
    bool FAlbumArtistOn = false;
};

} // namespace kv::ui
