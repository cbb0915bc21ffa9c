#pragma once

#include <cstddef>
#include <cstdint>

// The private display-protocol message (type 249) that carries trackpad-grade
// scroll input: fractional pixel and angle deltas, gesture phases, the
// client's inversion and synthesis flags, and the client's own clock.
namespace ostrel::dj::wheel {

constexpr std::uint8_t kMessageType = 249;
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kMessageLength = 32;
constexpr double kMaxDelta = 8192.0;

// Flag bits of byte 2.
constexpr std::uint8_t kFlagSynthesized = 0x01;
constexpr std::uint8_t kFlagInverted = 0x02;
constexpr std::uint8_t kFlagMomentum = 0x04;

struct Event {
    std::uint32_t timeMs = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    double pixelDeltaX = 0;
    double pixelDeltaY = 0;
    double angleDeltaX = 0;
    double angleDeltaY = 0;
    std::uint8_t buttons = 0;
    std::uint8_t flags = 0;
    std::uint8_t scrollPhase = 0;
    std::uint8_t momentumPhase = 0;
};

// The signed 16.16 fixed-point value of four big-endian bytes.
double getFixed(const unsigned char* bytes);

// Fills the event from one message; false (event untouched) when the message
// is not well formed.
bool decode(const unsigned char* bytes, std::size_t length, Event* event);

} // namespace ostrel::dj::wheel
