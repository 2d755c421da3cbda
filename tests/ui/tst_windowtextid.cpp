// A coach's text ID through the window against the paced simulated device: the label fills as
// the read goes on, and only a text ID read to its end, or the user's own, is written back.
#include "windowfixture.h"

#include "eventrecorder.h"
#include "formation/formationtesting.h"
#include "ptyserver.h"
#include "simbackend.h"
#include "tasks/kyr/dcctasknewkyrreadtxtid.h"

using namespace uitest;

namespace {

constexpr int kConnectWaitMs = 20000;
// A text-ID read or write at 9600 baud takes some ten seconds; the rest is margin for a loaded machine.
constexpr int kTxtIdWaitMs = 120000;
const QByteArray kOwnTxtId("Salonwagen12");

} // namespace

class TestWindowTextId : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void halfReadTextIdIsNeverWritten();
};

void TestWindowTextId::initTestCase()
{
    prepareApplication();
    clearSettings();
}

// While the label fills letter by letter, neither "Write ID" nor "Edit ID" is offered; once the
// read has ended "Write ID" writes the whole text, and the coach still holds its own.
void TestWindowTextId::halfReadTextIdIsNeverWritten()
{
    tilvaronsim::PtyServer server(1);
    server.withSimulator([](tilvaronsim::TilvaronSimulator &sim) {
        sim.train().coach(0).memory().setTextId(kOwnTxtId);
        // The magnet stays over the one coach: with a moving one, a stall of a second would
        // let it leave the train before the coach is asked.
        sim.train().magnet().setPace(std::chrono::milliseconds(0));
        sim.setPacing(tilvaronsim::LinkPacing::serialModel());
    });
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    qputenv(platform::SimBackend::kPtyVariable, server.slavePath().toUtf8());
    auto *backend = platform::installBackend(std::make_unique<platform::SimBackend>());
    QVERIFY(backend->isPluggedIn() || backend->plugIn());

    auto window = std::make_unique<MainWindow>();
    auto &comm = *window->findChild<TilvaronComm *>();
    EventRecorder recorder(comm);
    // The simulated firmware is older than the embedded one: no update question.
    QObject::disconnect(&comm, &DeviceComm::obsoleteFw, nullptr, nullptr);
    window->startDeviceDetection();
    QVERIFY(recorder.waitUntil([&] {
        const auto states = recorder.eventsOf<TilvaronConnection>();
        return !states.isEmpty() && states.last()->state == 2;
    }, kConnectWaitMs));

    auto *scan = window->findChild<QPushButton *>("pushButtonScan");
    QTRY_VERIFY_WITH_TIMEOUT(scan->isEnabled(), kConnectWaitMs);
    scan->click();

    QGraphicsScene *scene = window->findChild<QGraphicsView *>("graphicsView")->scene();
    const auto coach = [&]() -> TrainCar * {
        for (QGraphicsItem *item : scene->items())
            if (auto *car = dynamic_cast<TrainCar *>(item); car && car->id == 1)
                return car;
        return nullptr;
    };
    const auto shown = [&] { return coach() ? coach()->label->toPlainText() : QString(); };
    const auto partlyRead = [&] {
        const QString text = shown();
        return !text.isEmpty() && text.size() < kOwnTxtId.size() && QString(kOwnTxtId).startsWith(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(partlyRead(), kTxtIdWaitMs);

    const QPointF onCoach = coach()->mapToScene(100, 15);
    QStringList disabled;
    answerContextMenu(*scene, onCoach, "Write ID", &disabled);
    QVERIFY2(disabled.contains("Write ID"), qPrintable(shown()));
    QVERIFY(disabled.contains("Edit ID"));
    // Return in a label that is not being edited commits nothing either.
    coach()->finishEditing(true);
    QVERIFY(shown() != "Writing...");

    // The read ends with the whole text and nothing else is left to do.
    QTRY_VERIFY_WITH_TIMEOUT(shown() == QString(kOwnTxtId) && !comm.hasUserWorkOrScanReads(), kTxtIdWaitMs);
    QVERIFY(!comm.isTxtIdReadQueued(1));

    disabled.clear();
    answerContextMenu(*scene, onCoach, "Write ID", &disabled);
    QVERIFY2(!disabled.contains("Write ID"), qPrintable(disabled.join(',')));
    QCOMPARE(shown(), QString("Writing..."));
    QTRY_VERIFY_WITH_TIMEOUT(shown() == QString(kOwnTxtId) && !comm.hasUserWorkOrScanReads(), kTxtIdWaitMs);

    const QByteArray held = server.withSimulator([](tilvaronsim::TilvaronSimulator &sim) {
        return sim.train().coach(0).memory().textId();
    });
    QCOMPARE(held, kOwnTxtId);
    window.reset();
}

UITEST_MAIN(TestWindowTextId)
#include "tst_windowtextid.moc"
