// Windows command lines: an argument quoted for the command line comes back from the C
// run-time's split exactly as it was; the split follows the run-time's rules.
#include "windowscommandline.h"

#include <QtTest>

// Two table-driven checks. roundTrip puts "-Command " before the quoted argument and expects
// exactly two items back, so quoting that drops characters or spills into a neighbouring item
// fails. split checks the parser alone against hand-written lines.
class TestWindowsCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::newRow("plain") << "word";
        // An empty argument must come back as an item of its own, not vanish; compare the "empty
        // quoted argument" split row.
        QTest::newRow("empty") << "";
        QTest::newRow("blanks and tabs") << "a b\tc  ";
        QTest::newRow("inner quotes") << "Write-Host \"x\"";
        // Backslashes directly before a quote are escapes to the split, so this row and the next
        // check that quoting keeps them literal.
        QTest::newRow("backslash before a quote") << "C:\\dir\\\"name\"";
        QTest::newRow("two backslashes before a quote") << "a\\\\\"b";
        // Once the argument is wrapped in quotes, a final backslash sits right before the closing
        // quote.
        QTest::newRow("trailing backslash") << "C:\\Temp\\";
        QTest::newRow("trailing backslashes") << "x\\\\\\";
        QTest::newRow("backslashes inside") << "\\\\server\\share\\*.inf";
        QTest::newRow("only a quote") << "\"";
        QTest::newRow("doubled quotes") << "\"\"";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Instalace ovladače selhala");
    }

    void roundTrip()
    {
        QFETCH(QString, argument);
        const QString line = "-Command " + platform::quoteWindowsArgument(argument);
        QCOMPARE(platform::splitWindowsCommandLine(line), (QStringList{"-Command", argument}));
    }

    void split_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("blanks separate") << "a  b\tc" << QStringList{"a", "b", "c"};
        QTest::newRow("quotes group") << "\"a b\" c" << QStringList{"a b", "c"};
        QTest::newRow("quotes inside a word") << "a\"b c\"d" << QStringList{"ab cd"};
        QTest::newRow("escaped quote") << "a\\\"b" << QStringList{"a\"b"};
        QTest::newRow("2n backslashes and a quote") << "\"a\\\\\" b" << QStringList{"a\\", "b"};
        // Three backslashes before a quote give one backslash plus a literal quote: a\"b.
        QTest::newRow("2n+1 backslashes and a quote") << "a\\\\\\\"b" << QStringList{"a\\\"b"};
        // Backslashes not followed by a quote are kept as they are, however many there are.
        QTest::newRow("backslashes without a quote") << "a\\\\b\\" << QStringList{"a\\\\b\\"};
        // Inside quotes, a doubled quote gives one literal quote: "a""b" becomes a"b.
        QTest::newRow("doubled quote inside quotes") << "\"a\"\"b\"" << QStringList{"a\"b"};
        QTest::newRow("empty quoted argument") << "a \"\" b" << QStringList{"a", "", "b"};
        QTest::newRow("unclosed quote runs to the end") << "\"a b" << QStringList{"a b"};
        // Blanks alone give no items at all, unlike "" which gives one empty item.
        QTest::newRow("nothing") << "   " << QStringList{};
    }

    void split()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, arguments);
        QCOMPARE(platform::splitWindowsCommandLine(line), arguments);
    }
};

QTEST_GUILESS_MAIN(TestWindowsCommandLine)
#include "tst_windowscommandline.moc"
