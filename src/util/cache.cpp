#include "util/cache.h"

#include <algorithm>
#include <limits>

namespace kwelo {

cache_key_t cacheKeyFromMessageDigest(const QByteArray& messageDigest) {
    if (messageDigest.isEmpty()) {
        return kInvalidCacheKey;
    }
    cache_key_t key = 0;
    const qsizetype byteCount = std::min<qsizetype>(messageDigest.size(), sizeof(cache_key_t));
    for (qsizetype i = 0; i < byteCount; ++i) {
        key = (key << 8) | static_cast<quint8>(messageDigest.at(i));
    }
    if (key == kInvalidCacheKey) {
        return std::numeric_limits<cache_key_t>::max();
    }
    return key;
}

}  // namespace kwelo
