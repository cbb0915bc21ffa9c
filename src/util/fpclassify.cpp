#include "util/fpclassify.h"

#include <bit>
#include <cstdint>

// Built with -fno-finite-math-only (see src/CMakeLists.txt); bit tests keep the
// results exact even if that flag were lost.

namespace {

constexpr std::uint32_t kFloatExponentMask = 0x7F800000u;
constexpr std::uint32_t kFloatFractionMask = 0x007FFFFFu;
constexpr std::uint64_t kDoubleExponentMask = 0x7FF0000000000000ull;
constexpr std::uint64_t kDoubleFractionMask = 0x000FFFFFFFFFFFFFull;

} // namespace

[[gnu::noinline]] bool util_isnan(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & kFloatExponentMask) == kFloatExponentMask &&
            (bits & kFloatFractionMask) != 0;
}

[[gnu::noinline]] bool util_isnan(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits & kDoubleExponentMask) == kDoubleExponentMask &&
            (bits & kDoubleFractionMask) != 0;
}

[[gnu::noinline]] bool util_isfinite(float value) {
    return (std::bit_cast<std::uint32_t>(value) & kFloatExponentMask) != kFloatExponentMask;
}

[[gnu::noinline]] bool util_isfinite(double value) {
    return (std::bit_cast<std::uint64_t>(value) & kDoubleExponentMask) != kDoubleExponentMask;
}

[[gnu::noinline]] bool util_isnormal(double value) {
    const auto exponent = std::bit_cast<std::uint64_t>(value) & kDoubleExponentMask;
    return exponent != 0 && exponent != kDoubleExponentMask;
}

[[gnu::noinline]] float util_float_nan() {
    return std::bit_cast<float>(std::uint32_t{0x7FC00000u});
}
