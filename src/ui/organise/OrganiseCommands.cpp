/*
 * Runs the organise and copy commands as modal flows: a dialog picks the destination, then the
 * batch runs while the window is busy. When a beginBatch callback is given, it replaces the wait
 * cursor. Without one, the cursor is set before the work and restored after it.
 */
#include "ui/organise/OrganiseCommands.h"

#include "library/LibraryService.h"
#include "ui/organise/TFOrganize.h"
#include "ui/organise/TSelectDrive1.h"

#include <QApplication>

namespace kv::ui {

bool OrganizeSongs(QWidget* parent, library::LibraryService& library, const QStringList& workList,
                   organise::OrganiseUi* ui, organise::OrganiseResult* result,
                   const std::function<void()>& beginBatch) {
    if (workList.isEmpty())
        return false;
    organise::TOrganiser organiser(library, ui);
    // The preview dialog calls this lambda for each destination folder it previews, reusing the
    // one organiser. The organiser is declared before the dialog, so it outlives it.
    TFOrganize preview([&](const QString& base) { return organiser.Preview(workList, base); }, parent);
    const QStringList remembered = TFOrganize::rememberedPaths();
    // The most recent remembered folder, if any, is previewed when the dialog opens.
    if (!remembered.isEmpty())
        preview.setBaseFolder(remembered.front());
    if (preview.exec() != QDialog::Accepted)
        return false;
    // The check-box options reach the organiser only after confirmation, before Run.
    organiser.Options = preview.options();
    if (beginBatch)
        beginBatch();
    else
        QApplication::setOverrideCursor(Qt::WaitCursor);
    const organise::OrganiseResult r = organiser.Run(workList, preview.preview());
    if (!beginBatch)
        QApplication::restoreOverrideCursor();
    // The error is shown only when a UI is given, but it is still copied into result.
    if (!r.error.isEmpty() && ui)
        ui->ShowMessage(r.error);
    if (result)
        *result = r;
    return true;
}

bool CopySongsToLocation(QWidget* parent, const QStringList& workList, organise::OrganiseUi* ui,
                         const std::function<void()>& beginBatch) {
    if (workList.isEmpty())
        return false;
    TSelectDrive1 pick(QStringLiteral("Select folder to copy files to"), parent);
    if (pick.exec() != QDialog::Accepted)
        return false;
    if (beginBatch)
        beginBatch();
    else
        QApplication::setOverrideCursor(Qt::WaitCursor);
    organise::CopySongs(workList, pick.folder(), ui);
    if (!beginBatch)
        QApplication::restoreOverrideCursor();
    return true;
}

} // namespace kv::ui
