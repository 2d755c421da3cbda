#pragma once

#include <QTreeWidget>

// The CV table: only cells of model column 1 can be opened for editing, by a double click or
// the platform edit key.
class SelectiveEditTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit SelectiveEditTreeWidget(QWidget *parent = nullptr);

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
};
