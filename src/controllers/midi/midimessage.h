#pragma once

#include <cstdint>

// The kind of a MIDI message: the status byte with its channel bits cleared,
// or the whole status byte from 0xF0 upwards. Any byte may be carried.
enum class MidiOpCode : uint8_t {
    NoteOff = 0x80,
    NoteOn = 0x90,
    PolyphonicKeyPressure = 0xA0,
    ControlChange = 0xB0,
    ProgramChange = 0xC0,
    ChannelPressure = 0xD0,
    PitchBendChange = 0xE0,
};
