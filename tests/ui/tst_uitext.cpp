// Texts of the window made again from their source and arguments.
#include "uitext.h"

#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

namespace {

// Shows which words of a text are its source's own and which its arguments: every source
// reads "«…»" with each placeholder in brackets.
class MarkingTranslator : public QTranslator
{
public:
    // Ignores context, disambiguation and number, and answers every lookup with the source in
    // guillemets and each placeholder in brackets. For example, "Tilvaron connected to %1." comes
    // back as "«Tilvaron connected to [%1].»", so once the argument is filled in, the text shows
    // "[ttyACM0]".
    QString translate(const char *, const char *source, const char * = nullptr, int = -1) const override
    {
        // Only a percent sign followed by a single digit from 1 to 9 is marked, which covers the
        // highest placeholder any row uses.
        static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
        return u'«' + QString::fromUtf8(source).replace(placeholder, QStringLiteral("[%\\1]")) + u'»';
    }
    // It loads no catalogue, yet it reports that it holds translations.
    bool isEmpty() const override { return false; }
};

// One translation, as a catalogue may word it.
class OneTextTranslator : public QTranslator
{
public:
    OneTextTranslator(const char *source, QString translation) : source(source), translation(std::move(translation)) {}
    QString translate(const char *, const char *text, const char * = nullptr, int = -1) const override
    {
        // A null string for any other source lets the lookup fall through to the untranslated
        // source.
        return qstrcmp(text, source) == 0 ? translation : QString();
    }
    bool isEmpty() const override { return false; }

private:
    // The text is compared by its contents, and the pointer is kept as given, so the string it
    // points to must outlive the translator.
    const char *source;
    QString translation;
};

// The two sources share their opening words, so recognising a failure text means choosing between
// them.
const char *const kFailed = "Firmware update failed (error %1).";
const char *const kFailedWithMessage = "Firmware update failed (error %1): %2";

} // namespace

class TestUiText : public QObject
{
    Q_OBJECT

private slots:
    void argumentsFilledInOnePass_data();
    void argumentsFilledInOnePass();
    void recognise_data();
    void recognise();
    void recognisedInATranslationThatReordersItsArguments();
};

// The arguments must be substituted in a single pass. Chaining QString::arg on "first holds %2"
// would first give "%2/%2" and then "3/3", where the expected text is "%2/3".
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
    // Each placeholder takes the argument of its own number: %2 gets "b%1" and %1 gets "a%2", and
    // neither is read again.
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

    // No translator is installed here, so text() fills in the English source.
    QCOMPARE(UiText("MainWindow", source.constData(), args).text(), expected);
}

// A text recognised in English, shown again in a language that marks the source's own words.
void TestUiText::recognise_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArrayList>("sources");
    QTest::addColumn<QString>("marked");

    const QByteArrayList connection{"Tilvaron disconnected.", "Tilvaron connected to %1."};
    const QByteArrayList failure{kFailed, kFailedWithMessage};
    // The same two sources are given in the reverse order, to show that the longer match wins
    // whichever comes first.
    const QByteArrayList failureOtherOrder{kFailedWithMessage, kFailed};

    QTest::newRow("no argument") << "Tilvaron disconnected." << connection << "«Tilvaron disconnected.»";
    QTest::newRow("one argument") << "Tilvaron connected to ttyACM0." << connection
                                  << "«Tilvaron connected to [ttyACM0].»";
    QTest::newRow("argument holding %1") << "Tilvaron connected to /dev/%1%2." << connection
                                         << "«Tilvaron connected to [/dev/%1%2].»";
    QTest::newRow("unknown text") << "Tilvaron connected" << connection << "Tilvaron connected";
    QTest::newRow("failure without message") << "Firmware update failed (error 74)." << failure
                                             << "«Firmware update failed (error [74]).»";
    QTest::newRow("two arguments") << "Firmware update failed (error 74): Device stuck after download request"
                                   << failure
                                   << "«Firmware update failed (error [74]): [Device stuck after download request]»";
    // kFailed would also fit this text, with %1 as "74): dfuERROR (status 10". Its own words cover
    // only ")." after the number, while kFailedWithMessage covers "): ", which is one character
    // more, so the second source is chosen.
    QTest::newRow("message ending in ').'") << "Firmware update failed (error 74): dfuERROR (status 10)." << failure
                                            << "«Firmware update failed (error [74]): [dfuERROR (status 10).]»";
    QTest::newRow("message ending in ').', sources the other way round")
        << "Firmware update failed (error 74): dfuERROR (status 10)." << failureOtherOrder
        << "«Firmware update failed (error [74]): [dfuERROR (status 10).]»";
    // The first "): " after the number ends %1, and any later one stays inside %2.
    QTest::newRow("message holding '): '") << "Firmware update failed (error 74): state 2): stalled" << failure
                                           << "«Firmware update failed (error [74]): [state 2): stalled]»";
    // A placeholder may stand for an empty text.
    QTest::newRow("empty message") << "Firmware update failed (error 74): " << failure
                                   << "«Firmware update failed (error [74]): []»";
    // Sources whose own words cover as much of the text: the first one given wins.
    QTest::newRow("tie, first source") << "a b" << QByteArrayList{"%1 b", "a %1"} << "«[a] b»";
    QTest::newRow("tie, sources the other way round") << "a b" << QByteArrayList{"a %1", "%1 b"} << "«a [b]»";
    QTest::newRow("placeholder used twice") << "up and up" << QByteArrayList{"%1 and %1"} << "«[up] and [up]»";
    // Both uses of %1 must stand for the same text, so this text is not recognised and comes back
    // unchanged.
    QTest::newRow("placeholder used twice for two texts") << "up and down" << QByteArrayList{"%1 and %1"}
                                                          << "up and down";
}

void TestUiText::recognise()
{
    QFETCH(QString, text);
    QFETCH(QByteArrayList, sources);
    QFETCH(QString, marked);

    // Only one or two sources are ever passed to recognise in this test.
    QVERIFY(sources.size() == 2 || sources.size() == 1);
    const UiText recognised = sources.size() == 2
                                  ? UiText::recognise(text, "TilvaronComm", {sources.at(0).constData(), sources.at(1).constData()})
                                  : UiText::recognise(text, "TilvaronComm", {sources.at(0).constData()});
    // Without a translator, text() rebuilds exactly the text that was recognised.
    QCOMPARE(recognised.text(), text);
    MarkingTranslator marking;
    // The translator is installed after recognition, so text() translates when it is called and
    // not when the text was recognised.
    QVERIFY(QCoreApplication::installTranslator(&marking));
    QCOMPARE(recognised.text(), marked);
    // Removing the translator keeps the next row from being marked.
    QCoreApplication::removeTranslator(&marking);
}

// The arguments go by their numbers, not by where the translation puts them.
void TestUiText::recognisedInATranslationThatReordersItsArguments()
{
    // This translation puts %2 before %1, and recognition has to see through the reordering to the
    // original arguments.
    OneTextTranslator reordering(kFailedWithMessage, QStringLiteral("%2 – chyba %1"));
    QVERIFY(QCoreApplication::installTranslator(&reordering));
    const UiText recognised =
        UiText::recognise("dfuERROR (status 10). – chyba 74", "TilvaronComm", {kFailed, kFailedWithMessage});
    // With the translator removed, text() gives the English source again, with 74 and the message
    // back in their numbered places.
    QCoreApplication::removeTranslator(&reordering);
    QCOMPARE(recognised.text(), QString("Firmware update failed (error 74): dfuERROR (status 10)."));
}

// This runs the tests under a QCoreApplication, which installTranslator needs.
QTEST_GUILESS_MAIN(TestUiText)
#include "tst_uitext.moc"
