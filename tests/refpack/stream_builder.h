// Hand-built RefPack streams and a command lister for the codec tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace refpack_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Deterministic pseudo-random bytes in [low, high].
inline Bytes Random(std::size_t n, std::uint32_t seed, int low = 0, int high = 255) {
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(
            low + static_cast<int>(x % static_cast<std::uint32_t>(high - low + 1)));
    }
    return out;
}

// Writes streams command by command, choosing the smallest match class that
// holds the values; no validation, so malformed streams are easy to make.
class StreamBuilder {
public:
    explicit StreamBuilder(std::uint32_t declared)
        : bytes_{0x10, 0xFB, static_cast<std::uint8_t>(declared >> 16),
                 static_cast<std::uint8_t>(declared >> 8), static_cast<std::uint8_t>(declared)} {}

    // Literal runs of up to 112; `literals` must be a multiple of 4.
    StreamBuilder& Literals(const Bytes& literals) {
        for (std::size_t at = 0; at < literals.size();) {
            const std::size_t take = std::min<std::size_t>(112, literals.size() - at);
            bytes_.push_back(static_cast<std::uint8_t>(0xE0 + take / 4 - 1));
            // Resized and copied rather than inserted: GCC 12 for MinGW warns
            // falsely (-Wstringop-overflow) about the inlined insert.
            const std::size_t end = bytes_.size();
            bytes_.resize(end + take);
            std::copy_n(literals.begin() + static_cast<std::ptrdiff_t>(at), take,
                        bytes_.begin() + static_cast<std::ptrdiff_t>(end));
            at += take;
        }
        return *this;
    }

    StreamBuilder& Match(std::uint32_t length, std::uint32_t distance, const Bytes& literals = {}) {
        const auto lits = static_cast<std::uint32_t>(literals.size());
        const std::uint32_t d = distance - 1;
        if (length <= 10 && distance <= 1024) {
            Push({((d >> 8) << 5) | ((length - 3) << 2) | lits, d & 0xFF});
        } else if (length <= 67 && distance <= 16384) {
            Push({0x80 | (length - 4), (lits << 6) | (d >> 8), d & 0xFF});
        } else {
            const std::uint32_t l = length - 5;
            Push({0xC0 | ((d >> 16) << 4) | ((l >> 8) << 2) | lits, (d >> 8) & 0xFF, d & 0xFF,
                  l & 0xFF});
        }
        bytes_.insert(bytes_.end(), literals.begin(), literals.end());
        return *this;
    }

    StreamBuilder& Stop(const Bytes& literals = {}) {
        bytes_.push_back(static_cast<std::uint8_t>(0xFC + literals.size()));
        bytes_.insert(bytes_.end(), literals.begin(), literals.end());
        return *this;
    }

    StreamBuilder& Raw(const Bytes& raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }

    const Bytes& bytes() const { return bytes_; }

private:
    void Push(std::initializer_list<std::uint32_t> values) {
        for (std::uint32_t v : values) bytes_.push_back(static_cast<std::uint8_t>(v));
    }
    Bytes bytes_;
};

// One command of a well-formed stream, with the output position at which its
// copy starts (after its literals).
struct Command {
    enum Kind { kShort, kMedium, kLong, kRun, kStop } kind;
    std::uint32_t literals;
    std::uint32_t length;
    std::uint32_t distance;
    std::size_t copyAt;
};

// Lists the commands of a stream the encoder wrote; throws on anything odd so
// that a test fails loudly instead of reading garbage.
inline std::vector<Command> ListCommands(const Bytes& s) {
    std::vector<Command> out;
    std::size_t p = 5, produced = 0;
    while (p < s.size()) {
        const std::uint32_t b0 = s.at(p);
        Command c{};
        if (b0 < 0x80) {
            c = {Command::kShort, b0 & 3, ((b0 >> 2) & 7) + 3,
                 (((b0 >> 5) & 3) << 8 | s.at(p + 1)) + 1, 0};
            p += 2;
        } else if (b0 < 0xC0) {
            const std::uint32_t b1 = s.at(p + 1);
            c = {Command::kMedium, b1 >> 6, (b0 & 0x3F) + 4, ((b1 & 0x3F) << 8 | s.at(p + 2)) + 1,
                 0};
            p += 3;
        } else if (b0 < 0xE0) {
            c = {Command::kLong, b0 & 3, (((b0 >> 2) & 3) << 8 | s.at(p + 3)) + 5,
                 (((b0 >> 4) & 1) << 16 | std::uint32_t{s.at(p + 1)} << 8 | s.at(p + 2)) + 1, 0};
            p += 4;
        } else if (b0 < 0xFC) {
            c = {Command::kRun, ((b0 & 0x1F) + 1) * 4, 0, 0, 0};
            p += 1;
        } else {
            c = {Command::kStop, b0 & 3, 0, 0, 0};
            p += 1;
        }
        p += c.literals;
        if (p > s.size()) throw std::runtime_error("command runs past the stream");
        produced += c.literals;
        c.copyAt = produced;
        produced += c.length;
        out.push_back(c);
        if (c.kind == Command::kStop) break;
    }
    return out;
}

}  // namespace refpack_test
