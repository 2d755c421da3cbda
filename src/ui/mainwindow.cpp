/*
 * Builds the main window's form and fills each control from the session settings group, then sets
 * up the CV table, places the first car and creates the DCC and detection timers without starting
 * them. Device-link signals reach the window's slots, some through queued connections so that they
 * run from the event loop. The destructor stops the timers and cuts and drains every link
 * connection before the link shuts down and the form is deleted. startDeviceDetection is a
 * separate step after construction.
 */
#include "mainwindow.h"

#include "cvtable.h"
#include "elidedlabel.h"
#include "overlaywidget.h"
#include "sessionkeys.h"
#include "ui_mainwindow.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

namespace {

// Must equal the size of functionMask's bitset in the header (13), as parseDccFunctions' result is
// assigned to it.
constexpr int kFunctionCount = 13; // F0 to F12
constexpr int kFunctionButtonPointSize = 10;
constexpr int kCollapsedViewHeight = 100; // pixels of the formation view at start
constexpr auto kDccInterval = std::chrono::milliseconds(500);
constexpr auto kDetectionInterval = std::chrono::milliseconds(200);
// Combos list Disabled, then F0 to F12, so a combo index is the function number plus one.
constexpr int kLastFunction = 12;
constexpr int kLastMagnetAction = 3;

// Styles mark a checked tool button by a slightly darker face only; the function and direction
// keys show their state plainly.
const QString kCheckedKeyStyle = QStringLiteral(
    "QToolButton:checked { background-color: palette(highlight); color: palette(highlighted-text);"
    " border: 1px solid palette(shadow); border-radius: 3px; }");

// "DCC functions": binary digits, the last one F0. Only the first thirteen characters count;
// a value with anything but '0' and '1' is not one this window wrote and reads as all off.
std::bitset<kFunctionCount> parseDccFunctions(const QString &stored)
{
    // A shorter text fills only the lowest bits: "101" sets F0 and F2.
    const QString digits = stored.left(kFunctionCount);
    std::bitset<kFunctionCount> mask;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const QChar c = digits.at(digits.size() - 1 - i);
        // One bad character discards every digit, including those already read.
        if (c != u'0' && c != u'1')
            return {};
        mask[size_t(i)] = c == u'1';
    }
    return mask;
}

// A stored number from first to last; anything else, or no number, gives the fallback, so that
// no control is left without a choice.
int storedInRange(const QVariant &stored, int first, int last, int fallback)
{
    // A missing key gives an invalid QVariant, and non-numeric text also fails toInt, so both give
    // the fallback; stored 7 with range 0 to 3 does too.
    bool ok = false;
    const int value = stored.toInt(&ok);
    return ok && value >= first && value <= last ? value : fallback;
}

// A stored function number (-1 disabled, 0 to 12) as combo-box index.
int functionIndex(const QVariant &stored, int defaultFunction)
{
    // Stored 5 gives index 6 ("F5"); missing or 20 gives defaultFunction + 1, so a default of -1
    // selects "Disabled" at index 0.
    return storedInRange(stored, -1, kLastFunction, defaultFunction) + 1;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : MainWindowCommon(parent), ui(new Ui::MainWindow()), comm(this), messageHandler(this)
{
    // Every read below is inside the session group, until endGroup further down.
    QSettings settings;
    settings.beginGroup(session::kGroup);

    // The form's widgets exist only after setupUi, so each ui-> use follows it.
    ui->setupUi(this);
    setupCommonUi();

    connect(&comm, &DeviceComm::signalEvent, this, &MainWindow::onTilvaronEvent);
    // The offer is made from inside the frame decoder; asking there would stop the port's reading
    // (readyRead does not re-enter) for as long as the question stays open, and every task would
    // time out meanwhile. Ask once the decoder has returned.
    connect(&comm, &DeviceComm::obsoleteFw, this, &MainWindow::onObsoleteFw, Qt::QueuedConnection);
    // Queued as well: the handler runs from the event loop, not inside the emitting call.
    connect(&comm, &DeviceComm::unaskedBootloader, this, &MainWindow::onUnaskedBootloader, Qt::QueuedConnection);
    connect(&comm, &DeviceComm::bootloaderRemoved, this, &MainWindow::onBootloaderRemoved);

    // Made after the form so that it lies above the form's widgets.
    overlay = new OverlayWidget(this);

    setStatusText(messageHandler.connectionStatus());
    ui->graphicsView->setScene(&scene);

    // Index i of these two lists also indexes session::kLightFunction, kLightFunctionDefault and
    // kLightOnInAnalog below, so the three orders must agree.
    lightFunctionCombos = {ui->comboBoxRedTailLamp, ui->comboBoxInteriorLight, ui->comboBoxFrontLight,
                           ui->comboBoxHeadlight, ui->comboBoxCabinLight};
    analogCheckBoxes = {ui->checkBoxAnalogRedTailLamp, ui->checkBoxAnalogInteriorLight,
                        ui->checkBoxAnalogFrontLight, ui->checkBoxAnalogHeadlight,
                        ui->checkBoxAnalogCabinLight};

    // Every control is restored before its change signal is connected, so restoring triggers
    // no handler.
    ui->toolButtonTestDirectionRight->setStyleSheet(kCheckedKeyStyle);
    ui->toolButtonTestDirectionLeft->setStyleSheet(kCheckedKeyStyle);
    ui->toolButtonTestDirectionRight->setChecked(settings.value(session::kDirectionForward, false).toBool());
    // Each key's handler receives the opposite key, so one method serves both directions.
    connect(ui->toolButtonTestDirectionRight, &QToolButton::clicked, this,
            [this](bool checked) { onTestDirectionClicked(ui->toolButtonTestDirectionLeft, checked); });
    ui->toolButtonTestDirectionLeft->setChecked(settings.value(session::kDirectionReverse, false).toBool());
    connect(ui->toolButtonTestDirectionLeft, &QToolButton::clicked, this,
            [this](bool checked) { onTestDirectionClicked(ui->toolButtonTestDirectionRight, checked); });

    // Must come before buildFunctionButtons, which checks each button from functionMask.
    functionMask = parseDccFunctions(settings.value(session::kDccFunctions).toString());
    buildFunctionButtons();

    connect(ui->pushButtonWriteConfig, &QPushButton::clicked, this, &MainWindow::onWriteConfigClicked);
    connect(ui->pushButtonScan, &QPushButton::clicked, this, &MainWindow::onAssignIdsClicked);

    // Also connects the position group, and may call its handler itself.
    restoreLocoPosition(settings.value(session::kLocoPosition, 0));

    ui->checkBoxReverse->setChecked(settings.value(session::kReverseDirection, false).toBool());
    connect(ui->checkBoxReverse, &QCheckBox::toggled, this, &MainWindow::onReverseToggled);

    restoreFormationAddressing(settings.value(session::kFormationAddressing, 0));
    // Defaults 1 and 128 for primary short and long, 1 and 100 for consist; a QSpinBox clamps a
    // stored value outside its range.
    ui->spinBoxAddrPrimaryShort->setValue(settings.value(session::kPrimaryShortAddress, 1).toInt());
    ui->spinBoxAddrPrimaryLong->setValue(settings.value(session::kPrimaryLongAddress, 128).toInt());
    ui->spinBoxAddrConsistShort->setValue(settings.value(session::kConsistShortAddress, 1).toInt());
    ui->spinBoxAddrConsistLong->setValue(settings.value(session::kConsistLongAddress, 100).toInt());
    for (QSpinBox *box : {ui->spinBoxAddrPrimaryShort, ui->spinBoxAddrPrimaryLong,
                          ui->spinBoxAddrConsistShort, ui->spinBoxAddrConsistLong})
        connect(box, &QSpinBox::valueChanged, this, &MainWindow::onFormationConfigChanged);

    restoreLocoAddressing(settings.value(session::kLocoAddressing, 0));
    ui->spinBoxAddrPrimaryShortLoco->setValue(settings.value(session::kLocoPrimaryShortAddress, 1).toInt());
    ui->spinBoxAddrPrimaryLongLoco->setValue(settings.value(session::kLocoPrimaryLongAddress, 128).toInt());
    for (QSpinBox *box : {ui->spinBoxAddrPrimaryShortLoco, ui->spinBoxAddrPrimaryLongLoco})
        connect(box, &QSpinBox::valueChanged, this, &MainWindow::onFormationConfigChanged);

    // Hidden, yet their values are still restored and connected below.
    ui->labelFrontLightLoco->hide();
    ui->comboBoxFrontLightLoco->hide();
    ui->labelRedTailLampLoco->hide();
    ui->comboBoxRedTailLampLoco->hide();

    // The combos need their items before the stored indexes are set, or the restored index would
    // name no item.
    fillFunctionCombos();
    for (int i = 0; i < lightFunctionCombos.size(); ++i) {
        lightFunctionCombos[i]->setCurrentIndex(
            functionIndex(settings.value(session::kLightFunction[i]), session::kLightFunctionDefault[i]));
        analogCheckBoxes[i]->setChecked(settings.value(session::kLightOnInAnalog[i], true).toBool());
    }
    // Run once by hand: the restored values reached no handler, and these controls are connected
    // only further down.
    onFormationFunctionConfigChanged();

    // A stored magnet action outside 0 to 3 falls back to index 1.
    ui->comboBoxMagnetAction->setCurrentIndex(storedInRange(settings.value(session::kMagnetAction, 1), 0, kLastMagnetAction, 1));
    // A default of -1 makes the loco lights start Disabled, index 0.
    ui->comboBoxFrontLightLoco->setCurrentIndex(functionIndex(settings.value(session::kLocoFrontLightFunction), -1));
    ui->comboBoxRedTailLampLoco->setCurrentIndex(functionIndex(settings.value(session::kLocoRedTailLampFunction), -1));

    for (int i = 0; i < lightFunctionCombos.size(); ++i) {
        connect(lightFunctionCombos[i], &QComboBox::currentIndexChanged, this, &MainWindow::onFormationFunctionConfigChanged);
        connect(analogCheckBoxes[i], &QCheckBox::clicked, this, &MainWindow::onFormationFunctionConfigChanged);
    }
    for (QComboBox *box : {ui->comboBoxMagnetAction, ui->comboBoxFrontLightLoco, ui->comboBoxRedTailLampLoco})
        connect(box, &QComboBox::currentIndexChanged, this, &MainWindow::onFormationConfigChanged);

    ui->checkBoxDec->setChecked(settings.value(session::kCvTableDec, true).toBool());
    ui->checkBoxHex->setChecked(settings.value(session::kCvTableHex, true).toBool());
    ui->checkBoxBin->setChecked(settings.value(session::kCvTableBin, true).toBool());
    for (QCheckBox *box : {ui->checkBoxDec, ui->checkBoxHex, ui->checkBoxBin})
        connect(box, &QCheckBox::clicked, this, &MainWindow::onCvTableFormatsChanged);

    settings.endGroup();

    for (QCheckBox *box : analogCheckBoxes)
        ui->gridLayout_2->setAlignment(box, Qt::AlignCenter);

    setUpCvTable();

    // The formation view starts with one car, added to scene.
    formation.addCar(0, 0, &scene);

    // The formation view gets 100 pixels and the rest of the hint goes to the other pane: a hint
    // of 600 gives {100, 500}.
    const int splitterHeight = ui->splitter->sizeHint().height();
    ui->splitter->setSizes({kCollapsedViewHeight, splitterHeight - kCollapsedViewHeight});

    // Neither timer is started here, so no tick runs until other code starts them.
    dccTimer = new QTimer(this);
    dccTimer->setInterval(kDccInterval);
    connect(dccTimer, &QTimer::timeout, this, &MainWindow::onDccTimerTick);
    detectionTimer = new QTimer(this);
    detectionTimer->setInterval(kDetectionInterval);
    connect(detectionTimer, &QTimer::timeout, this, &MainWindow::onDetectionTimerTick);
}

MainWindow::~MainWindow()
{
    // The device link outlives the form: no more requests, and no results for widgets that go.
    dccTimer->stop();
    detectionTimer->stop();
    disconnect(&comm, nullptr, this, nullptr);
    // The task worker is a separate sender, so its connections are cut as well.
    disconnect(&comm.taskWorker, nullptr, this, nullptr);
    // The shutdown serves the link from the event loop: events already on their way to the
    // window must not reach it now.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    comm.shutDown();
    // The form goes last, once nothing from the link can reach its widgets.
    delete ui;
}

void MainWindow::startDeviceDetection()
{
    // winId() gives the window a native handle if it has none yet.
    comm.startDetection(winId());
}

void MainWindow::buildFunctionButtons()
{
    // Buttons take the direction key's font, shrunk to 10 points.
    QFont font = ui->toolButtonTestDirectionLeft->font();
    font.setPointSize(kFunctionButtonPointSize);
    // Added to verticalLayout_7 in order, F0 first.
    for (int n = 0; n < kFunctionCount; ++n) {
        auto *button = new QToolButton(this);
        button->setCheckable(true);
        button->setChecked(functionMask[size_t(n)]);
        button->setText(QStringLiteral("F%1").arg(n));
        button->setFont(font);
        button->setStyleSheet(kCheckedKeyStyle);
        ui->verticalLayout_7->addWidget(button);
        ui->verticalLayout_7->setAlignment(button, Qt::AlignHCenter);
        // n is captured by value, so each button reports its own number; setChecked above emits no
        // clicked, so building the buttons sends nothing.
        connect(button, &QToolButton::clicked, this, [this, n](bool checked) { onFunctionClicked(uint(n), checked); });
    }
}

void MainWindow::restoreLocoPosition(const QVariant &stored)
{
    // Owned by the window; it makes the two radios exclusive, with id 0 left and 1 right.
    auto *group = new QButtonGroup(this);
    group->addButton(ui->radioButtonLocoLeft, 0);
    group->addButton(ui->radioButtonLocoRight, 1);
    // Only a stored 0 or an unreadable value, which toInt reads as 0, gives left; any other number
    // gives right.
    const int pos = stored.toInt() == 0 ? 0 : 1;
    group->button(pos)->setChecked(true);
    connect(group, &QButtonGroup::idClicked, this, &MainWindow::onLocoPosChanged);
    // setChecked emits no idClicked, so for right the handler is called by hand; for left it is
    // not called.
    if (pos == 1)
        onLocoPosChanged(1);
}

void MainWindow::restoreFormationAddressing(const QVariant &stored)
{
    auto *group = new QButtonGroup(this);
    // The id is the index here: 0 primary short, 1 primary long, 2 consist short, 3 consist long;
    // formationAddressing keeps that id.
    const QList<QPair<QRadioButton *, QSpinBox *>> ways = {
        {ui->radioButtonAddrPrimaryShort, ui->spinBoxAddrPrimaryShort},
        {ui->radioButtonAddrPrimaryLong, ui->spinBoxAddrPrimaryLong},
        {ui->radioButtonAddrConsistShort, ui->spinBoxAddrConsistShort},
        {ui->radioButtonAddrConsistLong, ui->spinBoxAddrConsistLong}};
    for (int id = 0; id < ways.size(); ++id) {
        group->addButton(ways[id].first, id);
        // Each radio enables its own spin box when checked and disables it when unchecked.
        connect(ways[id].first, &QRadioButton::toggled, ways[id].second, &QSpinBox::setEnabled);
    }
    // A stored way that names no radio falls back to the default: the form always has one way.
    formationAddressing = storedInRange(stored, 0, int(ways.size()) - 1, 0);
    // The toggled connections above already exist, so the chosen way's spin box is enabled by this
    // call.
    group->button(formationAddressing)->setChecked(true);
    connect(group, &QButtonGroup::idClicked, this, &MainWindow::onFormationAddressingChanged);
}

void MainWindow::restoreLocoAddressing(const QVariant &stored)
{
    auto *group = new QButtonGroup(this);
    group->addButton(ui->radioButtonAddrPrimaryShortLoco, 0);
    group->addButton(ui->radioButtonAddrPrimaryLongLoco, 1);
    connect(ui->radioButtonAddrPrimaryShortLoco, &QRadioButton::toggled, ui->spinBoxAddrPrimaryShortLoco, &QSpinBox::setEnabled);
    connect(ui->radioButtonAddrPrimaryLongLoco, &QRadioButton::toggled, ui->spinBoxAddrPrimaryLongLoco, &QSpinBox::setEnabled);
    // Id 0 is short, 1 long; any other stored value reads as short.
    locoAddressing = storedInRange(stored, 0, 1, 0);
    group->button(locoAddressing)->setChecked(true);
    connect(group, &QButtonGroup::idClicked, this, &MainWindow::onLocoAddressingClicked);
}

void MainWindow::fillFunctionCombos()
{
    // Also holds the hidden loco combos; its order differs from lightFunctionCombos, but every box
    // gets the same items.
    const QList<QComboBox *> boxes = {ui->comboBoxRedTailLamp, ui->comboBoxInteriorLight, ui->comboBoxHeadlight,
                                      ui->comboBoxCabinLight, ui->comboBoxFrontLight, ui->comboBoxFrontLightLoco,
                                      ui->comboBoxRedTailLampLoco};
    // Index 0 is Disabled, index 1 F0 through index 13 F12, as functionIndex expects.
    for (int v = -1; v <= kLastFunction; ++v) {
        const QString text = v < 0 ? tr("Disabled") : QStringLiteral("F%1").arg(v);
        for (QComboBox *box : boxes)
            box->addItem(text);
    }
}

void MainWindow::setUpCvTable()
{
    QTreeWidget *table = ui->treeWidget;
    // Starts with the CV-name column only.
    table->setColumnCount(1);
    table->headerItem()->setText(0, QStringLiteral("CV#"));
    table->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Row r is named CV(r+1): CV1 to CV64.
    for (int row = 0; row < cvtable::kRows; ++row)
        new QTreeWidgetItem(table, {QStringLiteral("CV%1").arg(row + 1)});

    // The table admits editors in column 1 only, and its rows are not editable.
    connect(table, &QTreeWidget::itemDoubleClicked, this, [table](QTreeWidgetItem *item, int column) {
        // Column 1 is the first coach's decimal column, cvtable::decColumn(1).
        if (column == 1)
            table->editItem(item, column);
    });
}
