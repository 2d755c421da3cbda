/*
 * Shows the two driver-installation message boxes through swappable hooks. question and critical
 * call the stored replacement when one is set and the QMessageBox static box otherwise, while
 * setQuestion and setCritical swap the hook. Each hook is a function-local static created on first
 * use, so it exists before any call.
 */
#include "driverinstalldialogs.h"

namespace driverinstalldialogs {

namespace {

Question &questionReplacement()
{
    static Question replacement;
    return replacement;
}

Critical &criticalReplacement()
{
    static Critical replacement;
    return replacement;
}

} // namespace

QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text)
{
    if (const Question &replacement = questionReplacement())
        return replacement(parent, title, text);
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
}

void critical(QWidget *parent, const QString &title, const QString &text)
{
    if (const Critical &replacement = criticalReplacement()) {
        replacement(parent, title, text);
        return;
    }
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
}

void setQuestion(Question replacement)
{
    questionReplacement() = std::move(replacement);
}

void setCritical(Critical replacement)
{
    criticalReplacement() = std::move(replacement);
}

} // namespace driverinstalldialogs
