#pragma once

#include "messagevisitorinterface.h"
#include "uitext.h"

class MainWindow;
namespace Ui {
class MainWindow;
}

// Turns each device event into changes of the main window: status bar and progress area, the
// busy and connected flags, the timers, the drawn formation and the CV table.
class MessageHandler : public MessageVisitorInterface
{
public:
    // Keeps the window and its form object; touches no widget before the first visit.
    explicit MessageHandler(MainWindow *window);

    void visit(const ErrorMessage &event) override;
    void visitReserved2() override {}
    void visit(const DccMsgIdProgress &event) override;
    void visitReserved4() override {}
    void visit(const DccCheckAck &event) override;
    void visit(const DccDecoderManufacturingInfo &event) override;
    void visitReserved7() override {}
    void visit(const KyrConsistIdPresent &event) override;
    void visit(const DccTxtId &event) override;
    void visitReserved10() override {}
    void visit(const TilvaronCv &event) override;
    void visit(const TilvaronTextMessage &event) override;
    void visitReserved13() override {}
    void visit(const TilvaronModuleCom &event) override;
    void visit(const TilvaronBtnPressed &event) override;
    void visit(const TilvaronUpdateFw &event) override;
    void visit(const TilvaronTaskException &event) override;
    void visit(const TilvaronTaskStatus &event) override;
    void visit(const TilvaronConnection &event) override;

    // The connection as the last connection event told it, for the status bar.
    const UiText &connectionStatus() const { return connection; }

private:
    void addCoach(int consistId, int endMark);
    void showError(const QString &title, const QString &text);

    MainWindow *window;
    Ui::MainWindow *ui; // the window's form object, set up after the handler is made
    UiText connection{"TilvaronComm", QT_TRANSLATE_NOOP("TilvaronComm", "Tilvaron not detected.")};
};
