/*
 * Implements the naming commands on top of NamingHost callbacks. Each command asks the host for
 * the selection, the current song or the focused image, then runs its dialog through exec(), which
 * tests can intercept with execDialog. After that it either hands the work to a host callback or
 * does it itself through a SongTagAccess. The rename-template submenu keeps nine actions made once
 * in the constructor. RebuildRenameTemplateMenu refills them in place and stores each template in
 * its action's data.
 */
#include "ui/organise/NamingCommands.h"

#include "app/Settings.h"
#include "organise/fromname/FileNamesToTags.h"
#include "organise/naming/NamingTemplate.h"
#include "organise/renumber/Renumber.h"
#include "ui/organise/TInput1.h"
#include "ui/organise/TMRURenameList.h"
#include "ui/organise/TRenumber1.h"
#include "ui/organise/TTemplate1.h"

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QMenu>

namespace kv::ui {

namespace {
// Calls an optional std::function, or returns the fallback when it is empty, so any NamingHost
// member may be left unset. The result type is that of f().
template <typename F>
auto call(const F& f, decltype(f()) fallback) {
    return f ? f() : fallback;
}
} // namespace

TNamingCommands::TNamingCommands(kv::Settings& settings, QWidget* window, NamingHost host)
    : QObject(window), m_settings(settings), m_window(window), m_host(std::move(host)) {
    m_renameMenu = new QMenu(QStringLiteral("File MRU rename"), window);
    m_renameMenu->setObjectName(QStringLiteral("FileMruRename"));
    // The nine slot actions are created hidden, only once. Rebuilds change only their text, data
    // and visibility, so these connections stay valid.
    for (size_t k = 0; k < m_slots.size(); ++k) {
        QAction* a = m_renameMenu->addAction(QString());
        a->setVisible(false);
        // The template is read from the action's data when the action is triggered, so a slot
        // refilled by a rebuild runs its new template without reconnecting.
        connect(a, &QAction::triggered, this, [this, a] { RenameByTemplate(a->data().toString()); });
        m_slots[k] = a;
    }
    m_renameMenu->addSeparator();
    m_renameMenu->addAction(QStringLiteral("Create new..."), this, [this] { EditRenameTemplates(); });
    m_fileRename = new QAction(QStringLiteral("File rename"), this);
    connect(m_fileRename, &QAction::triggered, this, [this] { FileRename(); });
    RebuildRenameTemplateMenu();
}

TNamingCommands::~TNamingCommands() = default;

int TNamingCommands::exec(QWidget* dialog) {
    if (execDialog)
        return execDialog(dialog);
    // Without the test hook the widget is cast to QDialog and run modally. Every caller in this
    // file passes a dialog.
    return static_cast<QDialog*>(dialog)->exec();
}

void TNamingCommands::GetTagFromFilename() {
    const QStringList files = call(m_host.selectedFiles, QStringList());
    if (files.isEmpty())
        return;
    const QString current = call(m_host.currentFile, QString());
    // The dialog works on the current song, or on the first selected file when there is no current
    // song.
    TTemplate1 dialog(m_settings, current.isEmpty() ? files.front() : current, call(m_host.albumArtistMode, false),
                      m_window);
    if (exec(&dialog) != QDialog::Accepted)
        return;
    organise::FileNamesToTagsOptions o;
    o.templ = dialog.templateText();
    o.variousArtists = dialog.variousArtists();
    o.stopRequested = m_host.stopRequested;
    o.refused = [this](const QString&, const QString& text) {
        if (m_host.message)
            m_host.message(text);
    };
    // Without a host tagAccess, tags are read and saved in the files using the TagVersions string,
    // with version 4 when TagVersion24 is set and 3 otherwise.
    std::unique_ptr<organise::SongTagAccess> access =
        m_host.tagAccess ? m_host.tagAccess()
                         : organise::MakeFileTagAccess(m_settings.get(keys::TagVersions),
                                                       m_settings.get(keys::TagVersion24) ? 4 : 3);
    if (m_host.runWorkList) {
        o.stopRequested = {}; // asked between the songs of the work list
        // The lambda captures o and access by reference; both live until runWorkList returns. Each
        // song is converted in a call of its own.
        m_host.runWorkList(false, [&](int, const QString& file) { organise::RunFileNamesToTags({file}, o, *access); });
        return;
    }
    if (m_host.beginBatch)
        m_host.beginBatch();
    // The selection is asked for again here, and the conversion runs between beginBatch and
    // endBatch.
    organise::RunFileNamesToTags(call(m_host.selectedFiles, QStringList()), o, *access);
    if (m_host.endBatch)
        m_host.endBatch();
}

void TNamingCommands::RenumberSongs() {
    // Without a current song the command does nothing, even when songs are selected.
    if (call(m_host.currentFile, QString()).isEmpty())
        return;
    TRenumber1 dialog(m_settings, m_window);
    if (exec(&dialog) != QDialog::Accepted)
        return;
    const organise::RenumberOptions o = dialog.options(call(m_host.properCase, false));
    // Options that would change nothing end the command before any dialog result is used or any
    // batch starts.
    if (!o.anything())
        return;
    // A host renumber callback takes precedence and gets only the options. Choosing the songs and
    // saving them is then its job.
    if (m_host.renumber) {
        m_host.renumber(o);
        return;
    }
    const QStringList files = call(m_host.selectedFiles, QStringList());
    if (files.isEmpty())
        return;
    std::unique_ptr<organise::SongTagAccess> access =
        m_host.tagAccess ? m_host.tagAccess()
                         : organise::MakeFileTagAccess(m_settings.get(keys::TagVersions),
                                                       m_settings.get(keys::TagVersion24) ? 4 : 3);
    if (m_host.beginBatch)
        m_host.beginBatch();
    const organise::RenumberRun run = organise::RunRenumber(files, o, *access, m_host.stopRequested);
    if (m_host.endBatch)
        m_host.endBatch();
    // Only one message is shown, however many songs failed to save.
    for (const organise::RenumberItem& item : run.items)
        if (!item.saved && m_host.message) {
            m_host.message(QStringLiteral("Error saving TAG to file!"));
            break;
        }
}

void TNamingCommands::FileRename() {
    const QString image = call(m_host.focusedImage, QString());
    if (image.isEmpty())
        return;
    const organise::NamingOptions options = organise::NamingOptions::fromSettings(m_settings);
    // The suggested name is the image's file name, sanitised with the naming options from the
    // settings.
    TInput1 dialog(QStringLiteral("New filename"), organise::SanitiseName(QFileInfo(image).fileName(), options),
                   m_window);
    if (exec(&dialog) != QDialog::Accepted)
        return;
    const QString target = organise::FileRenameTarget(image, dialog.text(), options);
    if (target.isEmpty())
        return;
    const organise::ImageRenameResult r = organise::RenameImageFile(image, target);
    // A rename onto an existing name counts only when the host's collision dialog reports that it
    // renamed. With no collision handler it stays false, and the images are not rescanned.
    bool renamed = r == organise::ImageRenameResult::Renamed;
    if (r == organise::ImageRenameResult::TargetExists && m_host.resolveCollision)
        renamed = m_host.resolveCollision(image, target);
    if (renamed && m_host.rescanImages)
        m_host.rescanImages();
}

void TNamingCommands::RenameByTemplate(const QString& templ) {
    const QString image = call(m_host.focusedImage, QString());
    if (image.isEmpty() || templ.trimmed().isEmpty())
        return;
    QString album;
    const QString current = call(m_host.currentFile, QString());
    // The album for the template comes from the current song's tag and stays empty without a
    // current song. Without the host's access, the file is read with version 3.
    if (!current.isEmpty() && m_host.tagAccess)
        album = m_host.tagAccess()->read(current).Album;
    else if (!current.isEmpty())
        album = organise::MakeFileTagAccess(m_settings.get(keys::TagVersions), 3)->read(current).Album;
    const organise::NamingOptions options = organise::NamingOptions::fromSettings(m_settings);
    const QString target = organise::RenameTemplateTarget(image, templ, album, options);
    const organise::ImageRenameResult r = organise::RenameImageFile(image, target);
    bool renamed = r == organise::ImageRenameResult::Renamed;
    if (r == organise::ImageRenameResult::TargetExists && m_host.resolveCollision)
        renamed = m_host.resolveCollision(image, target);
    if (renamed && m_host.rescanImages)
        m_host.rescanImages();
}

void TNamingCommands::EditRenameTemplates() {
    TMRURenameList dialog(m_settings, m_window);
    exec(&dialog);
    // The menu is rebuilt whatever result the editor returns.
    RebuildRenameTemplateMenu();
}

void TNamingCommands::RebuildRenameTemplateMenu() {
    // Every slot is hidden first, so slots past the end of a shorter new list don't keep old
    // templates.
    for (QAction* a : m_slots)
        a->setVisible(false);
    // No more templates are asked for than there are slots.
    const QStringList list = organise::LoadRenameTemplates(m_settings, int(m_slots.size()), true);
    for (int k = 0; k < list.size(); ++k) {
        QAction* a = m_slots[size_t(k)];
        QString caption = list.at(k);
        // Ampersands are doubled so that Qt shows them instead of taking them as shortcut marks;
        // for example, "A&B" shows as "A&B". The data keeps the unaltered template.
        caption.replace(QStringLiteral("&"), QStringLiteral("&&"));
        a->setText(caption);
        a->setData(list.at(k));
        a->setVisible(true);
    }
}

QStringList TNamingCommands::renameMenuTemplates() const {
    QStringList out;
    // Only visible slots count, so hidden leftovers of earlier rebuilds are left out.
    for (QAction* a : m_slots)
        if (a->isVisible())
            out << a->data().toString();
    return out;
}

} // namespace kv::ui
