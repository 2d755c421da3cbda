/*
 * Tests the device event classes. Each event is cloned from a temporary, and the clone must keep
 * its class and field values and, when accepted, call exactly the visitor entry numbered for it in
 * RecordingVisitor. Two events that hold references are checked to point at the caller's objects.
 * An absent text id is told apart from an empty one, the text message event is shown to log a line
 * each time an instance is destroyed, and the decoder and PCB name tables are checked for size and
 * chosen entries.
 */
#include "messagelog.h"
#include "messagevisitorinterface.h"
#include "tilvaronevents.h"
#include "typenames.h"

#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

// Records which entry each event reached.
class RecordingVisitor : public MessageVisitorInterface
{
public:
    // Entries are kept in call order, so one accept must add exactly one number.
    QList<int> entries;
    // The event object that the last typed entry received; reserved entries leave it unchanged.
    const TilvaronEvent *last = nullptr;

    // Numbers follow the interface's declaration order, reserved slots included, so ErrorMessage
    // is 1 and TilvaronConnection is 19.
    void visit(const ErrorMessage &e) override { hit(1, e); }
    void visitReserved2() override { entries << 2; }
    void visit(const DccMsgIdProgress &e) override { hit(3, e); }
    void visitReserved4() override { entries << 4; }
    void visit(const DccCheckAck &e) override { hit(5, e); }
    void visit(const DccDecoderManufacturingInfo &e) override { hit(6, e); }
    void visitReserved7() override { entries << 7; }
    void visit(const KyrConsistIdPresent &e) override { hit(8, e); }
    void visit(const DccTxtId &e) override { hit(9, e); }
    void visitReserved10() override { entries << 10; }
    void visit(const TilvaronCv &e) override { hit(11, e); }
    void visit(const TilvaronTextMessage &e) override { hit(12, e); }
    void visitReserved13() override { entries << 13; }
    void visit(const TilvaronModuleCom &e) override { hit(14, e); }
    void visit(const TilvaronBtnPressed &e) override { hit(15, e); }
    void visit(const TilvaronUpdateFw &e) override { hit(16, e); }
    void visit(const TilvaronTaskException &e) override { hit(17, e); }
    void visit(const TilvaronTaskStatus &e) override { hit(18, e); }
    void visit(const TilvaronConnection &e) override { hit(19, e); }

private:
    void hit(int entry, const TilvaronEvent &e)
    {
        entries << entry;
        last = &e;
    }
};

using EventFactory = std::function<QSharedPointer<TilvaronEvent>()>;

// Clones an event made in an inner scope, so the original is gone before the clone is checked.
template<typename T, typename Check>
void checkClone(const std::function<T()> &make, int entry, Check check)
{
    // Destroying the original first makes the field checks depend on the clone alone.
    QSharedPointer<TilvaronEvent> copy;
    {
        const T original = make();
        copy = original.clone();
    }
    // The clone must have the original's dynamic class, not only the base class.
    QVERIFY(dynamic_cast<T *>(copy.data()));
    // QVERIFY returns from checkClone on failure, so this cast runs only after the class check has
    // passed.
    check(static_cast<const T &>(*copy));
    RecordingVisitor visitor;
    copy->accept(visitor);
    QCOMPARE(visitor.entries, QList<int>{entry});
    // The visitor must get the clone itself, not a temporary copy of it.
    QCOMPARE(visitor.last, copy.data());
}

} // namespace

// addColumn and QFETCH need std::function<void()> registered as a metatype.
Q_DECLARE_METATYPE(std::function<void()>)

// Each event class clones to its own class with equal fields and reaches its own visitor entry.
class TestEvents : public QObject
{
    Q_OBJECT

private slots:
    void cloneAndDispatch_data();
    void cloneAndDispatch();
    void referenceEventsReachTheirEntries();
    void txtIdAbsentDiffersFromEmpty();
    void textMessageLogsTwiceWhenPosted();
    void typeNameTables();
};

void TestEvents::cloneAndDispatch_data()
{
    // Each row holds a whole check as a closure, since the event class differs from row to row.
    QTest::addColumn<std::function<void()>>("run");

    QTest::newRow("ErrorMessage") << std::function<void()>([] {
        checkClone<ErrorMessage>([] { return ErrorMessage("Title", "Text"); }, 1, [](const ErrorMessage &e) {
            QCOMPARE(e.title, QString("Title"));
            QCOMPARE(e.text, QString("Text"));
        });
    });
    QTest::newRow("DccMsgIdProgress") << std::function<void()>([] {
        checkClone<DccMsgIdProgress>([] { return DccMsgIdProgress(3, 7, 15); }, 3, [](const DccMsgIdProgress &e) {
            QCOMPARE(e.consistId, 3);
            QCOMPARE(e.value, 7);
            QCOMPARE(e.maximum, 15);
        });
    });
    QTest::newRow("DccCheckAck") << std::function<void()>([] {
        // Only two record fields are set and compared; the rest keep their default values.
        AckRecord r;
        r.currentMa = 62;
        r.status = 2;
        checkClone<DccCheckAck>([r] { return DccCheckAck(true, 1234, r); }, 5, [](const DccCheckAck &e) {
            QVERIFY(e.acked);
            QCOMPARE(e.address, 1234);
            QCOMPARE(e.record.currentMa, quint16(62));
            QCOMPARE(e.record.status, quint8(2));
        });
    });
    QTest::newRow("DccDecoderManufacturingInfo") << std::function<void()>([] {
        checkClone<DccDecoderManufacturingInfo>(
            [] { return DccDecoderManufacturingInfo({}, {}, {}, {}, 17, {}, 4); }, 6,
            [](const DccDecoderManufacturingInfo &e) {
                QVERIFY(!e.decoderType && !e.pcbType && !e.hwVersion && !e.serialNumber && !e.productionDate);
                QCOMPARE(e.fwVersion, std::optional<int>(17));
                QCOMPARE(e.consistId, 4);
            });
    });
    // Two rows, one with no end mark and isNew false and one with end mark -3 and isNew true, so
    // both optional states and both flag values are cloned.
    QTest::newRow("KyrConsistIdPresent unanswered") << std::function<void()>([] {
        checkClone<KyrConsistIdPresent>([] { return KyrConsistIdPresent(2, std::nullopt, false); }, 8,
                                        [](const KyrConsistIdPresent &e) {
                                            QCOMPARE(e.consistId, 2);
                                            QVERIFY(!e.endMark);
                                            QVERIFY(!e.isNew);
                                        });
    });
    QTest::newRow("KyrConsistIdPresent assigned") << std::function<void()>([] {
        checkClone<KyrConsistIdPresent>([] { return KyrConsistIdPresent(1, -3, true); }, 8,
                                        [](const KyrConsistIdPresent &e) {
                                            QCOMPARE(e.endMark, std::optional<int>(-3));
                                            QVERIFY(e.isNew);
                                        });
    });
    QTest::newRow("DccTxtId") << std::function<void()>([] {
        checkClone<DccTxtId>([] { return DccTxtId(QByteArray("Bistro car"), 5); }, 9, [](const DccTxtId &e) {
            QCOMPARE(e.txtId, std::optional<QByteArray>("Bistro car"));
            QCOMPARE(e.consistId, 5);
        });
    });
    QTest::newRow("TilvaronCv") << std::function<void()>([] {
        checkClone<TilvaronCv>([] { return TilvaronCv(28, 0x26, 0); }, 11, [](const TilvaronCv &e) {
            QCOMPARE(e.cv, 28);
            QCOMPARE(e.value, 0x26);
            QCOMPARE(e.consistId, 0);
        });
    });
    QTest::newRow("TilvaronTextMessage") << std::function<void()>([] {
        checkClone<TilvaronTextMessage>([] { return TilvaronTextMessage("NACK", 1, true); }, 12,
                                        [](const TilvaronTextMessage &e) {
                                            QCOMPARE(e.text, QString("NACK"));
                                            QCOMPARE(e.level, 1);
                                            QVERIFY(e.show);
                                        });
    });
    QTest::newRow("TilvaronModuleCom") << std::function<void()>([] {
        ModuleComRecord r;
        // The bytes 0, 17, 34, up to 187 all differ from each other, so a reordered or truncated
        // copy fails the comparison.
        for (int i = 0; i < 12; ++i)
            r.bytes[i] = quint8(i * 17);
        checkClone<TilvaronModuleCom>([r] { return TilvaronModuleCom(r); }, 14, [r](const TilvaronModuleCom &e) {
            QVERIFY(e.record.bytes == r.bytes);
        });
    });
    QTest::newRow("TilvaronBtnPressed") << std::function<void()>([] {
        // Every byte of this value is distinct, which shows that all 32 bits survive.
        checkClone<TilvaronBtnPressed>([] { return TilvaronBtnPressed(0xA1B2C3D4); }, 15,
                                       [](const TilvaronBtnPressed &e) { QCOMPARE(e.buttonData, 0xA1B2C3D4u); });
    });
    QTest::newRow("TilvaronTaskStatus") << std::function<void()>([] {
        // Any type works here; the check is that the stored type_index equals it.
        checkClone<TilvaronTaskStatus>([] { return TilvaronTaskStatus(true, typeid(int)); }, 18,
                                       [](const TilvaronTaskStatus &e) {
                                           QVERIFY(e.isRunning);
                                           QVERIFY(e.taskTypeIndex == std::type_index(typeid(int)));
                                       });
    });
    QTest::newRow("TilvaronConnection") << std::function<void()>([] {
        checkClone<TilvaronConnection>([] { return TilvaronConnection(2, "s", "f", "d"); }, 19,
                                       [](const TilvaronConnection &e) {
                                           QCOMPARE(e.state, 2);
                                           QCOMPARE(e.statusText, QString("s"));
                                           QCOMPARE(e.firmwareText, QString("f"));
                                           QCOMPARE(e.firmwareDescription, QString("d"));
                                       });
    });
}

void TestEvents::cloneAndDispatch()
{
    QFETCH(std::function<void()>, run);
    run();
}

// TilvaronUpdateFw and TilvaronTaskException hold references, so their clones must refer to the
// same objects as the originals.
void TestEvents::referenceEventsReachTheirEntries()
{
    // These two refer to the posting slot's arguments, which outlive the visit here.
    const QString phase = "Erasing";
    const std::runtime_error error("boom");

    RecordingVisitor visitor;
    QSharedPointer<TilvaronEvent> progress = TilvaronUpdateFw(phase, 10, 100).clone();
    progress->accept(visitor);
    QSharedPointer<TilvaronEvent> failure = TilvaronTaskException(error, typeid(double)).clone();
    failure->accept(visitor);
    QCOMPARE(visitor.entries, (QList<int>{16, 17}));

    const auto &fw = static_cast<const TilvaronUpdateFw &>(*progress);
    // This compares the same address, not just equal text: the clone refers to phase itself.
    QCOMPARE(&fw.desc, &phase);
    QCOMPARE(fw.curr, 10u);
    QCOMPARE(fw.max, 100u);
    const auto &ex = static_cast<const TilvaronTaskException &>(*failure);
    // Compared as std::exception pointers, the type the event stores its reference as.
    QCOMPARE(&ex.e, static_cast<const std::exception *>(&error));
    QVERIFY(ex.taskTypeIndex == std::type_index(typeid(double)));
}

void TestEvents::txtIdAbsentDiffersFromEmpty()
{
    // A missing text id and an empty one must stay distinguishable after construction.
    const DccTxtId absent(std::nullopt, 1);
    const DccTxtId empty(QByteArray(), 1);
    QVERIFY(!absent.txtId.has_value());
    QVERIFY(empty.txtId.has_value());
    QVERIFY(empty.txtId->isEmpty());
}

// Every destroyed TilvaronTextMessage writes one line: the local one when its block ends, and the
// clone when the last shared pointer goes.
void TestEvents::textMessageLogsTwiceWhenPosted()
{
    MessageLog log;
    {
        QSharedPointer<TilvaronEvent> shared;
        {
            const TilvaronTextMessage local("Posílám FF 00", 3, true);
            shared = local.clone();
        }
        // One line so far, since only the local instance is gone while shared still holds the
        // clone.
        QCOMPARE(log.count("Mažu TilvaronTextMessage"), 1);
    }
    // The second line comes from the clone, freed when shared left its block.
    QCOMPARE(log.count("Mažu TilvaronTextMessage"), 2);
}

void TestEvents::typeNameTables()
{
    // Both tables cover codes 0 to 20, which is 21 entries.
    QCOMPARE(int(decoderTypeNames.size()), 21);
    QCOMPARE(int(pcbTypeNames.size()), 21);
    // Codes 0 and 19 are named by their bare number.
    QCOMPARE(decoderTypeNames[0], QString("0"));
    QCOMPARE(decoderTypeNames[19], QString("19"));
    // Long names carry an embedded newline and end with the code in brackets.
    QCOMPARE(decoderTypeNames[16], QString("Passenger coach with interior\nlight (16)"));
    QCOMPARE(decoderTypeNames[20], QString("Control car with interior and\nsingle ended head and tail lights (20)"));
    QVERIFY(decoderTypeNames[1].endsWith("(1)"));
    QCOMPARE(pcbTypeNames[0], QString("0"));
    for (int code = 1; code <= 5; ++code)
        QVERIFY(pcbTypeNames[code].startsWith("PCB") && pcbTypeNames[code].endsWith(QString("(%1)").arg(code)));
    // PCB codes 6 to 20 have empty names; only codes 1 to 5 are named.
    for (int code = 6; code <= 20; ++code)
        QVERIFY(pcbTypeNames[code].isEmpty());
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
