#pragma once

// A small tracker module made in code, and the decoder's global settings.

#include <libmodplug/modplug.h>

#include <QByteArray>
#include <algorithm>
#include <cstdint>

#include "sources/soundsourcemodplug.h"

namespace kwelo::test {

constexpr std::uint32_t kDefaultModuleLimit = 256u * 1024u * 1024u;

inline void configureModPlug(std::uint32_t limit, int resamplingMode = MODPLUG_RESAMPLE_LINEAR) {
    ModPlug_Settings settings;
    ModPlug_GetSettings(&settings);
    settings.mFlags = MODPLUG_ENABLE_OVERSAMPLING;
    settings.mChannels = 2;
    settings.mBits = 16;
    settings.mFrequency = 44100;
    settings.mResamplingMode = resamplingMode;
    settings.mLoopCount = 0;
    SoundSourceModPlug::configure(limit, settings);
}

inline void putBigEndian16(QByteArray* pBytes, int offset, int value) {
    (*pBytes)[offset] = static_cast<char>((value >> 8) & 0xff);
    (*pBytes)[offset + 1] = static_cast<char>(value & 0xff);
}

// A 4-channel Protracker module: one pattern of 64 rows, whose first row
// plays a short looped square wave (sample 1) at C-2. At speed 6 and 125 BPM
// it lasts 64 * 6 * 20 ms = 7.68 s.
inline QByteArray makeModule(const QByteArray& title = "kwelo test tune") {
    QByteArray mod(20 + 31 * 30 + 2 + 128 + 4, '\0');
    for (int i = 0; i < std::min<int>(20, title.size()); ++i) {
        mod[i] = title[i];
    }
    const int sampleHeader = 20;
    const int sampleWords = 16;
    putBigEndian16(&mod, sampleHeader + 22, sampleWords);  // length in words
    mod[sampleHeader + 24] = 0;                            // finetune
    mod[sampleHeader + 25] = 64;                           // volume
    putBigEndian16(&mod, sampleHeader + 26, 0);            // repeat start
    putBigEndian16(&mod, sampleHeader + 28, sampleWords);  // repeat length
    const int songLength = 20 + 31 * 30;
    mod[songLength] = 1;
    mod[songLength + 1] = 127;
    // Order table: only pattern 0.
    mod.replace(songLength + 2 + 128, 4, "M.K.");
    QByteArray pattern(64 * 4 * 4, '\0');
    const int period = 428;
    pattern[0] = static_cast<char>((period >> 8) & 0x0f);  // sample high nibble 0
    pattern[1] = static_cast<char>(period & 0xff);
    pattern[2] = static_cast<char>(1 << 4);  // sample 1, no effect
    pattern[3] = 0;
    mod.append(pattern);
    QByteArray sample(sampleWords * 2, '\0');
    for (int i = 0; i < sample.size(); ++i) {
        sample[i] = static_cast<char>(i < sample.size() / 2 ? 100 : -100);
    }
    mod.append(sample);
    return mod;
}

}  // namespace kwelo::test
