#pragma once

// Facts about one channel for one callback, collected by the channel's
// controls before its effects run. Each fact has a presence flag.
//
// Threads: filled and read on the engine thread.
struct GroupFeatureState {
    // The channel's gain.
    bool has_gain = false;
    double gain = 1.0;

    // The beat length at the current tempo.
    bool has_beat_length_sec = false;
    double beat_length_sec = 0.0;
    // Playback speed divided by the tempo ratio: 0 while stopped, negative
    // in reverse. Valid with the beat length.
    double scratch_rate = 0.0;

    // The part of the current beat already elapsed at the end of the buffer
    // (0 up to 1).
    bool has_beat_fraction = false;
    double beat_fraction_buffer_end = 0.0;
};
