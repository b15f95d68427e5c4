#pragma once

#include "library/views/LibraryViews.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kv::ui {

// The custom filter of the database view: rows of field, operator and value
// (joined by AND or OR) that make a filter expression over the song fields.
// The expression line shows the result and may be edited by hand; "Apply
// filter to library" hands it on. A rejected filter shows its message here
// and keeps the rows as they are.
class FilterBuilder : public QWidget {
    Q_OBJECT
public:
    explicit FilterBuilder(QWidget* parent = nullptr);

    // The song fields offered in the field boxes.
    static QStringList fieldNames();

    int rowCount() const;
    void addRow(const library::FilterCondition& condition = {});
    void removeRow(int row);
    std::vector<library::FilterCondition> conditions() const;
    void setConditions(const std::vector<library::FilterCondition>& rows);

    QString expression() const;
    void setExpression(const QString& text);
    void showError(const QString& message);
    void clearError();
    QPushButton* applyButton() const { return m_apply; }
    QLineEdit* expressionEdit() const { return m_expression; }

signals:
    void applyRequested(const QString& expression);

private:
    void rebuildExpression();

    QVBoxLayout* m_rows = nullptr;
    QLineEdit* m_expression = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_apply = nullptr;
    bool m_building = false;
};

} // namespace kv::ui
