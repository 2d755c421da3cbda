#pragma once

#include "tilvaroncomm.h"

#include <QByteArray>
#include <QCoreApplication>

// One link for the whole fuzzing run, never destroyed: a '^' wait of any length may have been
// queued on its worker, and nothing must wait for that at exit.
class FuzzComm : public TilvaronComm
{
public:
    static FuzzComm &instance()
    {
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        static auto *app = new QCoreApplication(argc, argv);
        Q_UNUSED(app);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        static auto *comm = new FuzzComm;
        return *comm;
    }

    // The bytes of one receive notification.
    void receive(const QByteArray &bytes)
    {
        rxBuffer = bytes;
        consumeFrames();
    }

private:
    FuzzComm() : TilvaronComm(nullptr) {}
};
