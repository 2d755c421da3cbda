// Writes the placeholder for the raw firmware image the application carries for the Tilvaron
// device when the build is given no image of the maker's. It is no working firmware: the build
// marks it as a placeholder, and the application writes it only into the simulated device.
//
// The image is reproducible byte for byte: a Cortex-M vector table, the firmware version block
// at offset 192, a deterministic code area and erased-flash padding (0xFF) up to its fixed size.
// It starts with the initial stack pointer and ends in 0xFF bytes, so it never reads as a DFU
// file suffix or a vendor prefix.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kImageSize = 43528;
constexpr std::size_t kVersionBlockOffset = 192;
constexpr std::size_t kCodeEnd = 40960;

constexpr std::uint8_t kMajor = 1;
constexpr std::uint16_t kMinor = 0;
constexpr std::uint32_t kBuildTime = 1766647678; // 2025-12-25 07:27:58 UTC
constexpr char kText[] = "43e922c Release - Initial release";

void putU16(std::vector<std::uint8_t> &image, std::size_t at, std::uint16_t v)
{
    image[at] = std::uint8_t(v);
    image[at + 1] = std::uint8_t(v >> 8);
}

void putU32(std::vector<std::uint8_t> &image, std::size_t at, std::uint32_t v)
{
    putU16(image, at, std::uint16_t(v));
    putU16(image, at + 2, std::uint16_t(v >> 16));
}

std::vector<std::uint8_t> buildImage()
{
    std::vector<std::uint8_t> image(kImageSize, 0xFF);

    // Vector table: stack pointer, reset handler, then the default handler (Thumb addresses).
    putU32(image, 0, 0x20005000);
    putU32(image, 4, 0x08000101);
    for (std::size_t at = 8; at < kVersionBlockOffset; at += 4)
        putU32(image, at, 0x08000141);

    // Version block: reserved, major, minor, build time, reserved, text length, text with its NUL.
    const std::size_t textLength = sizeof(kText); // includes the NUL
    std::size_t at = kVersionBlockOffset;
    image[at] = 1;
    image[at + 1] = kMajor;
    putU16(image, at + 2, kMinor);
    putU32(image, at + 4, kBuildTime);
    putU16(image, at + 8, 0);
    putU16(image, at + 10, std::uint16_t(textLength));
    std::memcpy(image.data() + at + 12, kText, textLength);
    at += 12 + textLength;

    // Code area: a fixed xorshift sequence stands in for the program.
    std::uint32_t state = 0x4B595221;
    for (; at < kCodeEnd; ++at) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[at] = std::uint8_t(state >> 24);
    }
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 64;
    }
    const std::vector<std::uint8_t> image = buildImage();
    std::FILE *out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 73;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 74;
    }
    return 0;
}
