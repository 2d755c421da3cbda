#pragma once

#include <QString>

// A DCC address with the way it is used. Kinds 2 and 4 take two packet bytes, all others one.
struct DccAddress {
    enum Kind : int {
        None = 0,          // with address 0: the broadcast address
        PrimaryShort = 1,  // CV1
        PrimaryLong = 2,   // CV17/CV18
        ConsistShort = 3,  // CV19
        ConsistLong = 4,   // CV19/CV20
    };

    int address = 0;
    int kind = None;

    bool isLong() const { return kind == PrimaryLong || kind == ConsistLong; }

    // The address's packet bytes as hexadecimal packet text ("c4 d2", "3").
    QString toHexText() const;

    friend bool operator==(const DccAddress &, const DccAddress &) = default;
};
