#pragma once

#include <QFlags>

namespace kwelo {

// The stems a stem file holds at most.
constexpr int kMaxSupportedStems = 4;

// One bit per stem: bit n selects stem n. No bit selects all stems as
// separate channels.
enum class StemChannel {
    None = 0,
    First = 1,
    Second = 1 << 1,
    Third = 1 << 2,
    Fourth = 1 << 3,
    All = First | Second | Third | Fourth,
};
Q_DECLARE_FLAGS(StemChannelSelection, StemChannel)
Q_DECLARE_OPERATORS_FOR_FLAGS(StemChannelSelection)

} // namespace kwelo
