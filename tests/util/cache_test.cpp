#include "util/cache.h"

#include <gtest/gtest.h>

namespace {

TEST(CacheTest, CacheKeyFromMessageDigest) {
    struct Case {
        QByteArray digest;
        kwelo::cache_key_t expected;
    };
    const Case cases[] = {
            {QByteArray(), 0},
            // Never 0 for a non-empty digest.
            {QByteArray(8, '\0'), 18446744073709551615ull},
            {QByteArray(1, '\0'), 18446744073709551615ull},
            {QByteArray(32, '\0'), 18446744073709551615ull},
            // Big-endian, only the first eight bytes count.
            {QByteArray::fromHex("010203040506070809"), 0x0102030405060708ull},
            {QByteArray::fromHex("0102030405060708ff"), 0x0102030405060708ull},
            {QByteArray::fromHex("abcd"), 43981},
            {QByteArray::fromHex("ff"), 255},
            {QByteArray::fromHex("ffffffffffffffff"), 18446744073709551615ull},
            {QByteArray::fromHex("0000000000000001"), 1},
            // Leading zero bytes with a non-zero rest.
            {QByteArray::fromHex("00000000000000000001"), 18446744073709551615ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, kwelo::cacheKeyFromMessageDigest(c.digest))
                << c.digest.toHex().toStdString();
    }
}

}  // namespace
