#pragma once

#include <QMainWindow>
#include <QString>
#include <QTranslator>

#include "uitext.h"

class ElidedLabel;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;

// Base of the main window: title, user-interface translation, the "Info" and "Language" menus
// with the About box, the status-bar widgets, window geometry and the error box.
class MainWindowCommon : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindowCommon(QWidget *parent);
    ~MainWindowCommon() override;

    // Places and shows the window as it was left; false when it showed nothing, and then the
    // window is made to fit the screen's available area for the caller's show.
    bool restoreWindowGeometry();
    // A modal critical box with the single button Ok.
    void showError(const QString &title, const QString &text);

protected:
    // Builds the menus and the status-bar widgets; call once, after the form is set up (the form
    // installs a new menu bar and status bar).
    void setupCommonUi();

    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

    // The status and progress texts; both follow a language change.
    void setStatusText(const UiText &text);
    void setProgressText(const UiText &text);

private:
    void fitToAvailableScreen();

protected:

    friend class MessageHandler;

    QProgressBar *progressBar = nullptr;
    QLabel *progressLabel = nullptr;
    ElidedLabel *statusLabel = nullptr;
    QWidget *progressWidget = nullptr; // holds progressLabel and progressBar
    QString deviceInfoText;            // firmware line of the last device that reported it

private slots:
    virtual void onInfoClicked();
    void onLanguageClicked(QString lang);

private:
    // Installs the loaded catalogue and Qt's own one for the same language.
    void installTranslators(const QString &localeName);

    QTranslator translator; // the one installed user-interface translation
    QTranslator qtTranslator; // Qt's own texts in the same language

    QAction *aboutAction = nullptr;
    QMenu *languageMenu = nullptr;
    QMenu *infoMenu = nullptr;
    UiText statusText;
    UiText progressText;
};
