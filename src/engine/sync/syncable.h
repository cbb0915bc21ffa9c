#pragma once

// How a deck takes part in sync. A control value becomes a SyncMode by
// cutting it to an integer.
enum class SyncMode : int {
    Invalid = -1,
    None = 0,
    Follower = 1,
    LeaderSoft = 2,
    LeaderExplicit = 3,
};
