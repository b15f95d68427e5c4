#pragma once

#include "organise/move/Organiser.h"

#include <QStringList>

#include <functional>

class QWidget;

namespace kv::library {
class LibraryService;
}

namespace kv::ui {

// "Organize and rename songs (Ctrl+Q)": the preview over the work list; on
// its organise button the batch runs with the window's answers. False when
// the preview was cancelled (nothing changed). `beginBatch` runs once the
// preview was confirmed, before the first file (the window becomes busy).
bool OrganizeSongs(QWidget* parent, library::LibraryService& library, const QStringList& workList,
                   organise::OrganiseUi* ui, organise::OrganiseResult* result = nullptr,
                   const std::function<void()>& beginBatch = {});

// "Copy songs to location (Ctrl+L)": asks for the folder, then copies the
// work list's files into it. False when the dialog was cancelled.
bool CopySongsToLocation(QWidget* parent, const QStringList& workList, organise::OrganiseUi* ui,
                         const std::function<void()>& beginBatch = {});

} // namespace kv::ui
