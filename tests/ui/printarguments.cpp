// Loaded into the program with LD_PRELOAD by ui_commandline: once the application object that
// runs the window has its event loop, it prints the arguments that object was left with, one
// "argument: <word>" line each, and quits.
#include <QApplication>

#include <cstdio>

namespace {

void printAndQuit()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        std::printf("argument: %s\n", qPrintable(arguments.at(i)));
    std::fflush(stdout);
    QCoreApplication::quit();
}

// Runs in every application object's constructor, the temporary one that answers the command
// line included; only the one that runs the window is a QApplication by its event loop.
void arm()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &printAndQuit, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(arm)
