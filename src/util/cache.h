#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace kwelo {

// Key of a cache entry; 0 means "no key".
using cache_key_t = quint64;

constexpr cache_key_t kInvalidCacheKey = 0;

constexpr bool isValidCacheKey(cache_key_t key) {
    return key != kInvalidCacheKey;
}

// Folds a message digest into a cache key: the first (up to) eight bytes read
// big-endian. A non-empty digest never gives the invalid key 0 (a fold of 0
// becomes all ones); an empty digest gives 0.
cache_key_t cacheKeyFromMessageDigest(const QByteArray& messageDigest);

}  // namespace kwelo
