#pragma once

#include <QLabel>

// A status-bar label that draws its text shortened with an ellipsis when it does not fit, while
// the text itself stays whole.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};
