/*
 * Builds the expected traffic and progress for downloading a firmware image through the scripted
 * DFU bootloader. Both downloadScript and expectedReports walk the image in kTransferSize steps:
 * pages are erased from the start upwards, then chunks are written from the last offset down to
 * zero. For a 5000-byte image that gives erases at 0, 2048 and 4096, then writes of 904 bytes at
 * 4096, 2048 bytes at 2048 and 2048 bytes at 0.
 */
#include "downloadscript.h"

#include "dfu.h"
#include "dfutestsupport.h"

#include <QResource>
#include <QStringList>

namespace fwtest {

namespace {

constexpr uint32_t kFlash = 0x08000000;
constexpr uint8_t kSetAddress = 0x21;
constexpr uint8_t kErasePage = 0x41;

} // namespace

char *toString(const QList<Report> &list)
{
    QString text;
    for (const Report &r : list)
        text += QStringLiteral("(%1, %2, %3) ").arg(r.desc).arg(r.curr).arg(r.max);
    // QTest deletes the string it gets from toString, so it must be a fresh heap copy.
    return qstrdup(qPrintable(text));
}

std::vector<uint8_t> embeddedImage()
{
    const QByteArray bytes = QResource(QStringLiteral(":/binaries/Tilvaron.bin")).uncompressedData();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void plugBootloader()
{
    fakeusb::plug(dfutest::bootloader(kTransferSize, {kFlashLayout}));
}

std::vector<fakeusb::Exchange> downloadScript(const std::vector<uint8_t> &image)
{
    std::vector<fakeusb::Exchange> script{dfutest::getStatus(stateDfuIdle)};
    for (size_t p = 0; p < image.size(); p += kTransferSize)
        dfutest::append(script, dfutest::special(kErasePage, kFlash + uint32_t(p)));
    // The counter is signed so the loop ends after the chunk at offset 0; an unsigned one would
    // never drop below zero.
    for (long p = long((image.size() - 1) / kTransferSize) * kTransferSize; p >= 0; p -= kTransferSize) {
        const size_t length = std::min<size_t>(kTransferSize, image.size() - size_t(p));
        dfutest::append(script, dfutest::special(kSetAddress, kFlash + uint32_t(p)));
        dfutest::append(script, dfutest::chunk(std::vector<uint8_t>(image.begin() + p, image.begin() + p + long(length))));
    }
    script.push_back(dfutest::abortRequest());
    script.push_back(dfutest::getStatus(stateDfuIdle));
    dfutest::append(script, dfutest::special(kSetAddress, kFlash));
    script.push_back(dfutest::dnload(2, {}));
    script.push_back(dfutest::getStatus(stateDfuManifest));
    return script;
}

QList<Report> expectedReports(qulonglong size)
{
    const QString erasing = QStringLiteral("Erasing memory");
    const QString writing = QStringLiteral("Writing FW");
    QList<Report> list{{erasing, 0, 1}};
    for (qulonglong p = 0; p < size; p += kTransferSize)
        list.append({erasing, p, size});
    list.append({erasing, size, size});
    list.append({writing, 0, 1});
    // Progress counts bytes written so far: for 5000 bytes it reports 904, 2952 and 5000, then
    // 5000 once more.
    for (qlonglong p = qlonglong((size - 1) / kTransferSize) * kTransferSize; p >= 0; p -= kTransferSize)
        list.append({writing, size - qulonglong(p), size});
    list.append({writing, size, size});
    return list;
}

QStringList qt(const std::vector<std::string> &lines)
{
    QStringList list;
    for (const std::string &line : lines)
        list.append(QString::fromStdString(line));
    return list;
}

} // namespace fwtest
