// Loaded into the program with LD_PRELOAD by ui_terminationsignals, in place of the user: it
// answers the update question with "No" and clicks "Write configuration" once the CV table has
// the columns of CORVASEL_TEST_COACHES coaches, saying "writing" on standard output. Any other
// message box is named there ("box: <title>") and closed.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void standIn()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    const int coaches = qEnvironmentVariableIntValue("CORVASEL_TEST_COACHES");
    auto *look = new QTimer(app);
    QObject::connect(look, &QTimer::timeout, app, [coaches, clicked = false]() mutable {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            if (auto *box = qobject_cast<QMessageBox *>(top)) {
                if (QAbstractButton *no = box->button(QMessageBox::No)) {
                    no->click();
                } else {
                    say(QStringLiteral("box: ") + box->windowTitle());
                    box->accept();
                }
                continue;
            }
            auto *write = top->findChild<QPushButton *>(QStringLiteral("pushButtonWriteConfig"));
            auto *table = top->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
            if (!clicked && coaches > 0 && write && table && write->isEnabled()
                && table->columnCount() >= 3 * coaches + 1) {
                clicked = true;
                write->click();
                say(QStringLiteral("writing"));
            }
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
