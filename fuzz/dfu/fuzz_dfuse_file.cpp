// DfuSe containers: prefix, targets and elements. The device has no layout and answers nothing,
// so a target that names its alternate setting ends at its first element, as a fatal error.
#include "dfureport.h"
#include "dfuse.h"
#include "fakeusb.h"
#include "fuzzsupport.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzQuietEngine();
    if (size > 1 << 20)
        return 0;
    auto *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    static libusb_device_handle *handle = nullptr;
    if (!handle) {
        fakeusb::Device device;
        fakeusb::plug(device);
        libusb_device **list = nullptr;
        libusb_get_device_list(nullptr, &list);
        libusb_open(list[0], &handle);
        libusb_free_device_list(list, 0);
    }
    static DfuInterface dif;
    dif = DfuInterface{};
    dif.devHandle = handle;
    static DfuFile file;
    file = DfuFile{};
    file.firmware = copy;
    file.size.total = int(size);
    try {
        dfuseDownloadDfuseFile(&dif, 2048, &file);
    } catch (const DfuFatalError &) {
    }
    free(copy);
    return 0;
}
