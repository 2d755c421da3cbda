#pragma once

#include "device/messagelog.h"
#include "gatetask.h"
#include "dcctask.h"
#include "mainwindow.h"
#include "scriptedresponder.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"
#include "traincar.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHeaderView>
#include <QPushButton>
#include <QMessageBox>
#include <QMutex>
#include <QSemaphore>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace uitest {

constexpr int kWaitMs = 30000;

// Settings of the window, as a user's earlier session left them.
inline void store(const QString &key, const QVariant &value)
{
    QSettings settings;
    settings.beginGroup("Last session");
    settings.setValue(key, value);
}

inline QVariant stored(const QString &key)
{
    QSettings settings;
    settings.beginGroup("Last session");
    return settings.value(key);
}

inline void clearSettings()
{
    QSettings().clear();
}

// Names the application as main does and keeps settings in the test location.
inline void prepareApplication()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("Dornavel");
    QCoreApplication::setApplicationName("Corvasel");
    QCoreApplication::setApplicationVersion("1.0");
}

// What a modal message box showed; the box is closed with Ok.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool shown = false;
};

// Answers the next message box that opens while `action` runs (with Ok, or the given button)
// and tells what it showed.
template<typename Action>
ShownBox runClosingMessageBox(Action action, QMessageBox::StandardButton answer = QMessageBox::Ok)
{
    ShownBox box;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *open = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            box = {open->windowTitle(), open->text(), open->icon(), true};
            if (QAbstractButton *button = open->button(answer))
                button->click();
            else
                open->accept();
        }
    });
    poll.start();
    action();
    return box;
}

// A main window whose device link talks to a scripted stand-in: presence checks and other
// acknowledgement questions get a quick "no answer" record. Requests can be held behind a gate
// to see which tasks an action queues, then released to see the text commands they send.
class WindowUnderTest
{
public:
    WindowUnderTest() : window(std::make_unique<MainWindow>()), comm(*window->findChild<TilvaronComm *>())
    {
        responder = std::make_unique<ScriptedResponder>(comm);
        responder->setAckScript([](const SentFrame &) { return ScriptedResponder::ack(0); });
        QObject::connect(&comm, &DeviceComm::signalEvent, responder.get(), [this](QSharedPointer<TilvaronEvent> e) {
            if (auto *t = dynamic_cast<TilvaronTextMessage *>(e.data()); t && t->text.startsWith("Posílám ")) {
                QMutexLocker locker(&mutex);
                sent.append(t->text.mid(8));
            }
        }, Qt::DirectConnection);
    }

    ~WindowUnderTest() { close(); }

    // Lets the held tasks go and destroys the window, which stops its worker while the responder
    // still answers. Call it before anything that the worker calls into goes.
    void close()
    {
        gate.release(gatesHeld);
        gatesHeld = 0;
        window.reset();
    }

    MainWindow &operator*() { return *window; }
    MainWindow *operator->() { return window.get(); }

    template<typename T>
    T *get(const char *name) const
    {
        T *child = window->findChild<T *>(QLatin1String(name));
        if (!child)
            qFatal("no widget %s", name);
        return child;
    }

    QTreeWidget *table() const { return get<QTreeWidget>("treeWidget"); }

    // From now on, queued tasks wait; their insertions are logged.
    void holdWorker()
    {
        comm.taskWorker.enqueue(new GateTask(gate));
        ++gatesHeld;
        log = std::make_unique<MessageLog>();
    }

    // "<task class> <priority>" of every task queued since holdWorker.
    QStringList queued() const { return log->queuedTasks(); }

    // Lets the held tasks run and returns the first n text commands sent.
    QStringList sentTexts(int n)
    {
        gate.release(gatesHeld);
        gatesHeld = 0;
        const bool enough = QTest::qWaitFor([&] { QMutexLocker l(&mutex); return sent.size() >= n; }, kWaitMs);
        QMutexLocker locker(&mutex);
        if (!enough)
            qWarning() << "only" << sent.size() << "text commands sent:" << sent;
        return sent.mid(0, n);
    }

    // Hands an event to the window as the device link does.
    void deliver(const TilvaronEvent &event)
    {
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onTilvaronEvent", Q_ARG(QSharedPointer<TilvaronEvent>, event.clone())));
    }

    void connectDevice(int state = 1) { deliver(TilvaronConnection(state, "Tilvaron connected to ttyACM0.", state == 2 ? "FW 1.2 abc" : "", "")); }

    // A coach that the assign of the scan under way has found.
    KyrConsistIdPresent foundCoach(int id, std::optional<int> endMark) const
    {
        return KyrConsistIdPresent(id, endMark, true, comm.scan());
    }

    // Coaches announced by the scan, each present.
    void addCoaches(int count, int endMark = 1)
    {
        for (int id = 1; id <= count; ++id)
            deliver(foundCoach(id, endMark));
    }

    // The cars drawn, in the order of their consist IDs (the loco first).
    QList<TrainCar *> cars() const
    {
        QList<TrainCar *> result;
        for (QGraphicsItem *item : get<QGraphicsView>("graphicsView")->scene()->items())
            if (auto *car = dynamic_cast<TrainCar *>(item))
                result.append(car);
        std::sort(result.begin(), result.end(), [](TrainCar *a, TrainCar *b) { return a->id < b->id; });
        return result;
    }

    // Visible column headers from left to right.
    QStringList visibleHeaders() const
    {
        QStringList texts;
        QHeaderView *header = table()->header();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!header->isSectionHidden(logical))
                texts.append(table()->headerItem()->text(logical));
        }
        return texts;
    }

    std::unique_ptr<MainWindow> window;
    TilvaronComm &comm;
    std::unique_ptr<ScriptedResponder> responder;

private:
    QSemaphore gate;
    int gatesHeld = 0;
    std::unique_ptr<MessageLog> log;
    QMutex mutex; // guards sent, filled on the worker thread
    QStringList sent;
};

} // namespace uitest

// A test main whose system languages pick no translation, whatever the machine's locale.
#define UITEST_MAIN(TestClass)                                                                     \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        qputenv("LANGUAGE", "en_US");                                                              \
        qputenv("LC_ALL", "en_US.UTF-8");                                                          \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
