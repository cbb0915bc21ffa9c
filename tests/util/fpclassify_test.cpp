#include "util/fpclassify.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace {

template<typename T>
struct Limits {
    static constexpr T inf = std::numeric_limits<T>::infinity();
    static constexpr T nan = std::numeric_limits<T>::quiet_NaN();
    static constexpr T snan = std::numeric_limits<T>::signaling_NaN();
    static constexpr T denorm = std::numeric_limits<T>::denorm_min();
    static constexpr T min = std::numeric_limits<T>::min();
    static constexpr T max = std::numeric_limits<T>::max();
};

} // namespace

TEST(FpClassifyTest, Double) {
    using L = Limits<double>;
    const struct {
        double value;
        bool nan;
        bool finite;
        bool normal;
    } cases[] = {
            {0.0, false, true, false},
            {-0.0, false, true, false},
            {1.0, false, true, true},
            {-1.0, false, true, true},
            {L::denorm, false, true, false},
            {L::min, false, true, true},
            {L::max, false, true, true},
            {L::inf, false, false, false},
            {-L::inf, false, false, false},
            {L::nan, true, false, false},
            {-L::nan, true, false, false},
            {L::snan, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(util_isnan(c.value), c.nan);
        EXPECT_EQ(util_isfinite(c.value), c.finite);
        EXPECT_EQ(util_isnormal(c.value), c.normal);
    }
}

TEST(FpClassifyTest, Float) {
    using L = Limits<float>;
    const struct {
        float value;
        bool nan;
        bool finite;
    } cases[] = {
            {0.0f, false, true},
            {L::denorm, false, true},
            {L::max, false, true},
            {L::inf, false, false},
            {-L::inf, false, false},
            {L::nan, true, false},
            {L::snan, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(util_isnan(c.value), c.nan);
        EXPECT_EQ(util_isfinite(c.value), c.finite);
    }
}

TEST(FpClassifyTest, FloatNanBits) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(util_float_nan()), 0x7FC00000u);
    EXPECT_TRUE(util_isnan(util_float_nan()));
    // A NaN computed at run time, not a constant the compiler could fold.
    volatile double zero = 0.0;
    EXPECT_TRUE(util_isnan(zero / zero));
    EXPECT_FALSE(util_isfinite(1.0 / zero));
}
