#pragma once

#include <QMessageBox>

#include <functional>

// The two message boxes of the DFU driver installation, on the GUI thread. They are the
// system's boxes; tests put their own answers in their place.
namespace driverinstalldialogs {

using Question = std::function<QMessageBox::StandardButton(QWidget *parent, const QString &title,
                                                           const QString &text)>;
using Critical = std::function<void(QWidget *parent, const QString &title, const QString &text)>;

// Yes and No, no default button.
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text);
// A critical box with Ok.
void critical(QWidget *parent, const QString &title, const QString &text);

// An empty function brings the system's box back.
void setQuestion(Question replacement);
void setCritical(Critical replacement);

} // namespace driverinstalldialogs
