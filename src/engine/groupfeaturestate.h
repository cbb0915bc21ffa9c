#pragma once

// Facts about one channel in one callback, for the effects. Each fact comes
// with a flag that says whether it is known; a default one knows nothing.
struct GroupFeatureState {
    // The channel's gain.
    bool has_gain = false;
    double gain = 1.0;

    // Seconds per beat at the tempo the deck plays, and the scratch rate:
    // the speed the deck actually played divided by its tempo ratio.
    bool has_beat_length_sec = false;
    double beat_length_sec = 0.0;
    double scratch_rate = 0.0;

    // The part of the current beat already played, 0 up to 1.
    bool has_beat_fraction = false;
    double beat_fraction = 0.0;
};
