#pragma once
// The download of the embedded firmware image as the scripted bootloader must see it, and the
// progress the status bar must be told.

#include "fakeusb.h"

#include <QList>
#include <QString>

#include <vector>

namespace fwtest {

inline constexpr uint16_t kTransferSize = 2048;
// 128 KiB of flash in 2 KiB pages, as the programming device's bootloader describes it.
inline const std::u16string kFlashLayout = u"@Internal Flash  /0x08000000/64*002Kg";

struct Report {
    QString desc;
    qulonglong curr;
    qulonglong max;
    bool operator==(const Report &) const = default;
};
char *toString(const QList<Report> &list);

// The bytes of ":/binaries/Tilvaron.bin".
std::vector<uint8_t> embeddedImage();
// The bootloader, plugged into the scripted libusb.
void plugBootloader();
// Found idle: every page erased upwards, the chunks written from the last down to the first,
// then back to idle and the leave request.
std::vector<fakeusb::Exchange> downloadScript(const std::vector<uint8_t> &image);
// What UsbDfu reports for an image of `size` bytes.
QList<Report> expectedReports(qulonglong size);

QStringList qt(const std::vector<std::string> &lines);

} // namespace fwtest
