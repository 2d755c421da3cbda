/*
 * Provides the main window's shared frame. The constructor reads the saved language and installs
 * its translators before any text is shown. setupCommonUi adds the Info and Language menus and the
 * status-bar labels. restoreWindowGeometry puts the window back using the geometry that closeEvent
 * stores in the "Last session" group. Picking a language stores it, swaps the installed
 * translators, and so raises a LanguageChange event; changeEvent then re-texts the menus and the
 * two UiText labels. setupCommonUi must run before language changes are handled or texts are set.
 */
#include "mainwindowcommon.h"

#include "elidedlabel.h"
#include "uilanguage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>

namespace {

// The settings group and the keys under which the language, geometry and maximized state are
// stored.
constexpr char kGroup[] = "Last session";
constexpr char kLanguageKey[] = "Language";
constexpr char kGeometryKey[] = "Window geometry";
constexpr char kMaximizedKey[] = "Is maximized";

// When and from what this build was made, for the About box.
constexpr qint64 kBuildTime = 1769637194; // seconds since 1970-01-01 UTC
constexpr char kBuildId[] = "0fa2d88";

// One Language menu entry, pairing the name shown with the locale whose catalogue it loads.
struct LanguageEntry {
    const char *menuText; // shown as it is, in its own language
    const char *localeName;
};

// The menu order. setupCommonUi drops any entry other than English whose catalogue does not load.
constexpr LanguageEntry kLanguages[] = {
    {"English", "en_EN"},
    {"Česky", "cs_CZ"},
    {"Magyar", "hu_HU"},
    {"Română", "ro_RO"},
    {"Deutsch", "de_DE"},
    {"Français", "fr_FR"},
    {"Español", "es_ES"},
};

constexpr char kEnglish[] = "en_EN"; // the source language: no catalogue

// Menu-bar items with an icon show the icon alone in every state. Some styles (Fusion) paint the
// title of an open item over its icon, clipped to the icon's width.
class IconOnlyMenuBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    // Items without an icon, and any other control, are drawn by the base style. An item with an
    // icon is drawn twice: first its frame and background, with text and icon removed, then the
    // icon, centred at small-icon size and drawn greyed out when the item is disabled.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (element != CE_MenuBarItem || !item || item->icon.isNull()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionMenuItem frameOnly = *item;
        frameOnly.text.clear();
        frameOnly.icon = QIcon();
        QProxyStyle::drawControl(element, &frameOnly, painter, widget);

        const int extent = pixelMetric(PM_SmallIconSize, option, widget);
        const QIcon::Mode mode = item->state & State_Enabled ? QIcon::Normal : QIcon::Disabled;
        // The device pixel ratio is passed along so that the icon stays sharp on high-density
        // screens.
        const QPixmap pixmap = item->icon.pixmap(QSize(extent, extent), painter->device()->devicePixelRatio(), mode);
        drawItemPixmap(painter, item->rect, Qt::AlignCenter, pixmap);
    }
};

// Used both as the window title and as the first line of the About box.
QString applicationTitle()
{
    return QStringLiteral("KYR %1 %2").arg(QCoreApplication::applicationName(),
                                           QCoreApplication::applicationVersion());
}

} // namespace

// An empty saved language is passed on together with the system's preferred languages. Translators
// are installed only when a locale name comes back.
MainWindowCommon::MainWindowCommon(QWidget *parent) : QMainWindow(parent)
{
    QSettings settings;
    settings.beginGroup(kGroup);
    const QString language = settings.value(kLanguageKey, QString()).toString();
    settings.endGroup();

    setWindowTitle(applicationTitle());

    const QString loaded = uilanguage::loadInterfaceLanguage(translator, language, QLocale::system().uiLanguages());
    if (!loaded.isEmpty())
        installTranslators(loaded);
}

MainWindowCommon::~MainWindowCommon() = default;

void MainWindowCommon::setupCommonUi()
{
    // A child of the window made after the menu bar, so it outlives the bar that uses it.
    auto *menuBarStyle = new IconOnlyMenuBarStyle();
    menuBarStyle->setParent(this);
    menuBar()->setStyle(menuBarStyle);

    infoMenu = menuBar()->addMenu(tr("Info"));
    aboutAction = infoMenu->addAction(tr("About..."));
    connect(aboutAction, &QAction::triggered, this, [this] { onInfoClicked(); });

    languageMenu = menuBar()->addMenu(QIcon::fromTheme(QStringLiteral("applications-internet")), tr("Language"));
    for (const LanguageEntry &entry : kLanguages) {
        const QString localeName = QLatin1String(entry.localeName);
        // A throw-away translator only checks that the language's catalogue loads; English is
        // always offered.
        QTranslator probe;
        if (localeName != QLatin1String(kEnglish) && !probe.load(uilanguage::cataloguePath(localeName)))
            continue;
        QAction *action = languageMenu->addAction(QString::fromUtf8(entry.menuText));
        connect(action, &QAction::triggered, this, [this, localeName] { onLanguageClicked(localeName); });
    }

    progressLabel = new QLabel(statusBar());
    progressLabel->setContentsMargins(0, 0, 5, 2);

    progressBar = new QProgressBar(statusBar());
    progressBar->setMaximumWidth(100);
    progressBar->setMaximumHeight(10);
    progressBar->setFormat(QString());
    // The alignment's left bit is cleared before right alignment is set, so the two do not
    // combine.
    progressBar->setAlignment((progressBar->alignment() & ~Qt::AlignLeft) | Qt::AlignRight | Qt::AlignVCenter);

    progressWidget = new QWidget(statusBar());
    progressWidget->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto *layout = new QHBoxLayout(progressWidget);
    layout->addWidget(progressLabel, 0);
    layout->addWidget(progressBar, 0);
    layout->setSpacing(10);
    layout->setContentsMargins(0, 0, 0, 0);
    progressWidget->hide();
    statusBar()->addPermanentWidget(progressWidget, 0);

    // statusLabel takes the stretch and may shrink below its text; the progress widget is
    // permanent and sits on the right.
    statusLabel = new ElidedLabel(statusBar());
    statusLabel->setContentsMargins(5, 0, 0, 2);
    statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(statusLabel, 1);
}

// The saved rectangle is used only if one screen contains it whole; the first such screen is used.
// A window saved as maximized with no fitting screen is still shown maximized, on the current
// screen. Otherwise it is only resized to fit and not shown, and false is returned.
bool MainWindowCommon::restoreWindowGeometry()
{
    QSettings settings;
    settings.beginGroup(kGroup);
    const QRect rect = settings.value(kGeometryKey, QRect()).toRect();
    const bool maximized = settings.value(kMaximizedKey, false).toBool();
    settings.endGroup();

    // A null QRect is the default when nothing was saved, and it skips the search.
    if (rect != QRect()) {
        for (QScreen *screen : QGuiApplication::screens()) {
            if (!screen->geometry().contains(rect))
                continue;
            setScreen(screen);
            if (maximized) {
                showMaximized();
            } else {
                setGeometry(rect);
                showNormal();
            }
            return true;
        }
    }
    if (maximized) {
        showMaximized();
        return true;
    }
    fitToAvailableScreen();
    return false;
}

void MainWindowCommon::fitToAvailableScreen()
{
    // The frame is not known before the window is shown: leave room for a title bar and borders.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const int border = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    // Worked example: an available area of 1920×1040, with a border of 4 and a title bar of 30,
    // leaves 1912×1002. The window's size is only ever shrunk to this, never enlarged.
    const QSize room = screen()->availableGeometry().size() - QSize(2 * border, titleBar + 2 * border);
    resize(size().boundedTo(room));
}

void MainWindowCommon::showError(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
    box.exec();
}

// Stores the geometry and maximized state, then accepts the close. The derived window saves its
// own keys before it calls this.
void MainWindowCommon::closeEvent(QCloseEvent *event)
{
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(kGeometryKey, geometry());
    settings.setValue(kMaximizedKey, isMaximized());
    settings.endGroup();

    qDebug() << "GEOM" << geometry();
    qDebug() << "SIZE" << size();
    qDebug() << "POS" << pos();
    event->accept();
}

void MainWindowCommon::changeEvent(QEvent *event)
{
    // The menus exist only after setupCommonUi; a language change can reach the window before.
    if (event->type() == QEvent::LanguageChange && infoMenu) {
        aboutAction->setText(tr("About..."));
        languageMenu->setTitle(tr("Language"));
        infoMenu->setTitle(tr("Info"));
        // UiText holds the source text and its arguments, so these labels can be re-translated
        // from it.
        statusLabel->setText(statusText.text());
        progressLabel->setText(progressText.text());
    }
    QMainWindow::changeEvent(event);
}

void MainWindowCommon::setStatusText(const UiText &text)
{
    statusText = text;
    statusLabel->setText(statusText.text());
}

void MainWindowCommon::setProgressText(const UiText &text)
{
    progressText = text;
    progressLabel->setText(progressText.text());
}

// The build time is shown in local time. The device line is empty until a device has reported its
// firmware.
void MainWindowCommon::onInfoClicked()
{
    const QString built = QDateTime::fromSecsSinceEpoch(kBuildTime).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString text = applicationTitle() + QStringLiteral("\n")
                         + QStringLiteral("\nConfiguration tool for KYR coach decoders and the Tilvaron programming device.")
                         + QStringLiteral("\n")
                         + QStringLiteral("\nBuilt on %1 | %2\n").arg(built, QLatin1String(kBuildId))
                         + deviceInfoText;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Info"), text, QMessageBox::Ok, this);
    box.exec();
}

// The choice is saved before loading. Both translators are removed first, so a catalogue that
// fails to load, as for English, which has none, leaves the source texts in place.
void MainWindowCommon::onLanguageClicked(QString lang)
{
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(kLanguageKey, lang);
    settings.endGroup();

    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::removeTranslator(&qtTranslator);
    if (translator.load(uilanguage::cataloguePath(lang)))
        installTranslators(lang);
}

void MainWindowCommon::installTranslators(const QString &localeName)
{
    // The translator installed last is asked first: the application's own texts win.
    if (uilanguage::loadQtCatalogue(qtTranslator, localeName))
        QCoreApplication::installTranslator(&qtTranslator);
    QCoreApplication::installTranslator(&translator);
}
