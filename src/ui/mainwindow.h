#pragma once

#include "dccaddress.h"
#include "mainwindowcommon.h"
#include "messagehandler.h"
#include "tilvaroncomm.h"
#include "tilvaronevent.h"
#include "tasks/kyr/trainformationconfig.h"
#include "traingraphicsscene.h"
#include "trainformation.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSharedPointer>

#include <bitset>
#include <optional>

class OverlayWidget;
class QCheckBox;
class QComboBox;
class QTimer;
class QToolButton;

namespace Ui {
class MainWindow;
}

// The application's window: the formation view, the configuration and test-drive panels and the
// CV table. It turns the user's actions into device requests and keeps the form's choices in the
// settings group "Last session"; device results come back through its MessageHandler.
class MainWindow : public MainWindowCommon
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Once, right after construction: hands the native window to the device link.
    void startDeviceDetection();

private slots:
    void onObsoleteFw(QString text);
    void onUnaskedBootloader(QString interfacePath);
    void onBootloaderRemoved(QString interfacePath);
    void onTilvaronEvent(QSharedPointer<TilvaronEvent> event);
    void onAssignIdsClicked();
    void onWriteConfigClicked();
    void onLocoPosChanged(int pos);
    void onFormationAddressingChanged(int addressingWay);
    void onFormationFunctionConfigChanged();
    void onCvTableFormatsChanged();
    void onFormationConfigChanged();
    void onFunctionClicked(uint function, bool checked);
    void onReadTrainCarCvs(uint id);
    void onHighlightTrainCarCvs(uint id);
    void onWriteTxtId(uint consistId, QString txtId);
    void onDetectionTimerTick();
    void onDccTimerTick();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class MessageHandler;

    DccAddress formationAddress() const;
    DccAddress locoAddress() const;
    // Scan enabled when connected, idle and no text ID is being written (the scan's reset would
    // hand the ID the write addresses to another coach); write also needs a complete, present
    // formation.
    void updateButtonStates();
    // Coaches in the formation: the cars without the loco.
    int coachCount() const;
    // The formation configuration that the form shows now.
    TrainFormationConfig formationConfig() const;
    // Whether a coach the running write has finished holds what the form shows: the form still
    // holds the configuration that write carries. True for a write this window did not start.
    bool formShowsConfigBeingWritten() const;
    // "Writing configuration done/count" of the progress area.
    static UiText writingConfigurationText(int done, int count);
    // A close during a formation write: the link stops taking work and the window stays,
    // disabled, saying which coach it finishes, until the worker has ended and it closes itself.
    // False when no worker runs to wait for.
    bool closeAfterWrite();
    void showFinishingCoach();
    // A "Firmware Update" question with Yes and No, open in question until answered or closed
    // from outside (its device went away, which counts as No); the answer.
    QMessageBox::StandardButton askFirmwareQuestion(QPointer<QMessageBox> &question, const QString &text,
                                                    QMessageBox::StandardButton defaultButton);
    // The device the update question asks about went away.
    void closeUpdateQuestion();

    // The small handlers the constructor connects.
    void onTestDirectionClicked(QToolButton *other, bool checked);
    void onReverseToggled(bool checked);
    void onLocoAddressingClicked(int id);
    // The function groups to both addresses now (a click), or unless an earlier tick's still wait.
    void sendFunctionGroups();
    void refreshFunctionGroups();
    // Speed 0 in this direction to both addresses, except where the equal request still waits.
    void sendSpeedDirections(int direction);

    void buildFunctionButtons();
    void restoreLocoPosition(const QVariant &stored);
    void restoreFormationAddressing(const QVariant &stored);
    void restoreLocoAddressing(const QVariant &stored);
    void fillFunctionCombos();
    void setUpCvTable();

    Ui::MainWindow *ui = nullptr;
    QList<QComboBox *> lightFunctionCombos; // red tail lamp, interior, front, headlight, cabin
    QList<QCheckBox *> analogCheckBoxes;    // parallel to lightFunctionCombos
    TilvaronComm comm;
    MessageHandler messageHandler;
    OverlayWidget *overlay = nullptr;
    bool busy = false;      // a configuration write runs
    int coachBeingWritten = 0; // consist ID of the coach the running write is at
    // Whether the window closes: not asked, waiting for the write to end, or at once.
    enum class Closing { No, AfterWrite, Now };
    Closing closing = Closing::No;
    std::optional<TrainFormationConfig> configBeingWritten; // what the running write carries
    bool connected = false; // connection state above 0
    QPointer<QMessageBox> updateQuestion;     // the firmware-update question, while it waits
    QPointer<QMessageBox> bootloaderQuestion; // the question before writing to an unasked bootloader
    QString bootloaderQuestionPath;           // the bootloader it asks about
    TrainGraphicsScene scene;
    TrainFormation formation;
    int formationAddressing = 0;
    int locoAddressing = 0;
    std::bitset<13> functionMask; // bit n: Fn on
    QTimer *dccTimer = nullptr;
    QTimer *detectionTimer = nullptr;
};
