#include <gtest/gtest.h>

#include <array>

#include "hostshell/precisionwheel.h"

namespace {

using namespace ostrel::dj::wheel;

TEST(PrecisionWheelDecodeTest, FixedPointValues) {
    const struct {
        std::array<unsigned char, 4> bytes;
        double value;
    } cases[] = {
            {{0x00, 0x01, 0x80, 0x00}, 1.5},
            {{0xFF, 0xFF, 0x80, 0x00}, -0.5},
            {{0x20, 0x00, 0x00, 0x00}, 8192.0},
            {{0xE0, 0x00, 0x00, 0x00}, -8192.0},
            {{0x00, 0x00, 0x00, 0x01}, 1.0 / 65536.0},
            {{0x80, 0x00, 0x00, 0x00}, -32768.0},
            {{0x7F, 0xFF, 0xFF, 0xFF}, 32768.0 - 1.0 / 65536.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getFixed(c.bytes.data()), c.value);
    }
}

std::array<unsigned char, 32> message() {
    std::array<unsigned char, 32> bytes = {};
    bytes[0] = 249;
    bytes[1] = 1;
    bytes[2] = 5;
    bytes[3] = 6;
    bytes[4] = 0x01; // x 300
    bytes[5] = 0x2C;
    bytes[6] = 0x00; // y 7
    bytes[7] = 0x07;
    bytes[8] = 0x00; // pixel x 1.5
    bytes[9] = 0x01;
    bytes[10] = 0x80;
    bytes[12] = 0xFF; // pixel y -0.5
    bytes[13] = 0xFF;
    bytes[14] = 0x80;
    bytes[16] = 0x20; // angle x 8192
    bytes[20] = 0xE0; // angle y -8192
    bytes[24] = 2;
    bytes[25] = 3;
    bytes[28] = 0xFF; // time
    bytes[29] = 0xFF;
    bytes[30] = 0xFF;
    bytes[31] = 0xF0;
    return bytes;
}

TEST(PrecisionWheelDecodeTest, DecodesEveryField) {
    const auto bytes = message();
    Event event;
    ASSERT_TRUE(decode(bytes.data(), bytes.size(), &event));
    EXPECT_EQ(event.flags, 5);
    EXPECT_EQ(event.buttons, 6);
    EXPECT_EQ(event.x, 300);
    EXPECT_EQ(event.y, 7);
    EXPECT_EQ(event.pixelDeltaX, 1.5);
    EXPECT_EQ(event.pixelDeltaY, -0.5);
    EXPECT_EQ(event.angleDeltaX, 8192.0);
    EXPECT_EQ(event.angleDeltaY, -8192.0);
    EXPECT_EQ(event.scrollPhase, 2);
    EXPECT_EQ(event.momentumPhase, 3);
    EXPECT_EQ(event.timeMs, 0xFFFFFFF0u);
}

TEST(PrecisionWheelDecodeTest, RejectsMalformedMessages) {
    const struct {
        const char* name;
        int index;
        unsigned char value;
    } cases[] = {
            {"type", 0, 248},
            {"version 2", 1, 2},
            {"flags 8", 2, 8},
            {"buttons 8", 3, 8},
            {"pixel x beyond 8192", 11, 0x01}, // 0x20000001 once byte 8 is 0x20
            {"scroll phase 6", 24, 6},
            {"momentum phase 6", 25, 6},
            {"byte 26", 26, 1},
            {"byte 27", 27, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = message();
        if (c.index == 11) {
            bytes[8] = 0x20;
            bytes[9] = 0;
            bytes[10] = 0;
        }
        bytes[c.index] = c.value;
        Event event;
        event.x = 42;
        EXPECT_FALSE(decode(bytes.data(), bytes.size(), &event));
        EXPECT_EQ(event.x, 42);
    }
    const auto bytes = message();
    Event event;
    EXPECT_FALSE(decode(bytes.data(), 31, &event));
    EXPECT_FALSE(decode(nullptr, 32, &event));
}

} // namespace
