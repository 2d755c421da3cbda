// "Write configuration" from the form into simulated coaches, through the real device link.
#include "windowontrack.h"

#include "kyrcommand.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QProgressBar>
#include <QStatusBar>

#include "coach.h"

using namespace uitest;

using CvValues = QMap<int, int>; // CV number → value
Q_DECLARE_METATYPE(CvValues)
using FormChange = std::function<void(WindowUnderTest &)>;
Q_DECLARE_METATYPE(FormChange)

namespace {

constexpr int kWriteWaitMs = 60000;

int cv(SimTrack &track, int coach, int number)
{
    return quint8(track.coachCvs(coach).at(number - 1));
}

// The simulated coaches already hold consist IDs 1 to count, and the window has found them.
void connectKnownCoaches(WindowUnderTest &w, SimTrack &track, int count)
{
    track.with([count](tilvaronsim::TilvaronSimulator &sim) {
        for (int i = 0; i < count; ++i) {
            sim.train().coach(i).setConsistId(i + 1);
            sim.train().coach(i).setEndMark(1);
        }
    });
    w.connectDevice();
    w.addCoaches(count);
}

} // namespace

class TestConfigWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void formIntoCoaches_data();
    void formIntoCoaches();
    void marksOnlyWhileTheFormHoldsWhatWasWritten_data();
    void marksOnlyWhileTheFormHoldsWhatWasWritten();
    void cvReadsInRowOrderWithTwelvePreambleBits();
    void nonAsciiTextIdInTheLocalEncoding();
};

void TestConfigWrite::initTestCase()
{
    prepareApplication();
}

void TestConfigWrite::init()
{
    clearSettings();
}

void TestConfigWrite::formIntoCoaches_data()
{
    QTest::addColumn<QVariantMap>("session");
    QTest::addColumn<CvValues>("expected"); // in both coaches

    // Red tail lamp on F1 kept on in analog, interior light on F5 not: only F1 in CV13/CV14.
    const QVariantMap base{{"Interior light on in analog", false}, {"Magnet action", 2}};
    QVariantMap consistShort = base;
    consistShort.insert({{"Formation addressing", 2}, {"Consist short address", 5}});
    QTest::newRow("consist short 5") << consistShort << CvValues{{19, 0x05}, {13, 0x01}, {14, 0x00}, {49, 2}};
    QVariantMap reversed = consistShort;
    reversed.insert("Reverse direction", true);
    QTest::newRow("consist short 5, reversed") << reversed << CvValues{{19, 0x85}, {13, 0x01}, {14, 0x00}, {49, 2}};
    QVariantMap primaryShort = base;
    primaryShort.insert({{"Formation addressing", 0}, {"Primary short address", 42}, {"Magnet action", 0}});
    QTest::newRow("primary short 42") << primaryShort << CvValues{{1, 42}, {19, 0}, {13, 0x01}, {49, 0}};
    QVariantMap allAnalog = consistShort;
    allAnalog.insert("Interior light on in analog", true);
    QTest::newRow("F1 and F5 on in analog") << allAnalog << CvValues{{13, 0x11}, {14, 0x00}};
}

void TestConfigWrite::formIntoCoaches()
{
    QFETCH(QVariantMap, session);
    QFETCH(CvValues, expected);

    for (auto it = session.begin(); it != session.end(); ++it)
        store(it.key(), it.value());
    WindowOnTrack bench(2);
    WindowUnderTest &w = bench.w;
    SimTrack &track = bench.track;
    connectKnownCoaches(w, track, 2);

    QPushButton *write = w.get<QPushButton>("pushButtonWriteConfig");
    QVERIFY(write->isEnabled());
    write->click();
    QVERIFY(!write->isEnabled());
    QWidget *progress = w->statusBar()->findChild<QProgressBar *>()->parentWidget();
    QVERIFY(!progress->isHidden());

    // Both coaches marked configured and the progress area gone: the task has ended.
    QTRY_VERIFY_WITH_TIMEOUT(w.cars()[1]->configured && w.cars()[2]->configured && progress->isHidden(), kWriteWaitMs);
    QVERIFY(write->isEnabled());
    for (int coach = 0; coach < 2; ++coach)
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(QString("coach %1 CV%2=%3").arg(coach + 1).arg(it.key()).arg(cv(track, coach, it.key())),
                     QString("coach %1 CV%2=%3").arg(coach + 1).arg(it.key()).arg(it.value()));
}

void TestConfigWrite::marksOnlyWhileTheFormHoldsWhatWasWritten_data()
{
    QTest::addColumn<QString>("when"); // before the write, once coach 1 is written, after the write
    QTest::addColumn<FormChange>("change");
    QTest::addColumn<QStringList>("marks"); // coaches 1 to 3
    QTest::addColumn<int>("cv1");           // what every coach holds afterwards

    const FormChange toFive = [](WindowUnderTest &w) { w.get<QSpinBox>("spinBoxAddrPrimaryShort")->setValue(5); };
    const FormChange toFiveAndBack = [](WindowUnderTest &w) {
        w.get<QSpinBox>("spinBoxAddrPrimaryShort")->setValue(5);
        w.get<QSpinBox>("spinBoxAddrPrimaryShort")->setValue(1);
    };
    const FormChange otherWay = [](WindowUnderTest &w) { w.get<QRadioButton>("radioButtonAddrConsistShort")->click(); };
    const FormChange locoRight = [](WindowUnderTest &w) { w.get<QRadioButton>("radioButtonLocoRight")->click(); };
    const QStringList all{"yes", "yes", "yes"};
    const QStringList none{"no", "no", "no"};

    QTest::newRow("address before") << "before" << toFive << all << 5;
    QTest::newRow("address during") << "during" << toFive << none << 1;
    QTest::newRow("address during and back") << "during" << toFiveAndBack << QStringList{"no", "yes", "yes"} << 1;
    QTest::newRow("addressing way during") << "during" << otherWay << none << 1;
    QTest::newRow("loco position during") << "during" << locoRight << none << 1;
    QTest::newRow("address after") << "after" << toFive << none << 1;
}

// A mark tells that the coach holds what the form shows: a coach written with a configuration
// that the form no longer shows is not marked, whatever the write's progress says.
void TestConfigWrite::marksOnlyWhileTheFormHoldsWhatWasWritten()
{
    QFETCH(QString, when);
    QFETCH(FormChange, change);
    QFETCH(QStringList, marks);
    QFETCH(int, cv1);

    store("Formation addressing", 0);
    store("Primary short address", 1);
    WindowOnTrack bench(3);
    WindowUnderTest &w = bench.w;
    SimTrack &track = bench.track;
    connectKnownCoaches(w, track, 3);

    // Queued after the window's own delivery of the same event, before the next coach's progress.
    bool changed = false;
    QObject::connect(&w.comm, &DeviceComm::signalEvent, w.window.get(), [&](QSharedPointer<TilvaronEvent> e) {
        const auto *progress = dynamic_cast<const DccMsgIdProgress *>(e.data());
        if (when == "during" && !changed && progress && progress->consistId == 1 && progress->value == progress->maximum) {
            QVERIFY(w.cars()[1]->configured);
            changed = true;
            change(w);
        }
    }, Qt::QueuedConnection);

    if (when == "before")
        change(w);
    QPushButton *write = w.get<QPushButton>("pushButtonWriteConfig");
    write->click();
    QTRY_VERIFY_WITH_TIMEOUT(write->isEnabled(), kWriteWaitMs);
    QCOMPARE(changed, when == "during");
    if (when == "after") {
        QCOMPARE(w.cars()[3]->configured, true);
        change(w);
    }

    QStringList shown;
    for (TrainCar *car : w.cars().mid(1))
        shown.append(car->configured ? "yes" : "no");
    QCOMPARE(shown, marks);
    for (int coach = 0; coach < 3; ++coach)
        QCOMPARE(cv(track, coach, 1), cv1);
}

void TestConfigWrite::cvReadsInRowOrderWithTwelvePreambleBits()
{
    WindowOnTrack bench(1);
    WindowUnderTest &w = bench.w;
    SimTrack &track = bench.track;
    const auto value = [](int row) { return (row * 37 + 5) & 0xFF; };
    track.with([&](tilvaronsim::TilvaronSimulator &sim) {
        sim.train().coach(0).setConsistId(1);
        for (int row = 0; row < 64; ++row)
            sim.train().coach(0).memory().setCv(row, quint8(value(row)));
    });
    w.addCoaches(1);
    const qsizetype before = w.responder->packets().size();

    emit w.cars().at(1)->readCvRequested(1);
    QTRY_COMPARE_WITH_TIMEOUT(w.table()->topLevelItem(63)->text(1), QString::number(value(63)), kWriteWaitMs);
    // Bit 7 of CV47 is the question of the presence probe, which a coach answers with its module
    // data: that read fails, the others bring their values.
    for (int row = 0; row < 64; ++row)
        if (row != 46)
            QCOMPARE(w.table()->topLevelItem(row)->text(1), QString::number(value(row)));

    // Every question goes out with 12 preamble bits, the rows asked one after the other.
    QList<int> asked;
    for (const SentFrame &packet : w.responder->packets().mid(before)) {
        QCOMPARE(packet.preambleBits, 12);
        const std::optional<tilvaronsim::KyrCommand> command = tilvaronsim::KyrCommand::parse(packet.payload);
        QVERIFY(command);
        QCOMPARE(int(command->consistId), 1);
        if (asked.isEmpty() || asked.last() != command->index)
            asked.append(command->index);
    }
    QList<int> inOrder;
    for (int row = 0; row < 64; ++row)
        inOrder.append(row);
    QCOMPARE(asked, inOrder);
}

void TestConfigWrite::nonAsciiTextIdInTheLocalEncoding()
{
    WindowOnTrack bench(1);
    WindowUnderTest &w = bench.w;
    SimTrack &track = bench.track;
    track.with([](tilvaronsim::TilvaronSimulator &sim) { sim.train().coach(0).setConsistId(1); });
    w.addCoaches(1);
    auto *coach = dynamic_cast<Coach *>(w.cars().at(1));
    QVERIFY(coach);

    const QString text = QString::fromUtf8("Gepäck ½");
    const QByteArray local = text.toLocal8Bit();
    QVERIFY(local != text.toLatin1()); // not a one-byte form: the encoding decides the bytes
    QVERIFY(local.size() <= 12);
    coach->startEditing();
    coach->label->setPlainText(text);
    coach->finishEditing(true);

    const QByteArray padded = local + QByteArray(12 - local.size(), '\0');
    const auto textId = [&] {
        return track.with([](tilvaronsim::TilvaronSimulator &sim) { return sim.train().coach(0).memory().textId(); });
    };
    QTRY_COMPARE_WITH_TIMEOUT(textId(), padded, kWriteWaitMs);
}

UITEST_MAIN(TestConfigWrite)
#include "tst_configwrite.moc"
