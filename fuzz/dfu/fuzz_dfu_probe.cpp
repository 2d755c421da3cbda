// What a bootloader tells about itself and its state: device, configuration, interface and DFU
// functional descriptors, string descriptors (language IDs, interface and serial strings, the
// memory layout) and the status replies, all taken from the input and served through the
// scripted libusb stand-in in buffers of their exact sizes. The probe and the status parsing run
// over them, then the memory layout of every interface found.
#include "dfu.h"
#include "dfuprobe.h"
#include "dfureport.h"
#include "dfuselayout.h"
#include "fakeusb.h"
#include "fuzzsupport.h"

#include <cstdlib>
#include <cstring>

namespace {

// Hands out the input piece by piece; past its end, zeros and empty pieces.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t word() { return uint16_t(byte() | (byte() << 8)); }
    // A piece whose length (0 to 255) comes first.
    fakeusb::Bytes piece()
    {
        const size_t length = byte();
        fakeusb::Bytes bytes;
        while (bytes.size() < length && m_pos < m_size)
            bytes.push_back(m_data[m_pos++]);
        return bytes;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

fakeusb::Reply reply(Input &in)
{
    fakeusb::Reply r;
    if (in.byte() & 0x80)
        r.error = LIBUSB_ERROR_PIPE;
    else
        r.bytes = in.piece();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzQuietEngine();
    fakeusb::reset();
    Input in(data, size);

    fakeusb::Device device;
    device.bcdDevice = in.word();
    device.bMaxPacketSize0 = in.byte();
    device.iSerialNumber = in.byte();
    const int configs = in.byte() % 3;
    for (int c = 0; c < configs; ++c) {
        fakeusb::Config config;
        config.bConfigurationValue = in.byte();
        config.extra = in.piece();
        const int interfaces = in.byte() % 3;
        for (int i = 0; i < interfaces; ++i) {
            std::vector<fakeusb::AltSetting> alts(in.byte() % 3 + 1);
            for (size_t a = 0; a < alts.size(); ++a) {
                fakeusb::AltSetting &alt = alts[a];
                alt.bInterfaceNumber = in.byte();
                alt.bAlternateSetting = in.byte();
                const uint8_t kind = in.byte();
                alt.bInterfaceClass = kind & 1 ? 0xFE : in.byte();
                alt.bInterfaceSubClass = kind & 2 ? 0x01 : in.byte();
                alt.bInterfaceProtocol = in.byte();
                alt.iInterface = in.byte();
                alt.extra = in.piece();
            }
            config.interfaces.push_back(alts);
        }
        device.configs.push_back(config);
    }
    device.descriptors[{0x2100, 0}] = reply(in);
    device.descriptors[{0x0300, 0}] = reply(in);
    const uint16_t langId = in.word();
    for (int n = in.byte() % 6; n > 0; --n) {
        const uint8_t index = in.byte();
        device.descriptors[{uint16_t(0x0300 | index), langId}] = reply(in);
    }
    fakeusb::plug(device);

    libusb_context *ctx = nullptr;
    libusb_init(&ctx);
    try {
        dfuProbeDevices(ctx);
        if (dfuRoot && libusb_open(dfuRoot->dev, &dfuRoot->devHandle) == 0) {
            std::vector<fakeusb::Exchange> script;
            for (int n = in.byte() % 8; n > 0; --n) {
                fakeusb::Exchange x;
                x.bmRequestType = 0xA1;
                x.bRequest = 3;
                x.wIndex = dfuRoot->interface;
                x.wLength = 6;
                x.data = in.piece();
                x.result = x.data.empty() ? LIBUSB_ERROR_PIPE : int(x.data.size() > 6 ? 6 : x.data.size());
                script.push_back(x);
            }
            fakeusb::setScript(script);
            for (size_t n = 0; n < script.size(); ++n) {
                DfuStatus status;
                dfuGetStatus(dfuRoot, &status);
                (void)dfuStateLabel(status.bState);
                (void)dfuStatusText(status.bStatus);
            }
        }
        for (DfuInterface *dif = dfuRoot; dif; dif = dif->next) {
            if (!dif->altName || !dif->serialName)
                abort();
            DfuseSegment *layout = dfuseParseMemoryLayout(dif->altName);
            for (const DfuseSegment *s = layout; s; s = s->next) {
                if (s->pageSize == 0 || s->end < s->start)
                    abort();
            }
            dfuseFreeLayout(layout);
        }
    } catch (const DfuFatalError &) {
    }
    for (DfuInterface *dif = dfuRoot; dif; dif = dif->next) {
        if (dif->devHandle)
            libusb_close(dif->devHandle);
    }
    dfuFreeDevices();
    libusb_exit(ctx);
    return 0;
}
