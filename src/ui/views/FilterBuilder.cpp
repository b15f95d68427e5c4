/*
 * Builds a filter expression from rows of conditions (join, field, operator, value) and shows it
 * in an editable line, emitting applyRequested with that line's text on the apply button or Enter.
 * Any row edit rebuilds the line from conditions() through library::buildFilterExpression, so
 * hand-typed text lasts only until the next row change. setConditions raises m_building so a bulk
 * replacement rebuilds once at the end. Row widgets are found again by object name through
 * widgetsOf, so addRow's names and those lookups must stay in step.
 */
#include "ui/views/FilterBuilder.h"

#include "library/LibrarySchema.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv::ui {

namespace {

// The widgets of one row, found by name under the row's frame.
struct RowWidgets {
    QComboBox* join = nullptr;
    QComboBox* field = nullptr;
    QComboBox* op = nullptr;
    QLineEdit* value = nullptr;
};

// findChild searches the row's whole subtree and yields null for a missing name; callers use the
// pointers unchecked, so every row must carry all four names.
RowWidgets widgetsOf(QWidget* row) {
    RowWidgets w;
    w.join = row->findChild<QComboBox*>(QStringLiteral("FilterJoin"));
    w.field = row->findChild<QComboBox*>(QStringLiteral("FilterField"));
    w.op = row->findChild<QComboBox*>(QStringLiteral("FilterOperator"));
    w.value = row->findChild<QLineEdit*>(QStringLiteral("FilterValue"));
    return w;
}

} // namespace

// Field names in songsDef order; each row's field box lists them in this order.
QStringList FilterBuilder::fieldNames() {
    QStringList names;
    for (const auto& f : library::songsDef().fields)
        names << f.name;
    return names;
}

FilterBuilder::FilterBuilder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FilterBuilder"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    auto* rowsHost = new QWidget(this);
    m_rows = new QVBoxLayout(rowsHost);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    layout->addWidget(rowsHost);
    auto* add = new QPushButton(QStringLiteral("Add condition"), this);
    add->setObjectName(QStringLiteral("FilterAddRow"));
    connect(add, &QPushButton::clicked, this, [this] { addRow(); });
    layout->addWidget(add);
    layout->addWidget(new QLabel(QStringLiteral("Filter:"), this));
    m_expression = new QLineEdit(this);
    m_expression->setObjectName(QStringLiteral("FilterExpression"));
    m_expression->setPlaceholderText(QStringLiteral("artist=\"name\" AND year>=\"1990\""));
    connect(m_expression, &QLineEdit::returnPressed, this, [this] { emit applyRequested(expression()); });
    layout->addWidget(m_expression);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("FilterError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00020;"));
    m_error->hide();
    layout->addWidget(m_error);
    layout->addStretch(1);
    m_apply = new QPushButton(QStringLiteral("Apply filter to library"), this);
    m_apply->setObjectName(QStringLiteral("ApplyCustomFilter"));
    connect(m_apply, &QPushButton::clicked, this, [this] { emit applyRequested(expression()); });
    layout->addWidget(m_apply);
    // One starting row, so the builder never shows an empty condition list.
    addRow();
}

int FilterBuilder::rowCount() const {
    return m_rows->count();
}

void FilterBuilder::addRow(const library::FilterCondition& c) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("FilterRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    auto* join = new QComboBox(row);
    join->setObjectName(QStringLiteral("FilterJoin"));
    join->addItems({QStringLiteral("AND"), QStringLiteral("OR")});
    join->setCurrentIndex(c.orWithPrevious ? 1 : 0);
    // The first row has no previous condition, so its join box is hidden; conditions() also
    // ignores the join of row 0.
    join->setVisible(m_rows->count() > 0);
    auto* field = new QComboBox(row);
    field->setObjectName(QStringLiteral("FilterField"));
    field->addItems(fieldNames());
    // On a non-editable combo a name not in the list leaves the first field selected.
    field->setCurrentText(c.field.isEmpty() ? QStringLiteral("artist") : c.field);
    auto* op = new QComboBox(row);
    op->setObjectName(QStringLiteral("FilterOperator"));
    op->addItems(library::filterOperators());
    op->setCurrentText(c.op.isEmpty() ? QStringLiteral("=") : c.op);
    auto* value = new QLineEdit(c.value, row);
    value->setObjectName(QStringLiteral("FilterValue"));
    value->setMinimumWidth(40);
    field->setMinimumContentsLength(6);
    op->setMinimumContentsLength(4);
    field->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    op->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* remove = new QToolButton(row);
    remove->setText(QStringLiteral("x"));
    remove->setToolTip(QStringLiteral("Remove this condition"));
    h->addWidget(join);
    h->addWidget(field, 1);
    h->addWidget(op);
    h->addWidget(value, 2);
    h->addWidget(remove);
    m_rows->addWidget(row);
    row->show();
    // Every change rebuilds the expression text, replacing whatever was typed there by hand.
    connect(join, &QComboBox::currentIndexChanged, this, [this] { rebuildExpression(); });
    connect(field, &QComboBox::currentIndexChanged, this, [this] { rebuildExpression(); });
    connect(op, &QComboBox::currentIndexChanged, this, [this] { rebuildExpression(); });
    connect(value, &QLineEdit::textChanged, this, [this] { rebuildExpression(); });
    connect(value, &QLineEdit::returnPressed, this, [this] { emit applyRequested(expression()); });
    // The row's index is looked up at click time because earlier removals shift the indexes.
    connect(remove, &QToolButton::clicked, this, [this, row] {
        const int i = m_rows->indexOf(row);
        if (i >= 0)
            removeRow(i);
    });
    rebuildExpression();
}

void FilterBuilder::removeRow(int index) {
    QLayoutItem* item = m_rows->itemAt(index);
    if (!item || !item->widget())
        return;
    QWidget* w = item->widget();
    // removeWidget first, so count() drops at once; setConditions' loop over removeRow(0) relies
    // on this to end.
    m_rows->removeWidget(w);
    // Deletion is deferred to the event loop; hiding takes the row off screen now.
    w->deleteLater();
    w->hide();
    // The row that becomes first loses its join: with rows A and B(OR), removing A hides B's join
    // and conditions() then gives B orWithPrevious false.
    if (m_rows->count() > 0)
        if (QWidget* first = m_rows->itemAt(0)->widget())
            widgetsOf(first).join->setVisible(false);
    rebuildExpression();
}

std::vector<library::FilterCondition> FilterBuilder::conditions() const {
    std::vector<library::FilterCondition> out;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget* row = m_rows->itemAt(i)->widget();
        if (!row)
            continue;
        const RowWidgets w = widgetsOf(row);
        library::FilterCondition c;
        // Row 0 is always an AND start, whatever its hidden join box holds.
        c.orWithPrevious = i > 0 && w.join->currentIndex() == 1;
        c.field = w.field->currentText();
        c.op = w.op->currentText();
        c.value = w.value->text();
        out.push_back(c);
    }
    return out;
}

void FilterBuilder::setConditions(const std::vector<library::FilterCondition>& rows) {
    // Stops each removeRow and addRow from rebuilding the expression over a half-built list.
    m_building = true;
    while (m_rows->count() > 0)
        removeRow(0);
    for (const auto& c : rows)
        addRow(c);
    m_building = false;
    // The single rebuild covering the whole new list.
    rebuildExpression();
}

void FilterBuilder::rebuildExpression() {
    if (m_building)
        return;
    // Skipped while m_building; otherwise the line's text is replaced outright.
    m_expression->setText(library::buildFilterExpression(conditions()));
}

QString FilterBuilder::expression() const {
    return m_expression->text();
}

void FilterBuilder::setExpression(const QString& text) {
    // Leaves the rows untouched, so rows and text may disagree until a row changes.
    m_expression->setText(text);
}

// Shown below the expression line until clearError hides it again.
void FilterBuilder::showError(const QString& message) {
    m_error->setText(message);
    m_error->show();
}

void FilterBuilder::clearError() {
    m_error->clear();
    m_error->hide();
}

} // namespace kv::ui
