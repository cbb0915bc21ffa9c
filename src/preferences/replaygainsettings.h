#pragma once

#include "preferences/configobject.h"
#include "track/replaygain.h"
#include "track/track_decl.h"

// Typed access to the "[ReplayGain]" settings, read afresh on every call.
class ReplayGainSettings {
  public:
    explicit ReplayGainSettings(UserSettingsPointer pConfig);

    // dB; for tracks with ReplayGain data.
    int getInitialReplayGainBoost() const;
    void setInitialReplayGainBoost(int value);
    // dB; for tracks without ReplayGain data.
    int getInitialDefaultBoost() const;
    void setInitialDefaultBoost(int value);
    bool getReplayGainEnabled() const;
    void setReplayGainEnabled(bool value);

    bool getReplayGainAnalyzerEnabled() const;
    void setReplayGainAnalyzerEnabled(bool value);
    // 1 or 2 (ReplayGain 1.0 or 2.0).
    int getReplayGainAnalyzerVersion() const;
    void setReplayGainAnalyzerVersion(int value);
    // Analyse again tracks that already have a ReplayGain value.
    bool getReplayGainReanalyze() const;
    void setReplayGainReanalyze(bool value);

    bool isAnalyzerEnabled(int version) const;
    // Whether the analyser of this version should skip the track. Defined
    // with the track model, which its callers link: the settings do not.
    bool isAnalyzerDisabled(int version, const TrackPointer& pTrack) const;
    // The same for a track with this ReplayGain.
    bool isAnalyzerDisabled(int version, const kwelo::ReplayGain& trackReplayGain) const;

  private:
    UserSettingsPointer m_pConfig;
};
