#include <gtest/gtest.h>

#include "preferences/replaygainsettings.h"
#include "support/logcapture.h"
#include "track/track.h"

namespace {

TEST(ReplayGainSettingsTrackTest, AnalyzerSkipsTracksWithAReplayGain) {
    const auto pConfig = std::make_shared<UserSettings>(QString(), QString(), QString());
    ReplayGainSettings settings(pConfig);
    const TrackPointer pTrack = Track::newTemporary(QStringLiteral("/music/t.mp3"));

    EXPECT_FALSE(settings.isAnalyzerDisabled(2, pTrack));
    pTrack->setReplayGain(kwelo::ReplayGain(1.2, 0.9f));
    EXPECT_TRUE(settings.isAnalyzerDisabled(2, pTrack));
    settings.setReplayGainReanalyze(true);
    EXPECT_FALSE(settings.isAnalyzerDisabled(2, pTrack));

    // No track: nothing to analyse.
    kwelo::test::LogCapture capture;
    EXPECT_TRUE(settings.isAnalyzerDisabled(2, TrackPointer()));
    EXPECT_EQ(capture.debugAsserts().size(), 1);
}

} // namespace
