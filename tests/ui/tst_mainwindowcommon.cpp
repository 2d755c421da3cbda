// The window base: translation choice, menus, language switching, geometry and the status label.
#include "windowfixture.h"

#include "elidedlabel.h"
#include "mainwindowcommon.h"
#include "uilanguage.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QPainter>
#include <QResource>
#include <QScreen>
#include <QTranslator>

#include <functional>

using namespace uitest;

namespace {

// Builds only the shared base, with no parent, and runs setupCommonUi in its constructor, so the
// title, menus and geometry tests below work on the base class alone.
class BareWindow : public MainWindowCommon
{
public:
    BareWindow() : MainWindowCommon(nullptr) { setupCommonUi(); }
};

// Gives a submenu's title where an action carries a menu and the action's own text otherwise, so a
// menu bar reads as its menu titles, for example {"Info", "Language"}.
QStringList actionTexts(const QList<QAction *> &actions)
{
    QStringList texts;
    for (QAction *a : actions)
        texts.append(a->menu() ? a->menu()->title() : a->text());
    return texts;
}

// Index 0 is the Info menu and 1 the Language menu, the order titleAndMenus checks.
QMenu *menuTitled(QMainWindow &w, int index)
{
    return w.menuBar()->actions().value(index)->menu();
}

// One text the window shows: how to bring it on screen, where to read it, and its source.
struct VisibleText {
    const char *name;
    // May be left empty when the text shows without any preparation; the test checks for that
    // before calling it.
    std::function<void(WindowUnderTest &)> setUp;
    // Reads the text as the window currently displays it, after any language switch.
    std::function<QString(WindowUnderTest &)> shown;
    // Translation context and English source together give the key for the catalogue lookup that
    // produces the expected text in each language.
    const char *context;
    const char *source;
    // Filled into the source or its translation in order through QString::arg, so "Coach #%1 HEX"
    // with {"2"} becomes "Coach #2 HEX".
    QStringList args;
};

QString labelOf(WindowUnderTest &w, const char *name)
{
    return w.get<QLabel>(name)->text();
}

QString statusText(WindowUnderTest &w)
{
    return w->statusBar()->findChild<ElidedLabel *>()->text();
}

// The progress text sits in a QLabel that shares a parent with the status bar's progress bar, so
// the lookup climbs from the bar to that parent and takes its label.
QString progressText(WindowUnderTest &w)
{
    return w->statusBar()->findChild<QProgressBar *>()->parentWidget()->findChild<QLabel *>()->text();
}

QString carLabel(WindowUnderTest &w, int id)
{
    return w.cars().at(id)->label->toPlainText();
}

// The list is built once, on the first call, and returned by reference, so the data function and
// the test that takes an index from it always see the same entries in the same order.
const QList<VisibleText> &visibleTexts()
{
    static const QList<VisibleText> texts = {
        {"menu Info", {}, [](WindowUnderTest &w) { return menuTitled(*w, 0)->title(); }, "MainWindowCommon", "Info", {}},
        {"menu Language", {}, [](WindowUnderTest &w) { return menuTitled(*w, 1)->title(); }, "MainWindowCommon", "Language", {}},
        {"About entry", {}, [](WindowUnderTest &w) { return menuTitled(*w, 0)->actions().at(0)->text(); }, "MainWindowCommon", "About...", {}},
        {"panel title", {}, [](WindowUnderTest &w) { return labelOf(w, "label_3"); }, "MainWindow", "Coach formation", {}},
        {"scan button", {}, [](WindowUnderTest &w) { return w.get<QPushButton>("pushButtonScan")->text(); }, "MainWindow", "Scan train formation", {}},
        {"Disabled item", {}, [](WindowUnderTest &w) { return w.get<QComboBox>("comboBoxFrontLight")->itemText(0); }, "MainWindow", "Disabled", {}},
        {"coach column header", [](WindowUnderTest &w) { w.addCoaches(2); },
         [](WindowUnderTest &w) { return w.table()->headerItem()->text(5); }, "MainWindow", "Coach #%1 HEX", {"2"}},
        {"loco label", {}, [](WindowUnderTest &w) { return carLabel(w, 0); }, "Loco", "Loco", {}},
        {"coach label while reading", [](WindowUnderTest &w) { w.addCoaches(1); },
         [](WindowUnderTest &w) { return carLabel(w, 1); }, "TrainFormation", "Reading...", {}},
        {"coach label while writing", [](WindowUnderTest &w) { w.addCoaches(1); w.holdWorker(); w.cars().at(1)->finishEditing(true); },
         [](WindowUnderTest &w) { return carLabel(w, 1); }, "TrainFormation", "Writing...", {}},
        {"coach label after a failed read", [](WindowUnderTest &w) { w.addCoaches(1); w.deliver(DccTxtId(std::nullopt, 1)); },
         [](WindowUnderTest &w) { return carLabel(w, 1); }, "TrainFormation", "Error!", {}},
        {"status before any device", {}, statusText, "TilvaronComm", "Tilvaron not detected.", {}},
        {"status connected", [](WindowUnderTest &w) { w.connectDevice(2); },
         statusText, "TilvaronComm", "Tilvaron connected to %1.", {"ttyACM0"}},
        {"status port failed", [](WindowUnderTest &w) { w.deliver(TilvaronConnection(0, "Tilvaron connected to ttyACM0, but failed to open port.", "", "")); },
         statusText, "TilvaronComm", "Tilvaron connected to %1, but failed to open port.", {"ttyACM0"}},
        {"status disconnected", [](WindowUnderTest &w) { w.deliver(TilvaronConnection(-1, "Tilvaron disconnected.", "", "")); },
         statusText, "TilvaronComm", "Tilvaron disconnected.", {}},
        {"status firmware update", [](WindowUnderTest &w) { w.deliver(TilvaronUpdateFw("Writing FW", 1, 4)); },
         statusText, "TilvaronComm", "Tilvaron in DFU mode connected to USB, updating FW...", {}},
        {"status firmware update failed",
         [](WindowUnderTest &w) { w.deliver(TilvaronUpdateFw("Firmware update failed (error 74).", 0, 0, TilvaronUpdateFw::State::Failed)); },
         statusText, "TilvaronComm", "Firmware update failed (error %1).", {"74"}},
        {"status firmware update failed with the device's message",
         [](WindowUnderTest &w) {
             // The delivered string is already in English; because the expected text is the
             // catalogue's form with "74" and the device message filled in, the window has to
             // rebuild this status in the chosen language rather than repeat the delivered string.
             w.deliver(TilvaronUpdateFw("Firmware update failed (error 74): Device stuck after download request", 0, 0,
                                        TilvaronUpdateFw::State::Failed));
         },
         statusText, "TilvaronComm", "Firmware update failed (error %1): %2", {"74", "Device stuck after download request"}},
        {"firmware update phase", [](WindowUnderTest &w) { w.deliver(TilvaronUpdateFw("Erasing memory", 1, 4)); },
         progressText, "UsbDfu", "Erasing memory", {}},
        {"configuration write progress", [](WindowUnderTest &w) { w.addCoaches(3); w.deliver(DccMsgIdProgress(2, 4, 15)); },
         progressText, "MainWindow", "Writing configuration %1/%2", {"2", "3"}},
        {"status closing during a configuration write",
         [](WindowUnderTest &w) {
             // Two coaches, with the worker held so the write cannot finish; the slot is invoked
             // by name through the meta-object, and closing then has to report the coach in
             // progress, here "Finishing coach 1, then closing.".
             w.addCoaches(2);
             w.holdWorker();
             QMetaObject::invokeMethod(&*w, "onWriteConfigClicked");
             w->close();
         },
         statusText, "MainWindow", "Finishing coach %1, then closing.", {"1"}},
    };
    return texts;
}

} // namespace

// QtTest runs each private slot as a test, calling init before and cleanup after every one; a slot
// ending in _data supplies the rows for the slot of the same name.
class TestMainWindowCommon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void translationChoice_data();
    void translationChoice();
    void titleAndMenus();
    void storedLanguageAtStart();
    void pickingALanguage();
    void geometry_data();
    void geometry();
    void closingStoresGeometry();
    void elidedStatusText();
    void embeddedFiles_data();
    void embeddedFiles();
    void visibleTextsFollowTheLanguage_data();
    void visibleTextsFollowTheLanguage();
    void everyTextReturnsToEnglish();
    void firstStartFitsTheScreen();
    void languageMenuShowsOnlyItsIcon_data();
    void languageMenuShowsOnlyItsIcon();
};

void TestMainWindowCommon::initTestCase()
{
    prepareApplication();
}

void TestMainWindowCommon::init()
{
    // Each test starts from empty settings, so a language or geometry stored by an earlier test
    // cannot change what the next window does at start.
    clearSettings();
}

void TestMainWindowCommon::cleanup()
{
    // Leave no translation behind for the next test.
    QTranslator none;
    QCoreApplication::installTranslator(&none);
    QCoreApplication::removeTranslator(&none);
}

void TestMainWindowCommon::translationChoice_data()
{
    // The stored setting, the system's UI languages in their hyphenated form, and the locale the
    // function must report, which is empty when no catalogue gets loaded.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QString>("chosen");

    // English has no catalogue of its own, so the next system language that has one is taken; "hu"
    // alone resolves to "hu_HU".
    QTest::newRow("English first, Czech next") << "" << QStringList{"en-US", "cs-CZ"} << "cs_CZ";
    QTest::newRow("language tag alone") << "" << QStringList{"hu"} << "hu_HU";
    QTest::newRow("no catalogue for any") << "" << QStringList{"de-DE", "fr-FR", "en-GB"} << "";
    QTest::newRow("no system languages") << "" << QStringList{} << "";
    // A stored language wins over the system; a stored German or English gives an empty result
    // instead of falling back to the system's Czech, and so does a stored value that is no locale
    // at all.
    QTest::newRow("stored Hungarian on a Czech system") << "hu_HU" << QStringList{"cs-CZ"} << "hu_HU";
    QTest::newRow("stored German on a Czech system") << "de_DE" << QStringList{"cs-CZ"} << "";
    QTest::newRow("stored English on a Czech system") << "en_EN" << QStringList{"cs-CZ"} << "";
    QTest::newRow("stored garbage") << "../../etc/passwd" << QStringList{"cs-CZ"} << "";
}

void TestMainWindowCommon::translationChoice()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, system);
    QFETCH(QString, chosen);

    QTranslator translator;
    QCOMPARE(uilanguage::loadInterfaceLanguage(translator, stored, system), chosen);
    // The reported name must be empty exactly when nothing was loaded into the translator, so the
    // return value and the translator's state cannot disagree.
    QCOMPARE(translator.isEmpty(), chosen.isEmpty());
    if (chosen == "cs_CZ")
        QCOMPARE(translator.translate("MainWindowCommon", "Language"), QString("Jazyk"));
}

void TestMainWindowCommon::titleAndMenus()
{
    BareWindow w;
    QCOMPARE(w.windowTitle(), QString("KYR Corvasel 1.0"));
    QCOMPARE(actionTexts(w.menuBar()->actions()), (QStringList{"Info", "Language"}));
    QCOMPARE(actionTexts(menuTitled(w, 0)->actions()), QStringList{"About..."});
    QCOMPARE(actionTexts(menuTitled(w, 1)->actions()), (QStringList{"English", "Česky", "Magyar"}));
    // Passes if the Language menu has an icon, or if the theme has no "applications-internet" icon
    // to give it.
    QVERIFY(!menuTitled(w, 1)->icon().isNull() || QIcon::fromTheme("applications-internet").isNull());
    // Nothing is stored by starting.
    QVERIFY(!stored("Language").isValid());
}

void TestMainWindowCommon::storedLanguageAtStart()
{
    store("Language", "cs_CZ");
    WindowUnderTest w;
    // With Czech stored before the window exists, everything is translated from the first show:
    // menus, the write button and the combo box text.
    QCOMPARE(actionTexts(w->menuBar()->actions()), (QStringList{"Informace", "Jazyk"}));
    QCOMPARE(actionTexts(menuTitled(*w, 0)->actions()), QStringList{"O aplikaci..."});
    QCOMPARE(w.get<QPushButton>("pushButtonWriteConfig")->text(), QString("Zapsat konfiguraci"));
    QCOMPARE(w.get<QComboBox>("comboBoxFrontLight")->currentText(), QString("Vypnuto"));
    // The title stays the same in every language.
    QCOMPARE(w->windowTitle(), QString("KYR Corvasel 1.0"));
    // Qt's own catalogue (qt6-translations-l10n) comes with the language: the standard buttons.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QString("&Ano"));
}

void TestMainWindowCommon::pickingALanguage()
{
    store("Language", "cs_CZ");
    WindowUnderTest w;
    QMenu *languages = menuTitled(*w, 1);
    // Each trigger posts a language change, so processEvents has to run before any text is read or
    // the old language would still show.
    languages->actions().at(2)->trigger(); // Magyar
    QCoreApplication::processEvents();
    QCOMPARE(stored("Language"), QVariant("hu_HU"));
    QCOMPARE(actionTexts(w->menuBar()->actions()), (QStringList{"Infó", "Nyelv"}));
    QCOMPARE(w.get<QLabel>("label_3")->text(), QString("Kocsisor"));
    QCOMPARE(w.get<QComboBox>("comboBoxMagnetAction")->itemText(0), QString("Kikapcsolva"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QString("&Igen"));

    languages->actions().at(0)->trigger(); // English
    QCoreApplication::processEvents();
    // English is stored as "en_EN" rather than removed, so the next start stays English instead of
    // following the system; translationChoice gives an empty result for that stored value.
    QCOMPARE(stored("Language"), QVariant("en_EN"));
    QCOMPARE(actionTexts(w->menuBar()->actions()), (QStringList{"Info", "Language"}));
    QCOMPARE(w.get<QLabel>("label_3")->text(), QString("Coach formation"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QString("&Yes"));
    // Retranslating must keep the panel title's 12-point bold font and must not make label_5 bold.
    QCOMPARE(w.get<QLabel>("label_3")->font().pointSize(), 12);
    QVERIFY(w.get<QLabel>("label_3")->font().bold());
    QVERIFY(!w.get<QLabel>("label_5")->font().bold());
}

void TestMainWindowCommon::geometry_data()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTest::addColumn<QVariant>("rect");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("shown");
    // Where a row gives a rectangle, the window's geometry must equal it once applied; a null
    // rectangle skips that comparison.
    QTest::addColumn<QRect>("applied"); // null: not applied

    const QRect inside(screen.x() + 10, screen.y() + 20, 300, 200);
    QTest::newRow("nothing stored") << QVariant() << false << false << QRect();
    QTest::newRow("inside the screen") << QVariant(inside) << false << true << inside;
    // (the offscreen platform then moves the window by its frame, so its place is not compared)
    QTest::newRow("edges on the border") << QVariant(screen) << false << true << QRect();
    QTest::newRow("one pixel outside") << QVariant(screen.adjusted(0, 0, 1, 0)) << false << false << QRect();
    // Being maximized shows the window even when the stored rectangle lies wholly off screen or
    // nothing was stored; a value that is not a rectangle is rejected.
    QTest::newRow("outside, maximized") << QVariant(screen.translated(screen.width(), 0)) << true << true << QRect();
    QTest::newRow("nothing stored, maximized") << QVariant() << true << true << QRect();
    QTest::newRow("not a rectangle") << QVariant("wide") << false << false << QRect();
}

void TestMainWindowCommon::geometry()
{
    QFETCH(QVariant, rect);
    QFETCH(bool, maximized);
    QFETCH(bool, shown);
    QFETCH(QRect, applied);

    // Only valid values are stored, so the "nothing stored" rows leave the key absent instead of
    // storing an empty variant.
    if (rect.isValid())
        store("Window geometry", rect);
    store("Is maximized", maximized);
    BareWindow w;
    // The return value must say whether the window was shown, and the window must really be
    // visible in exactly those cases.
    QCOMPARE(w.restoreWindowGeometry(), shown);
    QCOMPARE(w.isVisible(), shown);
    if (shown)
        QCOMPARE(w.windowState().testFlag(Qt::WindowMaximized), maximized);
    if (!applied.isNull())
        QCOMPARE(w.geometry(), applied);
}

void TestMainWindowCommon::closingStoresGeometry()
{
    MessageLog log;
    {
        BareWindow w;
        const QRect rect(QGuiApplication::primaryScreen()->geometry().topLeft() + QPoint(30, 40), QSize(320, 240));
        w.setGeometry(rect);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.close();
        // Closing writes both keys; with a window never maximized the flag is stored as false.
        QCOMPARE(stored("Window geometry").toRect(), w.geometry());
        QCOMPARE(stored("Is maximized"), QVariant(false));
    }
    // The messages are read from the log after the window is destroyed at the end of the block,
    // and must include GEOM, SIZE and POS entries.
    QVERIFY(log.contains("GEOM"));
    QVERIFY(log.contains("SIZE"));
    QVERIFY(log.contains("POS"));

    // A second window must accept what the first stored and take exactly that rectangle.
    BareWindow again;
    QVERIFY(again.restoreWindowGeometry());
    QCOMPARE(again.geometry(), stored("Window geometry").toRect());
}

void TestMainWindowCommon::elidedStatusText()
{
    QWidget parent;
    ElidedLabel label(&parent);
    label.setContentsMargins(5, 0, 0, 2);
    const QString text = "Tilvaron connected to /dev/serial/by-id/usb-KYR_Tilvaron_KYR.TILVARON_V1-if00, and more";
    label.setText(text);
    // At 120 pixels wide the long port path cannot fit, so only an elided form can be drawn.
    label.resize(120, 20);

    QImage drawn(label.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::white);
    label.render(&drawn, {}, {}, QWidget::DrawChildren);

    QImage expected(label.size(), QImage::Format_ARGB32);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        painter.setFont(label.font());
        painter.setPen(label.palette().color(QPalette::WindowText));
        // The expected picture elides to the label's full width and draws into its contents
        // rectangle with its alignment; the pixel comparison requires the label to draw exactly
        // this.
        const QString elided = painter.fontMetrics().elidedText(text, Qt::ElideRight, label.width());
        QVERIFY(elided.endsWith(QChar(0x2026)));
        painter.drawText(label.contentsRect(), int(label.alignment()), elided);
    }
    QCOMPARE(drawn, expected);
    // Eliding changes only what is painted; text() must still give the whole string.
    QCOMPARE(label.text(), text);
}

void TestMainWindowCommon::embeddedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("Czech catalogue") << ":/i18n/appSpecific_cs_CZ.qm";
    QTest::newRow("Hungarian catalogue") << ":/i18n/appSpecific_hu_HU.qm";
    QTest::newRow("logo") << ":/images/resources/KYRlogo_final_big.png";
}

void TestMainWindowCommon::embeddedFiles()
{
    QFETCH(QString, path);
    const QResource resource(path);
    QVERIFY(resource.isValid());
    // Stored without compression, the resource's data() is the file's raw bytes, and it must match
    // what QFile reads from the same path.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())), file.readAll());
    if (path.endsWith(".png"))
        QVERIFY(!QImage(path).isNull());
}

void TestMainWindowCommon::visibleTextsFollowTheLanguage_data()
{
    QTest::addColumn<int>("index");
    // One row per entry, named after the entry, so a failing text is reported by its name.
    for (int i = 0; i < visibleTexts().size(); ++i)
        QTest::newRow(visibleTexts().at(i).name) << i;
}

void TestMainWindowCommon::visibleTextsFollowTheLanguage()
{
    QFETCH(int, index);
    const VisibleText &text = visibleTexts().at(index);
    WindowUnderTest w;
    // The set-up runs once, before any switch, so each later switch must retranslate the text
    // already on screen instead of redrawing it from a fresh state.
    if (text.setUp)
        text.setUp(w);
    QMenu *languages = menuTitled(*w, 1);

    // Czech, Hungarian, then back to English, each picked from the menu while the text shows.
    const QList<QPair<int, QString>> switches = {{1, "cs_CZ"}, {2, "hu_HU"}, {0, QString()}};
    for (const auto &[entry, locale] : switches) {
        languages->actions().at(entry)->trigger();
        QCoreApplication::processEvents();
        QString expected = QString::fromUtf8(text.source);
        if (!locale.isEmpty()) {
            QTranslator catalogue;
            QVERIFY(catalogue.load(uilanguage::cataloguePath(locale)));
            // QTranslator returns an empty string for a missing entry, so the next check fails the
            // row when the catalogue lacks the text, instead of comparing a blank expectation.
            expected = catalogue.translate(text.context, text.source);
            QVERIFY2(!expected.isEmpty(), "the catalogue translates the text");
        }
        // With {"2", "3"}, "Writing configuration %1/%2" becomes "Writing configuration 2/3" in
        // English, and the translated form gets the same numbers.
        for (const QString &arg : text.args)
            expected = expected.arg(arg);
        QCOMPARE(text.shown(w), expected);
    }
}

void TestMainWindowCommon::everyTextReturnsToEnglish()
{
    WindowUnderTest w;
    w.connectDevice(2);
    w.addCoaches(2);
    // Every label and button is listed as objectName=text in findChildren order, followed by each
    // car's label, so two snapshots compare item by item.
    const auto texts = [&] {
        QStringList all;
        for (QWidget *widget : w->findChildren<QWidget *>()) {
            if (auto *label = qobject_cast<QLabel *>(widget))
                all << label->objectName() + u'=' + label->text();
            else if (auto *button = qobject_cast<QAbstractButton *>(widget))
                all << button->objectName() + u'=' + button->text();
        }
        for (TrainCar *car : w.cars())
            all << car->label->toPlainText();
        return all;
    };
    const QStringList english = texts();
    QMenu *languages = menuTitled(*w, 1);
    languages->actions().at(1)->trigger(); // Česky
    QCoreApplication::processEvents();
    // Czech has to change at least one of the texts, or returning to English would prove nothing.
    QVERIFY(texts() != english);
    languages->actions().at(0)->trigger(); // English
    QCoreApplication::processEvents();
    QCOMPARE(texts(), english);
}

void TestMainWindowCommon::firstStartFitsTheScreen()
{
    {
        WindowUnderTest w;
        const QRect available = w->screen()->availableGeometry();
        // The form is taller than the test screen, so a first start that kept the form's size
        // could not fit.
        QVERIFY2(w->height() > available.height(), "the form alone is taller than the test screen");
        QVERIFY(!w->restoreWindowGeometry());
        w->show(); // as the start-up does when nothing was restored
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        // With nothing restored, the shown frame must fit inside the screen's available area in
        // both directions.
        QVERIFY(w->frameGeometry().width() <= available.width());
        QVERIFY(w->frameGeometry().height() <= available.height());
    }
    // A stored geometry still wins, even one larger than the first start's.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    store("Window geometry", screen);
    WindowUnderTest w;
    QVERIFY(w->restoreWindowGeometry());
    // A stored rectangle as large as the whole screen, larger than the available area, is applied
    // at its full size.
    QCOMPARE(w->size(), screen.size());
}

void TestMainWindowCommon::languageMenuShowsOnlyItsIcon_data()
{
    QTest::addColumn<int>("state");
    // The item closed, pointed at, and with its menu open.
    QTest::newRow("closed") << int(QStyle::State_Enabled);
    QTest::newRow("pointed at") << int(QStyle::State_Enabled | QStyle::State_Selected);
    QTest::newRow("open") << int(QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_Sunken);
}

void TestMainWindowCommon::languageMenuShowsOnlyItsIcon()
{
    QFETCH(int, state);
    BareWindow w;
    QMenuBar *bar = w.menuBar();
    QPixmap red(16, 16);
    red.fill(Qt::red);
    // The menu bar's item as its style draws it, with and without the title.
    const auto draw = [&](const QString &title) {
        QStyleOptionMenuItem option;
        option.initFrom(bar);
        option.state = QStyle::State(state);
        option.rect = QRect(0, 0, 28, 24);
        option.menuItemType = QStyleOptionMenuItem::Normal;
        option.text = title;
        option.icon = QIcon(red);
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        bar->style()->drawControl(QStyle::CE_MenuBarItem, &option, &painter, bar);
        return image;
    };
    const QImage titled = draw(menuTitled(w, 1)->title());
    // Drawing with and without the title must give identical images, so the title never appears
    // beside the icon.
    QCOMPARE(titled, draw(QString()));
    int redPixels = 0;
    for (int y = 0; y < titled.height(); ++y)
        for (int x = 0; x < titled.width(); ++x)
            redPixels += titled.pixelColor(x, y) == QColor(Qt::red);
    // Exactly 256 red pixels means the icon is drawn whole at 16 by 16, not scaled or covered by
    // anything else.
    QCOMPARE(redPixels, 16 * 16);
}

UITEST_MAIN(TestMainWindowCommon)

#include "tst_mainwindowcommon.moc"
