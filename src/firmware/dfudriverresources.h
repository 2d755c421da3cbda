#pragma once

// Registers the resource tree of the embedded DFU driver package (":/drivers/DFU_driver").
// Registering it again changes nothing.
void initDfuDriverResources();
