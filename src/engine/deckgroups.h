#pragma once

#include <QString>

// The group names of the players and how to tell them apart. The engine
// needs them below the player manager, which offers the same tests.
//
// Threads: any; never block. The group builders allocate; the tests do not.
namespace kwelo::deckgroups {

// "[Channel<index + 1>]" for a deck index from 0.
QString groupForDeck(int deckIndex);
// "[Sampler<index + 1>]" for a sampler index from 0.
QString groupForSampler(int samplerIndex);
// "[PreviewDeck<index + 1>]" for a preview deck index from 0.
QString groupForPreviewDeck(int previewDeckIndex);

// True when the group is "[Channel<n>]" with n counted from 1; stores n
// when pNumber is given.
bool isDeckGroup(const QString& group, int* pNumber = nullptr);
// The same for "[Sampler<n>]".
bool isSamplerGroup(const QString& group, int* pNumber = nullptr);
// The same for "[PreviewDeck<n>]".
bool isPreviewDeckGroup(const QString& group, int* pNumber = nullptr);

} // namespace kwelo::deckgroups
