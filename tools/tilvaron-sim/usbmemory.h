#pragma once

#include <libusb.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

// The memory of libusb's lists and descriptors as a stand-in for libusb hands it out and takes
// it back: a device list is one null-terminated block; each level of a configuration descriptor
// (the descriptor, its interfaces, their alternate settings) is a block of its own, and every
// `extra` is a copy of its own or null. The simulator's USB and the tests' scripted libusb both
// answer the host this way, so that one of them freeing what the other built would still be right.
namespace usbmemory {

// An `extra` field's own copy of size bytes; null for none.
inline unsigned char *copyExtra(const void *bytes, std::size_t size)
{
    if (size == 0)
        return nullptr;
    auto *copy = static_cast<unsigned char *>(std::malloc(size));
    std::memcpy(copy, bytes, size);
    return copy;
}

// libusb_free_config_descriptor: every block the descriptor owns, then the descriptor.
inline void freeConfigDescriptor(libusb_config_descriptor *config)
{
    if (!config)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &uif = config->interface[i];
        for (int a = 0; a < uif.num_altsetting; ++a)
            std::free(const_cast<unsigned char *>(uif.altsetting[a].extra));
        std::free(const_cast<libusb_interface_descriptor *>(uif.altsetting));
    }
    std::free(const_cast<libusb_interface *>(config->interface));
    std::free(const_cast<unsigned char *>(config->extra));
    std::free(config);
}

// libusb_free_device_list: with unrefDevices, drops one reference of each listed device
// through unref, then frees the list.
template<typename Unref>
void freeDeviceList(libusb_device **list, int unrefDevices, Unref unref)
{
    if (!list)
        return;
    if (unrefDevices) {
        for (libusb_device **p = list; *p; ++p)
            unref(*p);
    }
    std::free(list);
}

} // namespace usbmemory
