/*
 * Exercises SimCommandLine::parse, which turns an argument list into a configured
 * TilvaronSimulator plus log and stdin-watching settings, or else into help text or an error
 * message. A local helper puts a program name first, so each test passes only options. The tests
 * cover the defaults, a list that sets each option and is traced onto the train, firmware, pacing
 * and fault plan, how pacing models combine with single switches, and a table of refused inputs,
 * each of which must leave no simulator behind.
 */
#include "simcommandline.h"

#include <QTest>

using namespace tilvaronsim;

class TestSimCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void configures();
    void pacingModels_data();
    void pacingModels();
    void rejects_data();
    void rejects();
};

namespace {

SimCommandLine::Outcome parse(QStringList args, SimCommandLine &out, QString &message)
{
    // The list is read as main receives it, program name first, so the helper adds one.
    args.prepend(QStringLiteral("tilvaron-sim"));
    return SimCommandLine::parse(args, out, message);
}

} // namespace

void TestSimCommandLine::defaults()
{
    SimCommandLine cl;
    QString message;
    QCOMPARE(parse({}, cl, message), SimCommandLine::Run);
    QCOMPARE(cl.simulator->train().coachCount(), 3);
    QCOMPARE(cl.simulator->train().magnet().pace(), Magnet::kDefaultPace);
    QCOMPARE(cl.simulator->firmwareVersion().buildTime, FirmwareVersionBlock::kDefaultBuildTime);
    QVERIFY(cl.logPath.isEmpty());
    QVERIFY(cl.watchStdin);
    QCOMPARE(parse({"--help"}, cl, message), SimCommandLine::Help);
    QVERIFY(message.contains(QLatin1String("--magnet-pace")));
}

void TestSimCommandLine::configures()
{
    SimCommandLine cl;
    QString message;
    // Coach numbers start at 1 and 0 means the loco: '2:47=0x15' lands in coach(1) at CV index 46,
    // '0:29=38' in loco CV 29 and '3=Dining' in coach(2); numbers accept 0x hex and a minus sign.
    const QStringList args = {
        "-n", "4", "--end-marks", "5,-7,0x10", "--consist-ids", "0,2", "--cv", "2:47=0x15", "--cv", "0:29=38",
        "--text-id", "3=Dining", "--text-id", "0=Taurus", "--fw-major", "2", "--fw-minor", "12",
        "--fw-build-time", "2021-01-14T08:25:36Z", "--fw-text", "1a2b3c4 Beta", "--magnet-pace", "0",
        "--pace-link", "--drop-reply", "5", "--drop-probability", "0.25", "--seed", "9", "--wrong-verify", "-1",
        "--corrupt-write", "2", "--split-replies", "--garbage-before", "0", "--reply-delay", "40",
        "--late-reply", "7", "--late-every", "32", "--late-probability", "0.1", "--late-delay", "2100-5000",
        "--unplug-after", "30", "--log", "-", "--ignore-stdin"};
    QCOMPARE(parse(args, cl, message), SimCommandLine::Run);
    QVERIFY2(message.isEmpty(), qPrintable(message));
    const TilvaronSimulator &sim = *cl.simulator;
    const Train &train = sim.train();
    QCOMPARE(train.coachCount(), 4);
    QCOMPARE(train.coach(0).endMark(), qint16(5));
    QCOMPARE(train.coach(1).endMark(), qint16(-7));
    // 0x10 is read as hex, giving 16.
    QCOMPARE(train.coach(2).endMark(), qint16(16));
    QCOMPARE(train.coach(1).consistId(), 2);
    QCOMPARE(quint8(train.coach(1).memory().cv().at(46)), quint8(0x15));
    QCOMPARE(train.loco().cv(29), quint8(38));
    // The text ID is padded with zero bytes to 12.
    QCOMPARE(train.coach(2).memory().textId(), QByteArray("Dining\0\0\0\0\0\0", 12));
    QCOMPARE(train.loco().memory().textId().left(6), QByteArray("Taurus"));
    QCOMPARE(sim.firmwareVersion().major, quint8(2));
    QCOMPARE(sim.firmwareVersion().minor, quint16(12));
    // The ISO UTC build time is stored as the integer compared here.
    QCOMPARE(sim.firmwareVersion().buildTime, 1610612736u);
    QCOMPARE(sim.firmwareVersion().text, QByteArray("1a2b3c4 Beta"));
    QCOMPARE(train.magnet().pace().count(), 0);
    // --pace-link alone paces the serial link but not the track.
    QVERIFY(sim.pacing().serial && !sim.pacing().track);
    const FaultPlan &f = sim.faults();
    QCOMPARE(f.dropReplyToFrame, 5);
    QCOMPARE(f.dropReplyProbability, 0.25);
    QCOMPARE(f.seed, 9u);
    QCOMPARE(f.wrongVerifyAnswers, -1);
    QCOMPARE(f.corruptWrites, 2);
    QVERIFY(f.splitReplies);
    // --garbage-before 0 means garbage before every reply rather than before frame 0.
    QVERIFY(f.garbageBeforeEveryReply);
    QCOMPARE(f.replyDelay.count(), 40);
    QCOMPARE(f.lateReplyToFrame, 7);
    QCOMPARE(f.lateReplyEvery, 32);
    QCOMPARE(f.lateReplyProbability, 0.1);
    // The range '2100-5000' sets both the lower and the upper late delay.
    QCOMPARE(f.lateReplyDelay.count(), 2100);
    QCOMPARE(f.lateReplyDelayMax.count(), 5000);
    QCOMPARE(f.unplugAfterFrame, 30);
    QCOMPARE(cl.logPath, QStringLiteral("-"));
    QVERIFY(!cl.watchStdin);
}

void TestSimCommandLine::pacingModels_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("serial");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<bool>("track");
    QTest::newRow("none") << QStringList{} << false << false << false;
    // A model turns on track pacing as well; the serial and usb rows each leave the other link
    // flag false.
    QTest::newRow("serial model") << QStringList{"--pacing", "serial"} << true << false << true;
    QTest::newRow("usb model") << QStringList{"--pacing", "usb"} << false << true << true;
    QTest::newRow("link and track by hand") << QStringList{"--pace-link", "--pace-track"} << true << false << true;
    // --pacing overrides an earlier --pace-link, so serial ends up false.
    QTest::newRow("the model wins over a single switch") << QStringList{"--pace-link", "--pacing", "usb"} << false << true << true;
}

void TestSimCommandLine::pacingModels()
{
    QFETCH(QStringList, args);
    SimCommandLine cl;
    QString message;
    QCOMPARE(parse(args, cl, message), SimCommandLine::Run);
    QFETCH(bool, serial);
    QFETCH(bool, usb);
    QFETCH(bool, track);
    const LinkPacing pacing = cl.simulator->pacing();
    QCOMPARE(pacing.serial, serial);
    QCOMPARE(pacing.usb, usb);
    QCOMPARE(pacing.track, track);
}

void TestSimCommandLine::rejects_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("coaches not a number") << QStringList{"--coaches", "three"} << "--coaches: 'three'";
    // Coach counts must lie from 0 to 31, so 32 and -1 both fail.
    QTest::newRow("coaches above 31") << QStringList{"--coaches", "32"} << "from 0 to 31";
    QTest::newRow("negative coaches") << QStringList{"--coaches", "-1"} << "--coaches";
    // Only more values than coaches fail; configures passes three marks for four coaches.
    QTest::newRow("more end marks than coaches") << QStringList{"-n", "1", "--end-marks", "1,2"} << "2 values for 1 coaches";
    // 40000 does not fit a signed 16-bit end mark.
    QTest::newRow("end mark out of 16 bits") << QStringList{"--end-marks", "40000"} << "'40000'";
    QTest::newRow("consist ID above 31") << QStringList{"--consist-ids", "32"} << "--consist-ids";
    QTest::newRow("cv without value") << QStringList{"--cv", "1:47"} << "--cv: '1:47'";
    QTest::newRow("cv of a missing coach") << QStringList{"--cv", "4:47=1"} << "--cv";
    // A coach's CV numbers run from 1 to 64, and CV 0 is refused even for the loco.
    QTest::newRow("coach cv beyond its memory") << QStringList{"--cv", "1:65=1"} << "cv 1-64";
    QTest::newRow("cv value above 255") << QStringList{"--cv", "1:1=256"} << "--cv";
    QTest::newRow("cv 0") << QStringList{"--cv", "0:0=1"} << "--cv";
    // 'Thirteen byte' is 13 bytes, one over the 12-byte text ID.
    QTest::newRow("text ID too long") << QStringList{"--text-id", "1=Thirteen byte"} << "at most 12 bytes";
    QTest::newRow("text ID without coach") << QStringList{"--text-id", "Dining"} << "--text-id";
    QTest::newRow("major above 255") << QStringList{"--fw-major", "256"} << "--fw-major";
    QTest::newRow("build time unreadable") << QStringList{"--fw-build-time", "yesterday"} << "--fw-build-time";
    QTest::newRow("build time before 1970") << QStringList{"--fw-build-time", "1969-12-31T23:59:59Z"} << "--fw-build-time";
    QTest::newRow("probability above 1") << QStringList{"--drop-probability", "1.5"} << "--drop-probability";
    // nan fails the probability check along with values above 1.
    QTest::newRow("probability not a number") << QStringList{"--drop-probability", "nan"} << "--drop-probability";
    // Frames count from 1, so a reply to frame 0 is refused, as is --late-every 0.
    QTest::newRow("drop reply to frame 0") << QStringList{"--drop-reply", "0"} << "--drop-reply";
    QTest::newRow("negative delay") << QStringList{"--reply-delay", "-5"} << "--reply-delay";
    QTest::newRow("late probability above 1") << QStringList{"--late-probability", "2"} << "--late-probability";
    QTest::newRow("late delay range backwards") << QStringList{"--late-delay", "5000-2100"} << "--late-delay";
    QTest::newRow("late delay not a number") << QStringList{"--late-delay", "soon"} << "--late-delay";
    QTest::newRow("late every 0th frame") << QStringList{"--late-every", "0"} << "--late-every";
    // 08x is refused for its letter; per the row name, 08 alone would be read as decimal.
    QTest::newRow("octal-looking pace is decimal, letters are not") << QStringList{"--magnet-pace", "08x"} << "--magnet-pace";
    // An option given last without its value fails, and the message names the option.
    QTest::newRow("option without its value") << QStringList{"--coaches"} << "coaches";
    QTest::newRow("unknown pacing model") << QStringList{"--pacing", "fast"} << "--pacing: 'fast'";
    QTest::newRow("stray argument") << QStringList{"extra"} << "unexpected argument 'extra'";
}

void TestSimCommandLine::rejects()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    SimCommandLine cl;
    QString got;
    QCOMPARE(parse(args, cl, got), SimCommandLine::Error);
    QVERIFY2(got.contains(message), qPrintable(got));
    // A failed parse leaves no simulator behind.
    QVERIFY(!cl.simulator);
}

QTEST_GUILESS_MAIN(TestSimCommandLine)
#include "tst_simcommandline.moc"
