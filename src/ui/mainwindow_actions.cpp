// The window's reactions to the user, its timers and the device link.
#include "mainwindow.h"

#include "cvtable.h"
#include "overlaywidget.h"
#include "sessionkeys.h"
#include "tasks/kyr/trainformationconfig.h"
#include "traincar.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QTimer>

namespace {

constexpr int kReadPreambleBits = 12;
constexpr quint16 kEnterBootloaderCommand = 87; // the device restarts into its DFU bootloader
const QColor kHighlight(245, 245, 220);

// Writes keys into "Last session"; the settings are closed again before the caller returns.
class SessionWriter
{
public:
    SessionWriter() { settings.beginGroup(session::kGroup); }
    ~SessionWriter() { settings.endGroup(); }
    void set(const char *key, const QVariant &value) { settings.setValue(QLatin1String(key), value); }

private:
    QSettings settings;
};

// The coach with consist ID id owns the columns 3·id − 2 to 3·id.
bool isCoachColumn(qint64 column, qint64 id)
{
    return column >= 3 * id - 2 && column <= 3 * id;
}

// One request for the formation's and one for the loco's address (the two may be equal).
template <class Build>
std::vector<TilvaronComm::TaskBatch> forBoth(DccAddress formation, DccAddress loco, Build build)
{
    std::vector<TilvaronComm::TaskBatch> requests;
    requests.push_back(build(formation));
    requests.push_back(build(loco));
    return requests;
}

std::vector<TilvaronComm::TaskBatch> single(TilvaronComm::TaskBatch request)
{
    std::vector<TilvaronComm::TaskBatch> requests;
    requests.push_back(std::move(request));
    return requests;
}

} // namespace

// Picks the formation's address from whichever radio button is checked, taking the value of that
// button's spin box; the checks run in order, so if several were checked the last one (consist
// long) would win. With none checked, the result stays {0, None}.
DccAddress MainWindow::formationAddress() const
{
    DccAddress address{0, DccAddress::None};
    if (ui->radioButtonAddrPrimaryShort->isChecked())
        address = {ui->spinBoxAddrPrimaryShort->value(), DccAddress::PrimaryShort};
    if (ui->radioButtonAddrPrimaryLong->isChecked())
        address = {ui->spinBoxAddrPrimaryLong->value(), DccAddress::PrimaryLong};
    if (ui->radioButtonAddrConsistShort->isChecked())
        address = {ui->spinBoxAddrConsistShort->value(), DccAddress::ConsistShort};
    if (ui->radioButtonAddrConsistLong->isChecked())
        address = {ui->spinBoxAddrConsistLong->value(), DccAddress::ConsistLong};
    return address;
}

// Same as formationAddress, but only the two primary kinds are offered for the loco. With neither
// button checked, the loco address is {0, None}, and forBoth still builds a request for it.
DccAddress MainWindow::locoAddress() const
{
    DccAddress address{0, DccAddress::None};
    if (ui->radioButtonAddrPrimaryShortLoco->isChecked())
        address = {ui->spinBoxAddrPrimaryShortLoco->value(), DccAddress::PrimaryShort};
    if (ui->radioButtonAddrPrimaryLongLoco->isChecked())
        address = {ui->spinBoxAddrPrimaryLongLoco->value(), DccAddress::PrimaryLong};
    return address;
}

// Scanning is held back while a text-ID write is queued, and writing needs every coach of the
// formation present. Both buttons are off while unconnected or while a configuration write runs.
void MainWindow::updateButtonStates()
{
    ui->pushButtonScan->setEnabled(connected && !busy && !comm.isTxtIdWriteQueued());
    ui->pushButtonWriteConfig->setEnabled(connected && !busy && formation.allPresent());
}

// The loco is always the first car (onAssignIdsClicked adds it with ID 0), so it is not counted: a
// loco and three coaches give 3, and an empty formation gives 0.
int MainWindow::coachCount() const
{
    return formation.cars.isEmpty() ? 0 : int(formation.cars.size()) - 1;
}

// The text is only marked for translation here; UiText keeps the source and the numbers, so the
// status bar can be re-translated when the language changes.
UiText MainWindow::writingConfigurationText(int done, int count)
{
    return UiText("MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Writing configuration %1/%2"),
                  {QString::number(done), QString::number(count)});
}

void MainWindow::onTilvaronEvent(QSharedPointer<TilvaronEvent> event)
{
    event->accept(messageHandler);
}

// The dialog lives on the stack for the length of exec(). The QPointer the caller passes sees it
// while it is open and is cleared when it is destroyed on return, so that pointer is non-null only
// while a question is showing. A reject() from closeUpdateQuestion or onBootloaderRemoved ends
// exec() with no button clicked, which gives NoButton and counts as a no.
QMessageBox::StandardButton MainWindow::askFirmwareQuestion(QPointer<QMessageBox> &question, const QString &text,
                                                             QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(QMessageBox::Question, tr("Firmware Update"), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(defaultButton);
    question = &box;
    box.exec();
    // A question closed from outside has no button clicked.
    return box.clickedButton() ? box.standardButton(box.clickedButton()) : QMessageBox::NoButton;
}

void MainWindow::onObsoleteFw(QString text)
{
    // The question's own event loop delivers the offers that follow; a device that keeps
    // sending version frames would stack questions without end.
    if (updateQuestion) {
        qDebug() << "Firmware update question already open, offer dropped";
        return;
    }
    // With NoButton as the default, pressing Enter does not pick Yes by accident; only an explicit
    // Yes restarts the device into its bootloader.
    if (askFirmwareQuestion(updateQuestion, text, QMessageBox::NoButton) == QMessageBox::Yes)
        comm.sendSimpleCommand(kEnterBootloaderCommand);
}

void MainWindow::closeUpdateQuestion()
{
    if (!updateQuestion)
        return;
    qDebug() << "Tilvaron disconnected, firmware update question closed";
    updateQuestion->reject();
}

void MainWindow::onUnaskedBootloader(QString interfacePath)
{
    // One question at a time: the same board may be reported again while it is open.
    if (bootloaderQuestion) {
        qDebug() << "Bootloader question already open, arrival dropped:" << interfacePath;
        return;
    }
    // Stored so that onBootloaderRemoved can tell whether the board that left is the one being
    // asked about.
    bootloaderQuestionPath = interfacePath;
    const auto answer = askFirmwareQuestion(
        bootloaderQuestion,
        tr("A device in firmware-update mode was found. Do you want to write the Tilvaron firmware to it?"),
        QMessageBox::No);
    if (answer == QMessageBox::Yes)
        comm.startAskedFirmwareDownload(interfacePath);
}

void MainWindow::onBootloaderRemoved(QString interfacePath)
{
    // Paths are compared without case. A removal of any other board, or one with no question open,
    // is ignored.
    if (!bootloaderQuestion || interfacePath.compare(bootloaderQuestionPath, Qt::CaseInsensitive) != 0)
        return;
    qDebug() << "Bootloader removed, firmware update question closed:" << interfacePath;
    bootloaderQuestion->reject();
}

// Starts a new scan. The old cars are dropped and the table is cut back to its CV-name column, the
// loco is added as car 0, and the magnet is started. comm.assignIds(0) then begins assigning; the
// coaches found are added by the message handler.
void MainWindow::onAssignIdsClicked()
{
    formation.clear(&scene);

    QTreeWidget *table = ui->treeWidget;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = table->topLevelItem(row);
        for (int column = 1; column < table->columnCount(); ++column) {
            item->setText(column, QString());
            item->setBackground(column, Qt::transparent);
        }
    }
    // The rows keep their cells beyond the first column: coach columns added later start blank.
    table->setColumnCount(1);

    formation.addCar(0, 0, &scene);
    formation.startMagnet();
    updateButtonStates();
    comm.assignIds(0);
}

// Each tick offers the next free consist ID, which is the current car count: a loco and two
// coaches give 3, and an empty formation gives 1.
void MainWindow::onDetectionTimerTick()
{
    // The user's own work goes first; the follow-up reads of a scan do not stop it, so that the
    // coaches the magnet passes meanwhile still get their IDs.
    if (comm.hasUserWork())
        return;
    comm.offerConsistId(formation.cars.isEmpty() ? 1 : int(formation.cars.size()));
}

// When no user work or scan reads are pending, each tick also asks which coach IDs are present.
// When a test direction is on, the speed/direction packets are sent to both addresses, with the
// Reverse box swapping 0 and 1.
void MainWindow::onDccTimerTick()
{
    const bool userWork = comm.hasUserWorkOrScanReads();
    const bool left = ui->toolButtonTestDirectionLeft->isChecked();
    const bool right = ui->toolButtonTestDirectionRight->isChecked();
    // A test drive goes on whatever else runs; idle refreshes of the functions wait for the work.
    if (!userWork || left || right || functionMask.any()) {
        const bool reverse = ui->checkBoxReverse->isChecked();
        if (left)
            sendSpeedDirections(reverse ? 1 : 0);
        if (right)
            sendSpeedDirections(reverse ? 0 : 1);
        refreshFunctionGroups();
    }
    if (!userWork)
        comm.queueUnlessWaiting(single(TilvaronComm::checkIdPresenceTasks(coachCount())));
}

// Acts like a pair of radio buttons: checking one direction unchecks the other. The immediate tick
// starts the drive without waiting for the timer; unchecking sends nothing here.
void MainWindow::onTestDirectionClicked(QToolButton *other, bool checked)
{
    if (!checked)
        return;
    other->setChecked(false);
    onDccTimerTick();
}

// A function number outside the mask leaves the mask as it is, but the current groups are still
// sent. This path sends at once, while the timer's refresh goes through queueUnlessWaiting.
void MainWindow::onFunctionClicked(uint function, bool checked)
{
    if (function < functionMask.size())
        functionMask[function] = checked;
    sendFunctionGroups();
}

void MainWindow::sendSpeedDirections(int direction)
{
    // The formation and the loco each get their own request, even when they share an address.
    comm.queueUnlessWaiting(forBoth(formationAddress(), locoAddress(), [direction](DccAddress address) {
        return TilvaronComm::speedDirectionTasks(address, 0, direction);
    }));
}

void MainWindow::sendFunctionGroups()
{
    // The bitset is narrowed to 32 bits; bit n is function n's state.
    const quint32 mask = quint32(functionMask.to_ulong());
    comm.sendFunctionGroups(formationAddress(), mask);
    comm.sendFunctionGroups(locoAddress(), mask);
}

void MainWindow::refreshFunctionGroups()
{
    const quint32 mask = quint32(functionMask.to_ulong());
    comm.queueUnlessWaiting(forBoth(formationAddress(), locoAddress(), [mask](DccAddress address) {
        return TilvaronComm::functionGroupsTasks(address, mask);
    }));
}

void MainWindow::onReverseToggled(bool checked)
{
    // The coaches were marked configured for the old direction, so every mark is cleared.
    formation.setAllConfigured(false);
    SessionWriter().set(session::kReverseDirection, checked);
}

void MainWindow::onLocoAddressingClicked(int id)
{
    SessionWriter().set(session::kLocoAddressing, id);
    locoAddressing = id;
}

void MainWindow::onLocoPosChanged(int pos)
{
    // The setting is stored before the early return, so an unchanged position is saved as well.
    SessionWriter().set(session::kLocoPosition, pos);
    if (pos == formation.locoPosition)
        return;

    formation.setAllConfigured(false);
    formation.setLocoPosition(pos);

    // Mirror the coach column triples so that the table lists the coaches as the view draws them.
    QHeaderView *header = ui->treeWidget->header();
    const int n = ui->treeWidget->columnCount();
    // Worked example with two coaches: n is 7, so only a = 1 runs, and it swaps columns 1↔4, 2↔5
    // and 3↔6. A middle triple with an odd count swaps with itself. Column 0, the CV names, never
    // moves.
    for (int a = 1; a < n / 2; a += 3) {
        header->swapSections(a, n - a - 2);
        header->swapSections(a + 1, n - a - 1);
        header->swapSections(a + 2, n - a);
    }
}

void MainWindow::onFormationAddressingChanged(int addressingWay)
{
    // The coaches hold the address of the other way: the form no longer shows their configuration.
    formation.setAllConfigured(false);
    SessionWriter().set(session::kFormationAddressing, addressingWay);
    formationAddressing = addressingWay;
}

// Saves the whole form to the session on any change, and clears every coach's configured mark.
// Combo index 0 is "Disabled", so functions are stored one lower, with −1 for a disabled output.
void MainWindow::onFormationConfigChanged()
{
    formation.setAllConfigured(false);

    SessionWriter writer;
    writer.set(session::kPrimaryShortAddress, ui->spinBoxAddrPrimaryShort->value());
    writer.set(session::kPrimaryLongAddress, ui->spinBoxAddrPrimaryLong->value());
    writer.set(session::kConsistShortAddress, ui->spinBoxAddrConsistShort->value());
    writer.set(session::kConsistLongAddress, ui->spinBoxAddrConsistLong->value());
    writer.set(session::kReverseDirection, ui->checkBoxReverse->isChecked());
    for (int i = 0; i < lightFunctionCombos.size(); ++i)
        writer.set(session::kLightFunction[i], lightFunctionCombos[i]->currentIndex() - 1);
    writer.set(session::kLocoPrimaryShortAddress, ui->spinBoxAddrPrimaryShortLoco->value());
    writer.set(session::kLocoPrimaryLongAddress, ui->spinBoxAddrPrimaryLongLoco->value());
    writer.set(session::kLocoFrontLightFunction, ui->comboBoxFrontLightLoco->currentIndex() - 1);
    writer.set(session::kLocoRedTailLampFunction, ui->comboBoxRedTailLampLoco->currentIndex() - 1);
    for (int i = 0; i < analogCheckBoxes.size(); ++i)
        writer.set(session::kLightOnInAnalog[i], analogCheckBoxes[i]->isChecked());
    writer.set(session::kMagnetAction, ui->comboBoxMagnetAction->currentIndex());
}

// When no widget sent the signal (the third branch), the boxes of disabled outputs are only hidden
// and cleared, and nothing is saved.
void MainWindow::onFormationFunctionConfigChanged()
{
    // Outputs that share one function keep their "on in analog" boxes equal; a disabled output
    // has no box.
    QObject *origin = sender();
    const qsizetype box = analogCheckBoxes.indexOf(qobject_cast<QCheckBox *>(origin));
    const qsizetype combo = lightFunctionCombos.indexOf(qobject_cast<QComboBox *>(origin));

    // A toggled box is copied to every other output with the same combo index, and then the form
    // is saved.
    if (origin && box >= 0) {
        const int function = lightFunctionCombos[box]->currentIndex();
        for (qsizetype i = 0; i < lightFunctionCombos.size(); ++i)
            if (i != box && lightFunctionCombos[i]->currentIndex() == function)
                analogCheckBoxes[i]->setChecked(analogCheckBoxes[box]->isChecked());
        onFormationConfigChanged();
    } else if (origin && combo >= 0) {
        const int function = lightFunctionCombos[combo]->currentIndex();
        QCheckBox *own = analogCheckBoxes[combo];
        // A newly enabled output starts checked, unless another output already uses that function;
        // then it takes over that output's state, so the outputs stay equal.
        if (function == 0) {
            own->setChecked(false);
            own->hide();
        } else {
            own->setChecked(true);
            own->show();
            for (qsizetype i = 0; i < lightFunctionCombos.size(); ++i) {
                if (i != combo && lightFunctionCombos[i]->currentIndex() == function) {
                    own->setChecked(analogCheckBoxes[i]->isChecked());
                    break;
                }
            }
        }
        onFormationConfigChanged();
    } else {
        for (qsizetype i = 0; i < lightFunctionCombos.size(); ++i) {
            if (lightFunctionCombos[i]->currentIndex() == 0) {
                analogCheckBoxes[i]->setChecked(false);
                analogCheckBoxes[i]->hide();
            }
        }
    }
}

void MainWindow::onCvTableFormatsChanged()
{
    {
        SessionWriter writer;
        writer.set(session::kCvTableDec, ui->checkBoxDec->isChecked());
        writer.set(session::kCvTableHex, ui->checkBoxHex->isChecked());
        writer.set(session::kCvTableBin, ui->checkBoxBin->isChecked());
    }
    QTreeWidget *table = ui->treeWidget;
    // Coach n owns columns 3n−2 (dec), 3n−1 (hex) and 3n (bin). With 7 columns, n runs over 1 and
    // 2.
    for (int n = 1; 3 * n - 2 < table->columnCount(); ++n) {
        table->setColumnHidden(3 * n - 2, !ui->checkBoxDec->isChecked());
        table->setColumnHidden(3 * n - 1, !ui->checkBoxHex->isChecked());
        table->setColumnHidden(3 * n, !ui->checkBoxBin->isChecked());
    }
}

// Marks the coach's three columns with kHighlight and clears every other column. With id 0, the
// loco, the coach range is −2 to 0, so nothing is highlighted.
void MainWindow::onHighlightTrainCarCvs(uint id)
{
    QTreeWidget *table = ui->treeWidget;
    for (int row = 0; row < cvtable::kRows && row < table->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = table->topLevelItem(row);
        // The row's own column count: columns beyond its last cell with data are skipped.
        for (int column = 1; column < item->columnCount(); ++column)
            item->setBackground(column, isCoachColumn(column, id) ? QBrush(kHighlight) : QBrush(Qt::transparent));
    }
}

void MainWindow::onReadTrainCarCvs(uint id)
{
    onHighlightTrainCarCvs(id);
    QTreeWidget *table = ui->treeWidget;
    // The id is clamped so that decColumn is never asked for a column beyond the last possible
    // coach; out-of-range ids use the result only under the check below.
    const int first = cvtable::decColumn(int(qMin(id, uint(cvtable::kMaxConsistId))));
    for (int row = 0; row < cvtable::kRows; ++row) {
        // Coach IDs are five bits; anything else has no columns.
        if (id >= 1 && id <= uint(cvtable::kMaxConsistId) && row < table->topLevelItemCount()) {
            QTreeWidgetItem *item = table->topLevelItem(row);
            for (int column = first; column <= first + 2; ++column)
                item->setForeground(column, Qt::lightGray);
        }
        // Every row is read, whether or not the id has columns, with no address and the read
        // preamble length.
        comm.readByte(row, int(id), DccAddress{0, DccAddress::None}, kReadPreambleBits);
    }
}

void MainWindow::onWriteTxtId(uint consistId, QString txtId)
{
    comm.writeTxtId(int(consistId), txtId.toLocal8Bit());
    updateButtonStates();
}

// Builds the configuration to write from the form. Each light output's function is its combo index
// minus one. For example, index 3 means function 2 and sets or clears bit 2 (value 4) of
// analogMask, and a disabled output (−1) leaves the mask alone.
TrainFormationConfig MainWindow::formationConfig() const
{
    TrainFormationConfig config;
    const DccAddress address = formationAddress();
    config.address = address.address;
    config.addressKind = address.kind;
    config.coachCount = coachCount();
    config.locoPosition = formation.locoPosition;
    config.reverse = ui->checkBoxReverse->isChecked();
    config.analogMask = 0;
    for (int i = 0; i < TrainFormationConfig::LightCount; ++i) {
        const int function = lightFunctionCombos[i]->currentIndex() - 1;
        config.lightFunction[size_t(i)] = function;
        if (function < 0)
            continue;
        // A later output with the same function decides; the form keeps such boxes equal.
        if (analogCheckBoxes[i]->isChecked())
            config.analogMask |= 1u << function;
        else
            config.analogMask &= ~(1u << function);
    }
    config.magnetAction = ui->comboBoxMagnetAction->currentIndex();
    return config;
}

// True while no write is running. During a write, it is true only as long as the form still equals
// the snapshot taken in onWriteConfigClicked, so coaches are marked configured only for what the
// form shows.
bool MainWindow::formShowsConfigBeingWritten() const
{
    return !configBeingWritten || *configBeingWritten == formationConfig();
}

void MainWindow::onWriteConfigClicked()
{
    // busy is set and the buttons updated before the write is queued, so the write cannot be
    // started twice. The magnet is stopped for the whole write.
    busy = true;
    updateButtonStates();
    formation.stopMagnet();

    const TrainFormationConfig config = formationConfig();
    // A snapshot that the message handler compares against the form while progress arrives; it is
    // reset when the write task stops.
    configBeingWritten = config;

    progressWidget->show();
    coachBeingWritten = 1;
    setProgressText(writingConfigurationText(1, config.coachCount));
    progressBar->setValue(0);

    comm.configTrainFormation(config);
}

void MainWindow::changeEvent(QEvent *event)
{
    // A language change can be delivered before the form is set up.
    if (event->type() == QEvent::LanguageChange && ui->centralwidget) {
        ui->retranslateUi(this);
        formation.retranslate();
        // Item 0 of each light combo is set from code rather than by retranslateUi, so it is
        // re-translated here.
        for (QComboBox *box : {ui->comboBoxRedTailLamp, ui->comboBoxInteriorLight, ui->comboBoxHeadlight,
                               ui->comboBoxCabinLight, ui->comboBoxFrontLight, ui->comboBoxFrontLightLoco,
                               ui->comboBoxRedTailLampLoco})
            box->setItemText(0, tr("Disabled"));
        // By logical column, so mirrored triples keep the right header.
        QTreeWidgetItem *header = ui->treeWidget->headerItem();
        for (int i = 1; i < ui->treeWidget->columnCount(); ++i)
            header->setText(i, cvtable::headerText(i));
    }
    MainWindowCommon::changeEvent(event);
}

// Begins an orderly shutdown during a write. It returns false, and keeps the window as it is, when
// the link refuses to shut down. On success the timers stop, the window is greyed out, and the
// worker thread's end closes the window again, this time with Closing::Now.
bool MainWindow::closeAfterWrite()
{
    // Made before the stop, so that the worker's end cannot pass unseen.
    const QMetaObject::Connection ended = connect(&comm.taskWorker, &QThread::finished, this, [this] {
        closing = Closing::Now;
        close();
    });
    if (!comm.beginShutDown()) {
        disconnect(ended);
        return false;
    }
    closing = Closing::AfterWrite;
    dccTimer->stop();
    detectionTimer->stop();
    centralWidget()->setEnabled(false);
    menuBar()->setEnabled(false);
    // Shows the coach currently being written; the message handler refreshes this as each coach
    // starts.
    showFinishingCoach();
    return true;
}

void MainWindow::showFinishingCoach()
{
    setStatusText(UiText("MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Finishing coach %1, then closing."),
                         {QString::number(coachBeingWritten)}));
}

// On the first close during a write the close is refused, and the worker's end closes the window
// again. With Closing::Now, when no write runs, or when the shutdown is refused, the session is
// saved and the window closes.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // The port stays held until the coach being written is finished: the window stays with it,
    // so that nobody starts the program again meanwhile and finds the device taken.
    if (closing == Closing::AfterWrite || (closing == Closing::No && busy && closeAfterWrite())) {
        event->ignore();
        return;
    }
    {
        QString functions;
        // Written from the highest function down, so bit 0 is the last character of the string.
        for (int n = int(functionMask.size()) - 1; n >= 0; --n)
            functions.append(functionMask[size_t(n)] ? u'1' : u'0');
        SessionWriter writer;
        writer.set(session::kDccFunctions, functions);
        writer.set(session::kDirectionForward, ui->toolButtonTestDirectionRight->isChecked());
        writer.set(session::kDirectionReverse, ui->toolButtonTestDirectionLeft->isChecked());
    }
    // The pool thread of a download is waited for at exit.
    comm.stopFirmwareDownload();
    MainWindowCommon::closeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    // The overlay is resized to cover the whole window on every resize.
    overlay->place(size());
    MainWindowCommon::resizeEvent(event);
}
