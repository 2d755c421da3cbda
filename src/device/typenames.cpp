/*
 * Builds the display-name tables for decoder and board type codes 0 to 20, which are filled once
 * while the program starts.
 */
#include "typenames.h"

#include <QCoreApplication>

namespace {

// Filled during static initialisation, before any translator exists: the marked entries keep
// their English source texts.
std::array<QString, 21> makeDecoderTypeNames()
{
    std::array<QString, 21> names;
    // Each decoder code without its own name shows as its number, so code 5 appears as "5".
    for (int code = 0; code < int(names.size()); ++code)
        names[code] = QString::number(code);
    names[1] = QStringLiteral("KYR LD-1 (1)");
    names[2] = QStringLiteral("KYR LD-2 (2)");
    names[3] = QStringLiteral("KYR FD-1 (3)");
    names[8] = QStringLiteral("KYR CD-1 (8)");
    names[9] = QStringLiteral("KYR CD-2 (9)");
    // The name's line break is part of the text that is looked up for translation.
    names[16] = QCoreApplication::translate("TilvaronComm", "Passenger coach with interior\nlight (16)");
    names[17] = QCoreApplication::translate("TilvaronComm", "Passenger coach with interior\nand bi-directional red tail lights (17)");
    names[18] = QCoreApplication::translate("TilvaronComm", "Passenger coach with interior\nand single ended red tail lights (18)");
    names[20] = QCoreApplication::translate("TilvaronComm", "Control car with interior and\nsingle ended head and tail lights (20)");
    return names;
}

std::array<QString, 21> makePcbTypeNames()
{
    // Board codes 6 to 20 stay empty strings, unlike unnamed decoder codes, which show their
    // number.
    std::array<QString, 21> names;
    names[0] = QStringLiteral("0");
    names[1] = QStringLiteral("PCB KYR-A1 (1)");
    names[2] = QStringLiteral("PCB KYR-A2 (2)");
    names[3] = QStringLiteral("PCB KYR-B1 (3)");
    names[4] = QStringLiteral("PCB KYR-B2 (4)");
    names[5] = QStringLiteral("PCB KYR-C1 (5)");
    return names;
}

} // namespace

const std::array<QString, 21> decoderTypeNames = makeDecoderTypeNames();
const std::array<QString, 21> pcbTypeNames = makePcbTypeNames();
