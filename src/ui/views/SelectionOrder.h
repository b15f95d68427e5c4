#pragma once

#include <QObject>

#include <unordered_set>
#include <vector>

class QAbstractItemView;
class QItemSelection;

namespace kv::ui {

// Remembers the order in which the rows of a grid were selected (Qt's
// selection model keeps only which rows are selected). The list empties
// when the model resets.
class SelectionOrder : public QObject {
    Q_OBJECT
public:
    explicit SelectionOrder(QAbstractItemView* view);
    void attach(); // after the view got its model
    const std::vector<int>& rows() const { return m_rows; }
    void clear() {
        m_rows.clear();
        m_set.clear();
    }

private:
    void changed(const QItemSelection& selected, const QItemSelection& deselected);

    QAbstractItemView* m_view;
    std::vector<int> m_rows;
    std::unordered_set<int> m_set;
};

} // namespace kv::ui
