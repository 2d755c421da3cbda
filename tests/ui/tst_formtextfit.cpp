// Every text of the main window's form shows whole at the window's first-start size, in each
// language, with the fonts a Debian machine has.
#include "windowfixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QStyleOptionComboBox>

using namespace uitest;

namespace {

constexpr QSize kFirstStartSize{1051, 868}; // the form's own size

int widestLine(const QFontMetrics &metrics, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// The width a combo box draws its current item's text in (the style's edit field, less the
// pixel on each side that the label keeps free).
int comboTextRoom(const QComboBox &box)
{
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.editable = box.isEditable();
    option.frame = box.hasFrame();
    return box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box).width() - 2;
}

// Every visible text below `form` that its widget cuts: labels, buttons of every kind, group
// box titles and each item of a combo box, with the pixels it needs and those it has.
QStringList cutTexts(const QWidget &form)
{
    QStringList cut;
    const auto check = [&cut](const QWidget *widget, const QString &text, int needed, int room) {
        if (room < needed)
            cut.append(QStringLiteral("%1 \"%2\": needs %3 px, has %4")
                           .arg(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                               : widget->objectName(),
                                text)
                           .arg(needed)
                           .arg(room));
    };
    for (const QWidget *widget : form.findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(form.window()))
            continue;
        if (auto *label = qobject_cast<const QLabel *>(widget)) {
            check(label, label->text(), widestLine(label->fontMetrics(), label->text()),
                  label->contentsRect().width() - 2 * label->margin());
        } else if (auto *box = qobject_cast<const QComboBox *>(widget)) {
            const int room = comboTextRoom(*box);
            for (int i = 0; i < box->count(); ++i)
                check(box, box->itemText(i), box->fontMetrics().horizontalAdvance(box->itemText(i)), room);
        } else if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            // A button's size hint is its indicator or icon, its margins and its text's width.
            if (!button->text().isEmpty())
                check(button, button->text(), button->sizeHint().width(), button->width());
        } else if (auto *group = qobject_cast<const QGroupBox *>(widget)) {
            check(group, group->title(), group->minimumSizeHint().width(), group->width());
        }
    }
    return cut;
}

QAction *languageAction(QMainWindow &window, const QString &name)
{
    for (QAction *action : window.menuBar()->findChildren<QAction *>())
        if (action->text() == name)
            return action;
    return nullptr;
}

// A language change and the layout requests that follow it are posted, each posting the next.
void runPostedEvents()
{
    for (int round = 0; round < 10; ++round)
        QCoreApplication::sendPostedEvents();
}

} // namespace

class TestFormTextFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void textsShowWhole_data();
    void textsShowWhole();
};

void TestFormTextFit::initTestCase()
{
    prepareApplication();
    // As main does: the push buttons' icons take part of their width.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // Qt's default "Sans Serif" on Debian with the fonts scripts/setup-deps installs; the
    // widths below hold for this font.
    QCOMPARE(QFontInfo(QApplication::font()).family(), QString("DejaVu Sans"));
}

void TestFormTextFit::init()
{
    clearSettings();
}

void TestFormTextFit::textsShowWhole_data()
{
    QTest::addColumn<QString>("stored"); // the last session's language
    QTest::addColumn<QString>("picked"); // the Language menu's entry chosen after start, if any
    QTest::addColumn<QString>("magnetLabel");

    QTest::newRow("English") << "en_EN" << "" << "Magnet action";
    QTest::newRow("Czech") << "cs_CZ" << "" << "Funkce magnetu";
    QTest::newRow("Hungarian") << "hu_HU" << "" << "Mágnes funkciója";
    QTest::newRow("Czech picked in the running window") << "en_EN" << "Česky" << "Funkce magnetu";
    QTest::newRow("Hungarian picked in the running window") << "en_EN" << "Magyar" << "Mágnes funkciója";
}

void TestFormTextFit::textsShowWhole()
{
    QFETCH(QString, stored);
    QFETCH(QString, picked);
    QFETCH(QString, magnetLabel);

    store("Language", stored);
    WindowUnderTest w;
    // A first start: no window geometry stored.
    QVERIFY(!w->restoreWindowGeometry());
    w->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&*w));
    if (!picked.isEmpty()) {
        QAction *action = languageAction(*w, picked);
        QVERIFY(action);
        action->trigger();
    }
    runPostedEvents();

    QCOMPARE(w.get<QLabel>("label_9")->text(), magnetLabel);
    // The form widens for longer texts, but not past the window's first-start size.
    QVERIFY2(w->size() == kFirstStartSize,
             qPrintable(QStringLiteral("the window takes %1 × %2 pixels instead of %3 × %4")
                            .arg(w->width())
                            .arg(w->height())
                            .arg(kFirstStartSize.width())
                            .arg(kFirstStartSize.height())));
    const QStringList cut = cutTexts(*w->centralWidget());
    QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("cut texts:\n") + cut.join(u'\n')));
}

int main(int argc, char *argv[])
{
    // The offscreen platform's own screen (800 × 800) would shrink the window below its
    // first-start size; this one holds it, as a desktop's does.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" DESKTOP_SCREEN_CONFIG);
    qputenv("LANGUAGE", "en_US");
    qputenv("LC_ALL", "en_US.UTF-8");
    QApplication app(argc, argv);
    TestFormTextFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_formtextfit.moc"
