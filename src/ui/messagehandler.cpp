#include "messagehandler.h"

#include "cvtable.h"
#include "elidedlabel.h"
#include "mainwindow.h"
#include "tasks/kyr/dcctaskkyrconfigtrainformation.h"
#include "tasks/kyr/dcctasknewkyrwritetxtid.h"
#include "tilvaronevents.h"
#include "traincar.h"
#include "ui_mainwindow.h"

#include <QProgressBar>
#include <QTimer>

namespace {

bool isConfigurationWrite(std::type_index task)
{
    return task == std::type_index(typeid(DccTaskKyrConfigTrainFormation));
}

// The link's connection texts, by state, so that the shown one can follow the language.
const char *connectionTextSource(int state)
{
    if (state < 0)
        return QT_TRANSLATE_NOOP("TilvaronComm", "Tilvaron disconnected.");
    if (state == 0)
        return QT_TRANSLATE_NOOP("TilvaronComm", "Tilvaron connected to %1, but failed to open port.");
    return QT_TRANSLATE_NOOP("TilvaronComm", "Tilvaron connected to %1.");
}

} // namespace

MessageHandler::MessageHandler(MainWindow *window) : window(window), ui(window->ui) {}

void MessageHandler::showError(const QString &title, const QString &text)
{
    // A window on its way out opens no box: the stopped write ends with an exception, and a box
    // would hold the close.
    if (window->closing != MainWindow::Closing::No) {
        qDebug().noquote() << "Closing, no box:" << title << text;
        return;
    }
    window->showError(title, text);
}

void MessageHandler::visit(const ErrorMessage &event)
{
    showError(event.title, event.text);
}

void MessageHandler::visit(const DccMsgIdProgress &event)
{
    window->coachBeingWritten = event.consistId;
    if (window->closing == MainWindow::Closing::AfterWrite)
        window->showFinishingCoach();
    window->setProgressText(MainWindow::writingConfigurationText(event.consistId, window->coachCount()));
    window->progressBar->setMaximum(event.maximum);
    window->progressBar->setValue(event.value);
    // A coach written with a configuration the form no longer shows gets no mark.
    if (event.value == event.maximum && event.consistId >= 0 && window->formShowsConfigBeingWritten())
        window->formation.setConfigured(uint(event.consistId), true);
}

void MessageHandler::visit(const DccCheckAck &) {}

void MessageHandler::visit(const DccDecoderManufacturingInfo &event)
{
    if (event.consistId >= 0)
        window->formation.setFwVersion(uint(event.consistId), event.fwVersion.value_or(0), event.fwVersion.has_value());
}

void MessageHandler::visit(const KyrConsistIdPresent &event)
{
    // Found by an assign of an earlier scan, answered after the user began this one: the reset
    // behind that assign takes the coach's ID away again, and drawing it would have the next
    // coach offered the wrong ID.
    if (event.isNew && event.scan != window->comm.scan()) {
        qDebug() << "Coach with consist ID" << event.consistId << "of an earlier scan not drawn";
        return;
    }
    const int coaches = window->coachCount();
    // Coach IDs are five bits: a larger one is no coach and would ask for a huge table.
    const bool newCoach = event.consistId > coaches && event.isNew && event.endMark.has_value()
                          && event.consistId <= cvtable::kMaxConsistId;
    if (newCoach)
        addCoach(event.consistId, *event.endMark);
    else if (event.consistId >= 0)
        window->formation.setPresent(uint(event.consistId), event.endMark.has_value());
    window->updateButtonStates();
}

void MessageHandler::addCoach(int consistId, int endMark)
{
    TrainCar *car = window->formation.addCar(consistId, endMark, &window->scene);
    QObject::connect(car, &TrainCar::readCvRequested, window, &MainWindow::onReadTrainCarCvs);
    QObject::connect(car, &TrainCar::itemSelected, window, &MainWindow::onHighlightTrainCarCvs);
    QObject::connect(car, &TrainCar::txtIdChanged, window, &MainWindow::onWriteTxtId);
    // The car lives in the window's scene, which goes before the window's link.
    car->txtIdReadPending = [comm = &window->comm, consistId] { return comm->isTxtIdReadQueued(consistId); };

    QTreeWidget *table = ui->treeWidget;
    QHeaderView *header = table->header();
    table->setColumnCount(3 * consistId + 1);
    // With the loco on the right the newest coach is drawn first after it.
    if (window->formation.locoPosition == 1) {
        for (int i = 0; i < 3; ++i)
            header->moveSection(header->count() - 1, 1);
    }
    const QCheckBox *shown[] = {ui->checkBoxDec, ui->checkBoxHex, ui->checkBoxBin};
    for (int i = 0; i < 3; ++i) {
        const int column = cvtable::decColumn(consistId) + i;
        table->headerItem()->setText(column, cvtable::headerText(column));
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        table->setColumnHidden(column, !shown[i]->isChecked());
    }
}

void MessageHandler::visit(const DccTxtId &event)
{
    if (event.consistId >= 0)
        window->formation.setTxtId(uint(event.consistId), event.txtId);
}

void MessageHandler::visit(const TilvaronCv &event)
{
    // Only coach reads have cells: service-mode values (ID 0) and rows past CV64 have none.
    if (event.cv < 0 || event.cv >= cvtable::kRows || event.consistId < 1 || event.consistId > cvtable::kMaxConsistId)
        return;
    // No coach drawn holds the ID: the value is of a read from before the last scan began.
    if (event.consistId > window->coachCount())
        return;
    QTreeWidgetItem *row = ui->treeWidget->topLevelItem(event.cv);
    if (!row)
        return;
    const int value = event.value & 0xFF;
    const int column = cvtable::decColumn(event.consistId);
    const QString texts[] = {cvtable::decText(value), cvtable::hexText(value), cvtable::binText(value)};
    for (int i = 0; i < 3; ++i) {
        row->setText(column + i, texts[i]);
        row->setForeground(column + i, Qt::black);
    }
}

void MessageHandler::visit(const TilvaronTextMessage &) {}

void MessageHandler::visit(const TilvaronModuleCom &) {}

void MessageHandler::visit(const TilvaronBtnPressed &) {}

void MessageHandler::visit(const TilvaronUpdateFw &event)
{
    if (event.state == TilvaronUpdateFw::State::Failed) {
        window->progressWidget->hide();
        window->setStatusText(UiText::recognise(event.desc, "TilvaronComm",
                                                {QT_TRANSLATE_NOOP("TilvaronComm", "Firmware update failed (error %1)."),
                                                 QT_TRANSLATE_NOOP("TilvaronComm", "Firmware update failed (error %1): %2")}));
        return;
    }
    if (event.state == TilvaronUpdateFw::State::Succeeded) {
        // The device that was written may have gone, the one on the serial port stayed.
        window->progressWidget->hide();
        window->setStatusText(connection);
        return;
    }
    window->progressWidget->show();
    window->setStatusText(UiText("TilvaronComm", QT_TRANSLATE_NOOP("TilvaronComm", "Tilvaron in DFU mode connected to USB, updating FW...")));
    window->setProgressText(UiText::recognise(event.desc, "UsbDfu",
                                              {QT_TRANSLATE_NOOP("UsbDfu", "Erasing memory"),
                                               QT_TRANSLATE_NOOP("UsbDfu", "Writing FW")}));
    window->progressBar->setMaximum(int(event.max));
    window->progressBar->setValue(int(event.curr));
}

void MessageHandler::visit(const TilvaronTaskException &event)
{
    if (isConfigurationWrite(event.taskTypeIndex))
        showError(QStringLiteral("Exception"), QString::fromUtf8(event.e.what()));
}

void MessageHandler::visit(const TilvaronTaskStatus &event)
{
    if (event.taskTypeIndex == std::type_index(typeid(DccTaskNewKyrWriteTxtId)) && !event.isRunning) {
        window->updateButtonStates();
        return;
    }
    if (!isConfigurationWrite(event.taskTypeIndex))
        return;
    window->busy = event.isRunning;
    window->updateButtonStates();
    if (!event.isRunning) {
        window->progressWidget->hide();
        window->configBeingWritten.reset();
    }
}

void MessageHandler::visit(const TilvaronConnection &event)
{
    connection = UiText::recognise(event.statusText, "TilvaronComm", {connectionTextSource(event.state)});
    window->setStatusText(connection);
    window->progressWidget->hide();
    if (event.state < 0)
        window->closeUpdateQuestion();
    window->statusLabel->show();
    window->connected = event.state > 0;
    window->updateButtonStates();
    if (event.state == 2) {
        window->dccTimer->start();
        window->detectionTimer->start();
        window->deviceInfoText = event.firmwareText;
    } else {
        window->dccTimer->stop();
        window->detectionTimer->stop();
    }
}
