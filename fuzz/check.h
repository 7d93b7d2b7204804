#pragma once
// Shared by the fuzz targets. A failed check prints what differed and aborts;
// libFuzzer reports the abort as a crash and keeps the input that caused it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzcheck {

inline std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

inline std::string show(std::string_view text) { return "[" + hex(text) + "]"; }

template <typename T> std::string show(const std::optional<T> &value) {
    return value ? std::to_string(*value) : std::string("none");
}

// Long lines show their first and last bytes only.
inline std::string show(const std::vector<std::string> &lines) {
    constexpr std::size_t kEnds = 16;
    std::string out = std::to_string(lines.size()) + " lines:";
    for (const std::string &line : lines) {
        if (line.size() <= 3 * kEnds)
            out += " " + show(line);
        else
            out += " [" + hex(std::string_view(line).substr(0, kEnds)) + " ... (" +
                   std::to_string(line.size()) + " bytes) ... " +
                   hex(std::string_view(line).substr(line.size() - kEnds)) + "]";
    }
    return out;
}

[[noreturn]] inline void fail(const char *file, int line, const char *condition,
                              const std::string &detail) {
    std::fprintf(stderr, "\n%s:%d: check failed: %s\n%s\n", file, line, condition,
                 detail.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzzcheck

// `detail` is built only when the check fails.
#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::fuzzcheck::fail(__FILE__, __LINE__, #condition, (detail));                           \
    } while (0)
