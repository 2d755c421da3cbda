// Writes the DFU driver package the application carries: a zip archive with the bootloader's
// INF file, its catalog and the WDF and WinUSB co-installers for x86 and amd64.
//
// The catalog and the co-installers are outside parties' files that cannot ship with this
// repository: the archive holds clearly marked placeholder texts under their names, to be
// replaced by the real files for a release. The archive is reproducible byte for byte: entries
// are stored (not compressed), in a fixed order, with a fixed time stamp.
//
// Usage: make-driver-package <STM32Bootloader.inf> <output.zip>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// 2025-12-25 00:00:00 in MS-DOS form.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = ((2025 - 1980) << 9) | (12 << 5) | 25;

constexpr std::uint16_t kVersionStored = 10; // 1.0: stored files
constexpr std::uint16_t kVersionFolder = 20; // 2.0: folder entries
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;

struct Entry {
    std::string name; // folders end in '/'
    Bytes data;
};

std::uint32_t crc32(const Bytes &data)
{
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void put16(Bytes &out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put32(Bytes &out, std::uint32_t v)
{
    put16(out, std::uint16_t(v));
    put16(out, std::uint16_t(v >> 16));
}

void putText(Bytes &out, const std::string &text)
{
    out.insert(out.end(), text.begin(), text.end());
}

Bytes bytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

Bytes placeholder(const std::string &name, const std::string &what)
{
    return bytesOf("PLACEHOLDER - NOT THE REAL FILE\r\n"
                   "\r\n"
                   "This entry stands in for " + name + ", " + what + ".\r\n"
                   "Corvasel cannot ship it; the release package must carry the real file under\r\n"
                   "this name. This driver package does not install as it is.\r\n");
}

// The fields that the local header and the central directory share, from the version needed
// to the extra field's length.
void putEntryFields(Bytes &out, std::uint16_t version, std::uint32_t crc, std::uint32_t size, const std::string &name)
{
    put16(out, version);
    put16(out, 0); // flags
    put16(out, 0); // stored
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, size); // compressed
    put32(out, size);
    put16(out, std::uint16_t(name.size()));
    put16(out, 0); // extra field
}

// Stored entries, then the central directory and its end record (PKWARE APPNOTE 4.3).
Bytes zip(const std::vector<Entry> &entries)
{
    Bytes out;
    Bytes directory;
    for (const Entry &entry : entries) {
        const bool folder = entry.name.back() == '/';
        const std::uint16_t version = folder ? kVersionFolder : kVersionStored;
        const std::uint32_t crc = crc32(entry.data);
        const auto size = std::uint32_t(entry.data.size());
        const auto offset = std::uint32_t(out.size());

        put32(out, 0x04034B50);
        putEntryFields(out, version, crc, size, entry.name);
        putText(out, entry.name);
        out.insert(out.end(), entry.data.begin(), entry.data.end());

        put32(directory, 0x02014B50);
        put16(directory, version); // made by MS-DOS, so the attributes below are DOS attributes
        putEntryFields(directory, version, crc, size, entry.name);
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, folder ? kDosDirectoryAttribute : 0);
        put32(directory, offset);
        putText(directory, entry.name);
    }
    const auto directoryOffset = std::uint32_t(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, std::uint16_t(entries.size()));
    put16(out, std::uint16_t(entries.size()));
    put32(out, std::uint32_t(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0); // comment
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <STM32Bootloader.inf> <output.zip>\n", argv[0]);
        return 64;
    }
    std::ifstream infFile(argv[1], std::ios::binary);
    if (!infFile) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 66;
    }
    const Bytes inf{std::istreambuf_iterator<char>(infFile), std::istreambuf_iterator<char>()};

    const std::string wdf = "the Microsoft KMDF co-installer (WDF 1.9 redistributable)";
    const std::string winusb = "the Microsoft WinUSB co-installer (WinUSB redistributable)";
    const std::vector<Entry> entries{
        {"STM32Bootloader.inf", inf},
        {"stm32bootloader.cat",
         placeholder("stm32bootloader.cat", "the signed catalog of STM32Bootloader.inf")},
        {"amd64/", {}},
        {"amd64/WdfCoInstaller01009.dll", placeholder("amd64/WdfCoInstaller01009.dll", wdf + " for amd64")},
        {"amd64/winusbcoinstaller2.dll", placeholder("amd64/winusbcoinstaller2.dll", winusb + " for amd64")},
        {"x86/", {}},
        {"x86/WdfCoInstaller01009.dll", placeholder("x86/WdfCoInstaller01009.dll", wdf + " for x86")},
        {"x86/winusbcoinstaller2.dll", placeholder("x86/winusbcoinstaller2.dll", winusb + " for x86")},
    };

    const Bytes archive = zip(entries);
    std::FILE *out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 73;
    }
    const bool written = std::fwrite(archive.data(), 1, archive.size(), out) == archive.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[2]);
        std::remove(argv[2]);
        return 74;
    }
    return 0;
}
