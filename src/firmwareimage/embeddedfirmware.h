#pragma once

// The Tilvaron firmware image the application carries (":/binaries/Tilvaron.bin"). The build
// embeds the maker's image when it is given one (CORVASEL_FIRMWARE_FILE), else a generated
// placeholder that is no working firmware.
namespace embeddedfirmware {

// True when this build carries the generated placeholder.
bool isPlaceholder();

// Whether the embedded image may be offered to a device and written into its bootloader: a
// placeholder only into a simulated device, which a wrong program cannot harm.
constexpr bool mayBeWritten(bool placeholder, bool realDevice)
{
    return !placeholder || !realDevice;
}

} // namespace embeddedfirmware
