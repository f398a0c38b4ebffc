/*
 * Finds a picture's claimed width and height from its leading bytes without decoding it.
 * ClaimedSize reads up to 26 bytes, tells the format by its signature and calls the matching
 * parser; BMP and PNG are answered from that block, while JPEG goes back to the open stream and
 * walks its segments. Sizes pass through SizeOf, so they come out non-negative and within an int,
 * ready for WithinLimits.
 */
#include "PictureHeader.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace PictureHeader {

namespace {

using Bytes = std::array<unsigned char, 26>;

std::uint32_t LittleEndian(const Bytes& b, std::size_t at, int size) {
    std::uint32_t value = 0;
    // Starts at the highest byte: 80 02 gives 0x0280, which is 640. Callers must keep at + size
    // within the 26 bytes.
    for (int k = size - 1; k >= 0; --k) {
        value = (value << 8) | b[at + static_cast<std::size_t>(k)];
    }
    return value;
}

std::uint32_t BigEndian(const unsigned char* b, int size) {
    std::uint32_t value = 0;
    for (int k = 0; k < size; ++k) {
        value = (value << 8) | b[k];
    }
    return value;
}

// Sides beyond what an int holds are clamped; they are refused anyway.
cv::Size SizeOf(long long width, long long height) {
    // Works in long long because the absolute value of -2147483648 does not fit a 32-bit int.
    const auto clamp = [](long long side) { return static_cast<int>(std::min<long long>(std::llabs(side), INT32_MAX)); };
    return {clamp(width), clamp(height)};
}

bool BmpSize(const Bytes& b, cv::Size& size) {
    const std::uint32_t infoSize = LittleEndian(b, 14, 4);
    if (infoSize == 12) {  // the old core header: 16-bit sides
        size = SizeOf(LittleEndian(b, 18, 2), LittleEndian(b, 20, 2));
    } else {
        // Signed: a negative height stores the rows top-down.
        size = SizeOf(static_cast<std::int32_t>(LittleEndian(b, 18, 4)),
                      static_cast<std::int32_t>(LittleEndian(b, 22, 4)));
    }
    return true;
}

bool PngSize(const Bytes& b, cv::Size& size) {
    if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') {
        return false;
    }
    size = SizeOf(BigEndian(&b[16], 4), BigEndian(&b[20], 4));
    return true;
}

// The frame header (a start-of-frame marker) follows any number of other
// segments (EXIF and the like, up to 64 KiB each); each is skipped by its length.
bool JpegSize(std::ifstream& file, cv::Size& size) {
    // Reading a file shorter than 26 bytes leaves the stream in a failed state, and without the
    // clear the seek would fail too. Offset 2 is just past the start marker.
    file.clear();
    file.seekg(2);
    for (;;) {
        int c = file.get();
        if (c != 0xFF) {
            return false;
        }
        while (c == 0xFF) {
            c = file.get();
        }
        if (c == EOF || c == 0xD9 || c == 0xDA) {
            return false;  // the end or the picture data came first
        }
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            continue;  // markers without a segment
        }
        unsigned char length[2];
        if (!file.read(reinterpret_cast<char*>(length), 2)) {
            return false;
        }
        const std::uint32_t segment = BigEndian(length, 2);
        // C4, C8 and CC lie in the same range but do not start a frame.
        const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        if (frame) {
            unsigned char header[5];
            if (segment < 7 || !file.read(reinterpret_cast<char*>(header), 5)) {
                return false;
            }
            // Height comes before width, after one byte of sample precision.
            size = SizeOf(BigEndian(&header[3], 2), BigEndian(&header[1], 2));
            return true;
        }
        // The length counts its own two bytes, so 16 means 14 more to skip; below 2 the unsigned
        // subtraction would wrap round.
        if (segment < 2) {
            return false;
        }
        file.seekg(segment - 2, std::ios::cur);
    }
}

} // namespace

bool ClaimedSize(const std::string& fileName, cv::Size& size, std::string& error) {
    std::ifstream file(fileName, std::ios::binary);
    Bytes b{};
    file.read(reinterpret_cast<char*>(b.data()), b.size());
    const std::streamsize got = file.gcount();
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool known = false;
    if (got >= 26 && b[0] == 'B' && b[1] == 'M') {
        known = BmpSize(b, size);
    } else if (got >= 24 && std::equal(kPng, kPng + 8, b.begin())) {
        known = PngSize(b, size);
    } else if (got >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        known = JpegSize(file, size);
    } else {
        error = "not a BMP, PNG or JPEG picture";
        return false;
    }
    if (!known) {
        error = "the picture's header gives no size";
    }
    return known;
}

bool WithinLimits(cv::Size size) {
    // Both limits count: 8000 x 8000 keeps to the side limit, but its 64 million pixels are
    // refused.
    return size.width <= kMostSide && size.height <= kMostSide &&
           static_cast<long long>(size.width) * size.height <= kMostPixels;
}

} // namespace PictureHeader
