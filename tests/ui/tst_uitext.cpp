// Texts of the window made again from their source and arguments.
#include "uitext.h"

#include <QtTest>

class TestUiText : public QObject
{
    Q_OBJECT

private slots:
    void argumentsFilledInOnePass_data();
    void argumentsFilledInOnePass();
    void recognisedTextKeepsItsArgument();
};

void TestUiText::argumentsFilledInOnePass_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QByteArray("Writing configuration %1/%2") << QStringList{"1", "3"}
                           << "Writing configuration 1/3";
    QTest::newRow("first holds %1") << QByteArray("Writing configuration %1/%2") << QStringList{"%1", "3"}
                                    << "Writing configuration %1/3";
    QTest::newRow("first holds %2") << QByteArray("Writing configuration %1/%2") << QStringList{"%2", "3"}
                                    << "Writing configuration %2/3";
    QTest::newRow("second holds %1") << QByteArray("Writing configuration %1/%2") << QStringList{"1", "%1"}
                                     << "Writing configuration 1/%1";
    QTest::newRow("one argument holding %1") << QByteArray("Tilvaron connected to %1.") << QStringList{"tty%1"}
                                             << "Tilvaron connected to tty%1.";
    QTest::newRow("placeholders out of order") << QByteArray("%2 before %1") << QStringList{"a%2", "b%1"}
                                               << "b%1 before a%2";
    QTest::newRow("no arguments") << QByteArray("Tilvaron not detected.") << QStringList{}
                                  << "Tilvaron not detected.";
    QTest::newRow("nine arguments")
        << QByteArray("%1%2%3%4%5%6%7%8%9") << QStringList{"%9", "%8", "%7", "%6", "%5", "%4", "%3", "%2", "%1"}
        << "%9%8%7%6%5%4%3%2%1";
}

void TestUiText::argumentsFilledInOnePass()
{
    QFETCH(QByteArray, source);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);

    QCOMPARE(UiText("MainWindow", source.constData(), args).text(), expected);
}

// A status text recognised from the link keeps its argument as it came, "%1" in it included.
void TestUiText::recognisedTextKeepsItsArgument()
{
    const UiText text = UiText::recognise("Tilvaron connected to /dev/%1%2.", "TilvaronComm",
                                          {"Tilvaron disconnected.", "Tilvaron connected to %1."});
    QCOMPARE(text.text(), QString("Tilvaron connected to /dev/%1%2."));
}

QTEST_GUILESS_MAIN(TestUiText)
#include "tst_uitext.moc"
