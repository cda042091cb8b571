/*
 * Builds a sample portrait archive whose bytes follow from the id alone. MakePortrait seeds one
 * generator from the id, Filler and Texture draw from it in turn to make four files, and
 * BuildArchive packs them. As the generator is shared, the order of those calls and the number of
 * draws in each shape the output: one draw more or less shifts all that follow.
 */
#include "payload/portrait.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "archive/big_format.h"
#include "base/bytes.h"

namespace payload {
namespace {

// Mirrors make_payload.py step for step; a test keeps the two in agreement.
class XorShift32 {
public:
    explicit XorShift32(std::string_view text) {
        const std::uint32_t h =
            base::Fnv1a({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        // A xorshift state of zero stays zero for good, so a zero hash is replaced by a nonzero
        // constant.
        x_ = h != 0 ? h : 0x9E3779B9u;
    }
    std::uint32_t Next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }

private:
    std::uint32_t x_;
};

// The header plus four bytes a pixel: 128 + 128 * 128 * 4 = 65664.
constexpr std::size_t kTextureSize = 65664;
constexpr std::size_t kTextureHeader = 128;
constexpr int kSide = 128;

// Stand-in for the portrait's interface data: its own name, then
// low-entropy bytes.
std::vector<std::uint8_t> Filler(XorShift32& rng, const std::string& name, std::size_t size) {
    std::vector<std::uint8_t> out(name.begin(), name.end());
    out.push_back(0);
    // Cuts the name when it is longer than the wanted size, so the result has exactly `size` bytes
    // either way.
    out.resize(std::min(out.size(), size));
    while (out.size() < size) out.push_back(static_cast<std::uint8_t>((rng.Next() >> 24) & 0x0F));
    return out;
}

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// 128 x 128 BGRA: a banded background gradient (long repeats) and an oval
// "face" of shaded noise (no repeats), sized so that the whole archive
// compresses to about 40%.
std::vector<std::uint8_t> Texture(XorShift32& rng) {
    const std::uint32_t seed = rng.Next();
    const int r0 = (seed >> 16) & 0xFF, g0 = (seed >> 8) & 0xFF, b0 = seed & 0xFF;
    // The centre falls in 60..67 across and 66..73 down, so with radii 40 and 50 the oval stays
    // inside the 128-pixel square.
    const int cx = 60 + static_cast<int>((seed >> 24) % 8);
    const int cy = 66 + static_cast<int>((seed >> 27) % 8);
    const int rx = 40, ry = 50;
    std::vector<std::uint8_t> out(kTextureSize, 0);
    std::memcpy(out.data(), "SHPI", 4);
    archive::StoreLE32(out.data() + 4, static_cast<std::uint32_t>(kTextureSize));
    archive::StoreLE32(out.data() + 8, 1);
    std::memcpy(out.data() + 12, "G264", 4);
    for (int y = 0; y < kSide; ++y) {
        std::uint8_t* row = out.data() + kTextureHeader + static_cast<std::size_t>(y) * kSide * 4;
        const int by = y >> 3;
        for (int x = 0; x < kSide; ++x) {
            const int bx = x >> 4;
            // The background changes only every 16 columns and 8 rows; sums above 255 wrap round
            // instead of being clamped.
            row[x * 4 + 0] = static_cast<std::uint8_t>((b0 + bx * 5 + by * 3) & 0xFF);
            row[x * 4 + 1] = static_cast<std::uint8_t>((g0 + bx * 3 + by * 4) & 0xFF);
            row[x * 4 + 2] = static_cast<std::uint8_t>((r0 + bx * 2 + by * 5) & 0xFF);
            row[x * 4 + 3] = 0xFF;
        }
        const int dy = y - cy;
        for (int x = 0; x < kSide; ++x) {
            const int dx = x - cx;
            // The ellipse equation multiplied out to stay in integers. Pixels outside are skipped
            // before the draw, so the noise used depends on the oval's size.
            if (dx * dx * ry * ry + dy * dy * rx * rx > rx * rx * ry * ry) continue;
            // Darkens with distance from the centre: 200 in the middle, 200 - 2500 / 32 = 122 at
            // the top and bottom tips.
            const int shade = 200 - (dx * dx + dy * dy) / 32;
            const std::uint32_t n = rng.Next();
            // One draw serves all three channels, five separate bits each, giving noise of
            // -16..15.
            row[x * 4 + 0] = Clamp(shade * 2 / 3 + static_cast<int>((n >> 10) & 31) - 16);
            row[x * 4 + 1] = Clamp(shade * 3 / 4 + static_cast<int>((n >> 5) & 31) - 16);
            row[x * 4 + 2] = Clamp(shade + static_cast<int>(n & 31) - 16);
        }
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> BuildArchive(const std::vector<ArchiveFile>& files) {
    std::int64_t headerLength = archive::kHeaderSize + archive::kTerminatorSize;
    for (const ArchiveFile& f : files) headerLength += archive::RecordSize(f.name.size());
    // Data starts at the rounded-up length, while the header later records the exact one, without
    // the padding.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(archive::AlignUp16(headerLength)), 0);
    std::size_t tablePos = archive::kHeaderSize;
    for (const ArchiveFile& f : files) {
        const auto offset =
            static_cast<std::size_t>(archive::AlignUp16(static_cast<std::int64_t>(out.size())));
        // Fills the gap with zeros: after data ending at 100, the next file starts at 112.
        out.resize(offset, 0);
        out.insert(out.end(), f.data.begin(), f.data.end());
        archive::StoreBE32(out.data() + tablePos, static_cast<std::uint32_t>(offset));
        archive::StoreBE32(out.data() + tablePos + 4, static_cast<std::uint32_t>(f.data.size()));
        // Copies the terminating zero along with the name.
        std::memcpy(out.data() + tablePos + archive::kRecordNumbersSize, f.name.c_str(),
                    f.name.size() + 1);
        tablePos += static_cast<std::size_t>(archive::RecordSize(f.name.size()));
    }
    // Written last, because the archive's size is known only after the final file is in place; the
    // last file gets no padding after it.
    archive::BigHeader header;
    header.archiveSize = static_cast<std::int32_t>(out.size());
    header.entryCount = static_cast<std::int32_t>(files.size());
    header.headerLength = static_cast<std::int32_t>(headerLength);
    std::uint8_t bytes[archive::kHeaderSize];
    header.Encode(bytes);
    std::memcpy(out.data(), bytes, sizeof bytes);
    return out;
}

std::vector<std::uint8_t> MakePortrait(std::string_view id) {
    XorShift32 rng(id);
    const std::string base(id);
    std::vector<ArchiveFile> entries(4);
    entries[0].name = base + ".apt";
    entries[0].data = Filler(rng, entries[0].name, 212);
    entries[1].name = base + ".const";
    entries[1].data = Filler(rng, entries[1].name, 32);
    entries[2].name = base + ".ebo";
    entries[2].data = Filler(rng, entries[2].name, 1268 + id.size());
    entries[3].name = base + ".fsh";
    entries[3].data = Texture(rng);
    return BuildArchive(entries);
}

}  // namespace payload
