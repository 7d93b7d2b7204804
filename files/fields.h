#pragma once
// The little-endian fields the records this program keeps on disk are made
// of (the record of a write in place, the history of writes), and their
// checksum: written once for all of them. Standard library only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cams::fields {

// FNV-1a, 64 bits: any torn, short or stale-block record fails it.
inline std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// `v` in its low `bytes` bytes, little-endian.
inline void put(std::string &out, std::uint64_t v, int bytes = 8) {
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// A text after its length in `lengthBytes` bytes.
inline void putText(std::string &out, std::string_view text, int lengthBytes = 8) {
    put(out, text.size(), lengthBytes);
    out += text;
}

// Reads fields in order; any read past the end spoils the reader, and
// every later read gives 0 or an empty text.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t number(int size = 8) {
        if (!ok_ || bytes_.size() - at_ < std::size_t(size))
            return fail();
        std::uint64_t v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(bytes_[at_ + std::size_t(i)]);
        at_ += std::size_t(size);
        return v;
    }
    std::string text(std::uint64_t size) {
        if (!ok_ || size > bytes_.size() - at_)
            return fail(), std::string();
        std::string t(bytes_.substr(at_, std::size_t(size)));
        at_ += std::size_t(size);
        return t;
    }
    // A text after its length in `lengthBytes` bytes.
    std::string lengthAndText(int lengthBytes = 8) { return text(number(lengthBytes)); }
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] std::size_t at() const { return at_; }
    [[nodiscard]] bool done() const { return ok_ && at_ == bytes_.size(); }

private:
    std::uint64_t fail() {
        ok_ = false;
        return 0;
    }
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

} // namespace cams::fields
