#pragma once

// The result of opening devices and of giving them paths.
enum class SoundDeviceStatus {
    Ok = 0,
    Failed = -1,
    OutputChannelClash = 1,
    TooFewOutputChannels = 2,
    TooFewInputChannels = 3,
    DeviceMissing = 4,
};
