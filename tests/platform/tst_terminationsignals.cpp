// The terminating signals reach the event loop as one Qt signal each, in the order they came; a
// signal ignored before stays ignored, and the previous actions come back afterwards.
#include "terminationsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using platform::TerminationSignals;

namespace {

constexpr int kWaitMs = 30000;

// The handler that a signal has now.
void (*currentHandler(int signalNumber))(int)
{
    struct sigaction action {};
    ::sigaction(signalNumber, nullptr, &action);
    return action.sa_handler;
}

// Sets a signal's action for the life of the object.
class SignalAction
{
public:
    SignalAction(int signalNumber, void (*handler)(int)) : number(signalNumber)
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, &previous);
    }
    ~SignalAction() { ::sigaction(number, &previous, nullptr); }

private:
    int number;
    struct sigaction previous {};
};

} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private slots:
    void eachSignalIsReported_data();
    void eachSignalIsReported();
    void ignoredSignalStaysIgnored();
};

void TestTerminationSignals::eachSignalIsReported_data()
{
    QTest::addColumn<QList<int>>("raised");
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM};
    QTest::newRow("SIGINT") << QList<int>{SIGINT};
    QTest::newRow("SIGHUP") << QList<int>{SIGHUP};
    QTest::newRow("three before the loop runs") << QList<int>{SIGHUP, SIGTERM, SIGINT};
}

void TestTerminationSignals::eachSignalIsReported()
{
    QFETCH(QList<int>, raised);

    const QList<int> numbers{SIGTERM, SIGINT, SIGHUP};
    QList<void (*)(int)> before;
    for (int signalNumber : numbers)
        before.append(currentHandler(signalNumber));
    {
        TerminationSignals termination;
        QVERIFY(termination.isActive());
        QSignalSpy spy(&termination, &TerminationSignals::received);
        // raise() runs the handler before it returns; the loop has not run yet.
        for (int signalNumber : raised)
            QCOMPARE(::raise(signalNumber), 0);
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), raised.size(), kWaitMs);
        QList<int> reported;
        for (const QList<QVariant> &arguments : spy)
            reported.append(arguments.at(0).toInt());
        QCOMPARE(reported, raised);
    }
    // The actions from before are back (the test library's own).
    for (qsizetype i = 0; i < numbers.size(); ++i)
        QVERIFY(currentHandler(numbers.at(i)) == before.at(i));
}

// A program started with nohup keeps SIGHUP ignored.
void TestTerminationSignals::ignoredSignalStaysIgnored()
{
    const SignalAction ignoreHangUp(SIGHUP, SIG_IGN);
    {
        TerminationSignals termination;
        QVERIFY(currentHandler(SIGHUP) == SIG_IGN);
        QSignalSpy spy(&termination, &TerminationSignals::received);
        QCOMPARE(::raise(SIGHUP), 0);
        // Both would be read together: only the second is reported.
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
        QCOMPARE(spy.at(0).at(0).toInt(), SIGTERM);
    }
    QVERIFY(currentHandler(SIGHUP) == SIG_IGN);
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
