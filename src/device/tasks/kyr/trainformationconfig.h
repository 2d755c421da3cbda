#pragma once

#include <QtGlobal>

#include <array>

// The formation configuration that the form builds and the configuration write puts into every coach.
struct TrainFormationConfig {
    // Order of the coach lights in lightFunction.
    enum Light : int { RedTailLamp = 0, InteriorLight, FrontLight, Headlight, CabinLight, LightCount };

    int address = 0;      // 1..127 (kinds 1, 3), 128..10239 (kind 2), 100..10239 (kind 4)
    int addressKind = 0;  // DccAddress kinds 1 to 4
    int coachCount = 0;   // coaches hold consist IDs 1 to coachCount
    int locoPosition = 0; // 0: locomotive on the left; anything else: on the right
    bool reverse = false;
    std::array<int, LightCount> lightFunction{-1, -1, -1, -1, -1}; // F0..F12, -1 disabled
    quint32 analogMask = 0; // bit f: Ff stays on in analog operation
    int magnetAction = 0;   // 0..3, written to CV49 as it is

    bool operator==(const TrainFormationConfig &) const = default;
};
