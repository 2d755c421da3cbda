/*
 * String keys for the window's saved session, used inside the group kGroup. The three light arrays
 * have five entries each in the same output order, so one index picks an output's function key,
 * its default and its analog key.
 */
#pragma once

// The settings group of the window and the form keys it holds, with their defaults.
namespace session {

// Changing any of these strings leaves previously stored values unreachable under the new name.
inline constexpr char kGroup[] = "Last session";

// Each constant is the full key string as stored, spaces included.
inline constexpr char kDirectionForward[] = "Direction forward";
inline constexpr char kDirectionReverse[] = "Direction reverse";
inline constexpr char kDccFunctions[] = "DCC functions";
inline constexpr char kLocoPosition[] = "Loco position";
inline constexpr char kReverseDirection[] = "Reverse direction";
inline constexpr char kFormationAddressing[] = "Formation addressing";
inline constexpr char kPrimaryShortAddress[] = "Primary short address";
inline constexpr char kPrimaryLongAddress[] = "Primary long address";
inline constexpr char kConsistShortAddress[] = "Consist short address";
inline constexpr char kConsistLongAddress[] = "Consist long address";
inline constexpr char kLocoAddressing[] = "Loco addressing";
inline constexpr char kLocoPrimaryShortAddress[] = "Loco primary short address";
inline constexpr char kLocoPrimaryLongAddress[] = "Loco primary long address";
inline constexpr char kMagnetAction[] = "Magnet action";
inline constexpr char kLocoFrontLightFunction[] = "Loco front light function";
inline constexpr char kLocoRedTailLampFunction[] = "Loco red tail lamp function";
inline constexpr char kCvTableDec[] = "CV table DEC";
inline constexpr char kCvTableHex[] = "CV table HEX";
inline constexpr char kCvTableBin[] = "CV table BIN";

// The coach light outputs, in the order of the window's light lists.
inline constexpr const char *kLightFunction[] = {
    "Red tail lamp function", "Interior light function", "Front light function",
    "Headlight function", "Cabin light function"};
// The defaults by index: red tail lamp 1, interior light 5, and -1 for the front light, headlight
// and cabin light.
inline constexpr int kLightFunctionDefault[] = {1, 5, -1, -1, -1};
inline constexpr const char *kLightOnInAnalog[] = {
    "Red tail lamp on in analog", "Interior light on in analog", "Front light on in analog",
    "Headlight on in analog", "Cabin light on in analog"};

} // namespace session
