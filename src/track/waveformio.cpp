#include "track/waveformio.h"

#include <QDebug>
#include <algorithm>

#include "proto/waveform.pb.h"

namespace kwelo::track::io {

namespace {

// Band edges of the analysis filters: low-pass at 600 Hz, band-pass from
// 600 to 4000 Hz, high-pass at 4000 Hz.
constexpr double kLowCutoffHz = 600;
constexpr double kMidLowCutoffHz = 600;
constexpr double kMidHighCutoffHz = 4000;
constexpr double kHighCutoffHz = 4000;

constexpr int kStereoChannels = 2;

void initializeSignal(Waveform::Signal* pSignal) {
    pSignal->set_channels(kStereoChannels);
    pSignal->set_value_kind(Waveform::Signal::BYTES);
}

// The low byte of entry i, or 0 when the signal is not in bytes or is
// shorter.
std::uint8_t byteAt(const Waveform::Signal& signal, int i) {
    if (signal.value_kind() != Waveform::Signal::BYTES || i >= signal.value_size()) {
        return 0;
    }
    return static_cast<std::uint8_t>(signal.value(i) & 0xFF);
}

}  // namespace

QByteArray waveformToByteArray(const WaveformValues& waveform) {
    Waveform message;
    message.set_visual_sample_rate(waveform.visualSampleRate);
    message.set_audio_visual_ratio(waveform.audioVisualRatio);
    const int stemCount = std::clamp(waveform.stemCount, 0, kMaxWaveformStems);
    for (int i = 0; i < stemCount; ++i) {
        message.add_signal_stems();
    }
    Waveform::FilteredSignal* pFiltered = message.mutable_signal_filtered();
    pFiltered->set_low_cutoff_hz(kLowCutoffHz);
    pFiltered->set_mid_low_cutoff_hz(kMidLowCutoffHz);
    pFiltered->set_mid_high_cutoff_hz(kMidHighCutoffHz);
    pFiltered->set_high_cutoff_hz(kHighCutoffHz);
    Waveform::Signal* pAll = message.mutable_signal_all();
    Waveform::Signal* pLow = pFiltered->mutable_low();
    Waveform::Signal* pMid = pFiltered->mutable_mid();
    Waveform::Signal* pHigh = pFiltered->mutable_high();
    for (Waveform::Signal* pSignal : {pAll, pLow, pMid, pHigh}) {
        initializeSignal(pSignal);
        pSignal->mutable_value()->Reserve(static_cast<int>(waveform.data.size()));
    }
    for (const WaveformEntry& entry : waveform.data) {
        pAll->add_value(entry.all);
        pLow->add_value(entry.low);
        pMid->add_value(entry.mid);
        pHigh->add_value(entry.high);
    }
    for (int stem = 0; stem < stemCount; ++stem) {
        Waveform::Signal* pStem = message.mutable_signal_stems(stem);
        pStem->mutable_value()->Reserve(static_cast<int>(waveform.data.size()));
        for (const WaveformEntry& entry : waveform.data) {
            pStem->add_value(entry.stems[static_cast<std::size_t>(stem)]);
        }
    }
    qDebug() << "Writing waveform from byte array:"
             << "dataSize" << waveform.data.size() << "stemCount" << stemCount << "allSignalSize"
             << pAll->value_size() << "visualSampleRate" << waveform.visualSampleRate
             << "audioVisualRatio" << waveform.audioVisualRatio;
    return QByteArray::fromStdString(message.SerializeAsString());
}

bool waveformFromByteArray(const QByteArray& data, WaveformValues* pWaveform) {
    if (data.isNull()) {
        return false;
    }
    Waveform message;
    if (!message.ParseFromArray(data.constData(), static_cast<int>(data.size()))) {
        qDebug() << "ERROR: Could not parse Waveform from QByteArray of size " << data.size();
        return false;
    }
    if (!message.has_visual_sample_rate() || !message.has_audio_visual_ratio() ||
            !message.has_signal_all() || !message.has_signal_filtered() ||
            !message.signal_filtered().has_low() || !message.signal_filtered().has_mid() ||
            !message.signal_filtered().has_high()) {
        qDebug() << "ERROR: Waveform proto is missing key data. Skipping.";
        return false;
    }
    const Waveform::Signal& all = message.signal_all();
    const Waveform::Signal& low = message.signal_filtered().low();
    const Waveform::Signal& mid = message.signal_filtered().mid();
    const Waveform::Signal& high = message.signal_filtered().high();
    const int dataSize = all.value_size();
    qDebug() << "Reading waveform from byte array:"
             << "allSignalSize" << dataSize << "visualSampleRate" << message.visual_sample_rate()
             << "audioVisualRatio" << message.audio_visual_ratio() << "stemSignalSize"
             << message.signal_stems_size();
    if (low.value_size() != dataSize || mid.value_size() != dataSize ||
            high.value_size() != dataSize) {
        qDebug() << "WARNING: Filtered data size does not match all-signal size.";
    }

    WaveformValues waveform;
    waveform.visualSampleRate = message.visual_sample_rate();
    waveform.audioVisualRatio = message.audio_visual_ratio();
    waveform.data.resize(static_cast<std::size_t>(dataSize));
    for (int i = 0; i < dataSize; ++i) {
        WaveformEntry& entry = waveform.data[static_cast<std::size_t>(i)];
        entry.all = static_cast<std::uint8_t>(all.value(i) & 0xFF);
        entry.low = byteAt(low, i);
        entry.mid = byteAt(mid, i);
        entry.high = byteAt(high, i);
    }
    // Stored data may claim any number of stems; the entries hold 4.
    waveform.stemCount = std::min(message.signal_stems_size(), kMaxWaveformStems);
    for (int stem = 0; stem < waveform.stemCount; ++stem) {
        const Waveform::Signal& signal = message.signal_stems(stem);
        const int count = std::min(signal.value_size(), dataSize);
        for (int i = 0; i < count; ++i) {
            waveform.data[static_cast<std::size_t>(i)].stems[static_cast<std::size_t>(stem)] =
                    byteAt(signal, i);
        }
    }
    *pWaveform = std::move(waveform);
    return true;
}

}  // namespace kwelo::track::io
