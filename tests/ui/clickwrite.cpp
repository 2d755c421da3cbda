// Loaded into the program with LD_PRELOAD by ui_terminationsignals, in place of the user:
//   - it answers the update question with "No", or with CORVASEL_TEST_LEAVE_QUESTION set leaves
//     it open, saying "question open: <title>" and, once it has gone, "question closed";
//   - it clicks "Write configuration" once the CV table has the columns of CORVASEL_TEST_COACHES
//     coaches, saying "writing";
//   - a line "close" on standard input closes the window as its close button does;
//   - it says "window gone" when the window is hidden.
// Every line goes to standard output. Any other message box is named there ("box: <title>") and
// closed.
#include "onhide.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The visible window with the form, if any.
QWidget *mainWindow()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<QPushButton *>(QStringLiteral("pushButtonWriteConfig")))
            return top;
    return nullptr;
}

void answerBox(QMessageBox *box, bool leaveQuestion)
{
    QAbstractButton *no = box->button(QMessageBox::No);
    if (!no) {
        say(QStringLiteral("box: ") + box->windowTitle());
        box->accept();
    } else if (!leaveQuestion) {
        no->click();
    } else if (!box->property("announced").toBool()) {
        box->setProperty("announced", true);
        say(QStringLiteral("question open: ") + box->windowTitle());
        QObject::connect(box, &QObject::destroyed, [] { say(QStringLiteral("question closed")); });
    }
}

void closeOnRequest(QApplication *app)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, app);
    QObject::connect(input, &QSocketNotifier::activated, app, [input] {
        char buffer[64];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input->setEnabled(false); // the test's end of the pipe has gone
            return;
        }
        if (QByteArray(buffer, int(count)).contains("close\n")) {
            if (QWidget *window = mainWindow())
                window->close();
        }
    });
}

void standIn()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    const int coaches = qEnvironmentVariableIntValue("CORVASEL_TEST_COACHES");
    const bool leaveQuestion = qEnvironmentVariableIsSet("CORVASEL_TEST_LEAVE_QUESTION");
    closeOnRequest(app);
    auto *look = new QTimer(app);
    QObject::connect(look, &QTimer::timeout, app, [coaches, leaveQuestion, clicked = false,
                                                   watched = QPointer<QWidget>()]() mutable {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible())
                answerBox(box, leaveQuestion);
        }
        QWidget *window = mainWindow();
        if (!window)
            return;
        if (!watched) {
            watched = window;
            auto *gone = new OnHide(window, [] { say(QStringLiteral("window gone")); });
            gone->setParent(window);
        }
        auto *write = window->findChild<QPushButton *>(QStringLiteral("pushButtonWriteConfig"));
        auto *table = window->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        if (!clicked && coaches > 0 && write->isEnabled() && table && table->columnCount() >= 3 * coaches + 1) {
            clicked = true;
            write->click();
            say(QStringLiteral("writing"));
        }
    });
    look->start(20);
}

// Runs in every application object's constructor; the one that runs the window is a
// QApplication only once it has been made, so the look starts from its event loop.
void arm()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &standIn, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(arm)
