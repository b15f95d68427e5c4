/*
 * Records the order in which rows of one item view were selected, built from the deltas of
 * selectionChanged: m_rows holds the order and m_set rejects duplicates. Model resets and inserted
 * rows clear it, because the stored row numbers no longer match.
 */
#include "ui/views/SelectionOrder.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

#include <set>

namespace kv::ui {

SelectionOrder::SelectionOrder(QAbstractItemView* view) : QObject(view), m_view(view) {
    attach();
}

void SelectionOrder::attach() {
    clear();
    QItemSelectionModel* sm = m_view->selectionModel();
    if (!sm)
        return;
    connect(sm, &QItemSelectionModel::selectionChanged, this, &SelectionOrder::changed, Qt::UniqueConnection);
    connect(m_view->model(), &QAbstractItemModel::modelReset, this, [this] { clear(); });
    connect(m_view->model(), &QAbstractItemModel::rowsInserted, this, [this] { clear(); });
}

// Selecting row 5 and then Ctrl-clicking row 2 gives {5, 2}. Deselecting 5 then gives {2}, unless
// some other column of row 5 is still selected.
void SelectionOrder::changed(const QItemSelection& selected, const QItemSelection& deselected) {
    std::set<int> gone;
    for (const QItemSelectionRange& r : deselected)
        for (int row = r.top(); row <= r.bottom(); ++row)
            gone.insert(row);
    QItemSelectionModel* sm = m_view->selectionModel();
    // A row deselected in one column may stay selected in another.
    if (!gone.empty()) {
        std::erase_if(m_rows, [&](int row) {
            if (!gone.count(row) || sm->isRowSelected(row, {}))
                return false;
            m_set.erase(row);
            return true;
        });
    }
    for (const QItemSelectionRange& r : selected)
        for (int row = r.top(); row <= r.bottom(); ++row)
            if (m_set.insert(row).second)
                m_rows.push_back(row);
}

} // namespace kv::ui
