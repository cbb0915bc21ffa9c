#include "util/samplebuffer.h"

#include <algorithm>

#include "util/sampleutil.h"

namespace kwelo {

SampleBuffer::SampleBuffer(SINT size) {
    if (size > 0) {
        m_data = SampleUtil::alloc(size);
        if (m_data) {
            m_size = size;
        }
    }
}

SampleBuffer::~SampleBuffer() {
    SampleUtil::free(m_data);
}

void SampleBuffer::clear(SINT nsamples) {
    DEBUG_ASSERT(nsamples <= size());
    SampleUtil::clear(data(), std::min(nsamples, size()));
}

void SampleBuffer::copy(const SampleBuffer& other, SINT nsamples) {
    DEBUG_ASSERT(size() >= nsamples);
    DEBUG_ASSERT(other.size() >= nsamples);
    SampleUtil::copy(data(), other.data(), std::min({nsamples, size(), other.size()}));
}

} // namespace kwelo
