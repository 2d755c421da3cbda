/*
 * A tree widget whose edit override refuses every column but one.
 */
#include "selectiveedittreewidget.h"

namespace {
constexpr int kEditableColumn = 1;  // a model column, whatever order the header shows
}

SelectiveEditTreeWidget::SelectiveEditTreeWidget(QWidget *parent)
    : QTreeWidget(parent)
{
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
}

bool SelectiveEditTreeWidget::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Returning false opens no editor. The column is the model's, so moving header sections
    // changes nothing.
    if (index.column() != kEditableColumn)
        return false;
    return QTreeWidget::edit(index, trigger, event);
}
