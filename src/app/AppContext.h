#pragma once

#include <QString>

namespace kv {

class Settings;

// Main state of the running program, shared by the window and the core
// services. One instance per process (`mainState()`).
struct MainState {
    bool FBusy = false;          // a long operation runs; input to the main window is swallowed
    bool FStopRequested = false; // Escape was pressed while busy
    bool FLoading = false;       // the library is being opened, or the program is closing
    bool FReadOnlyAsked = false;
    bool FFirstStart = false;
    bool FStopQuestionOpen = false; // ConfirmStop is asking
    int FCurrentView = 1;        // 1 album, 2 database, 3 folder, 4 playlist
    bool FVirtualDrive = false;
    QString FDataFolder;         // with trailing '/'
    QString FLayoutFile;
    QString LibraryFile;         // the open library file, for stored-path resolution
};

MainState& mainState();

// Points the edit journal (platform/EditJournal.h) at "<dataFolder>journal/"
// and finishes the writes an earlier run left cut short, each one noted in
// the program log. Both programs call it once the data folder is known,
// before anything is written.
void startEditJournal(const QString& dataFolder);

// How the core reaches the user and the event loop. The desktop window
// implements it; the command line answers from its options; tests fake it.
class AppHost {
public:
    enum Answer { Yes, No, Cancel };
    virtual ~AppHost() = default;

    // Runs every pending event; input to the main window is dropped while
    // busy, and Escape then raises the stop request.
    virtual void PumpMessages() {}
    virtual void ShowCenteredMessage(const QString& text) = 0;
    virtual bool AskYesNo(const QString& text) = 0;
    virtual Answer AskYesNoCancel(const QString& text) = 0;
    // A question with the buttons Yes and Cancel only.
    virtual bool AskYesCancel(const QString& text) { return AskYesNoCancel(text) == Yes; }
    virtual bool IsApplicationActive() { return true; }
    virtual bool IsTerminating() { return false; }
    // Drops pending input (ends a drag on the album grid first).
    virtual void FlushInput() {}
    // Ends / restarts the update brackets of the album, database-album, song
    // and folder-file grids around a question.
    virtual void EndGridUpdates() {}
    virtual void BeginGridUpdates() {}
    // The internal image viewer, modal; false when the host has none.
    virtual bool ShowImageInViewer(const QString& file) { return false; }
    // The internal browser; false when the host has none.
    virtual bool ShowInInternalBrowser(const QString& address) { return false; }
};

// The host in force; a silent one (answers No) until a front end installs its own.
AppHost& host();
void setHost(AppHost* h);

// The settings store in force (null before start-up opened it).
Settings* settings();
void setSettings(Settings* s);

} // namespace kv
