#pragma once

#include <atomic>

// Which work is admitted while a DJ set is restored into the players. The
// restore sets the flags; the decks, the live inputs and the recorder read
// them.
namespace kwelo::workadmission {

// True while a DJ set restore runs. Any thread; never blocks.
inline std::atomic<bool> restoring{false};

// Set on the restoring thread (which saves and puts back the previous value)
// while it issues its track loads; during a restore only such a thread may
// load tracks. The calling thread's own flag.
inline thread_local bool recovering = false;

} // namespace kwelo::workadmission
