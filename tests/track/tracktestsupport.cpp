#include "tracktestsupport.h"

namespace kwelo::test {

TrackSignalLog::TrackSignalLog(Track* pTrack) {
    auto text = [this](const char* name) {
        return [this, name](const QString& value) {
            add(QString::fromLatin1(name) + QChar(':') + value);
        };
    };
    auto plain = [this](const char* name) {
        return [this, name]() { add(QString::fromLatin1(name)); };
    };
    auto id = [this](const char* name) {
        return [this, name](TrackId trackId) {
            add(QString::fromLatin1(name) + QChar(':') + trackId.toString());
        };
    };
    QObject::connect(pTrack, &Track::artistChanged, &m_context, text("artistChanged"));
    QObject::connect(pTrack, &Track::titleChanged, &m_context, text("titleChanged"));
    QObject::connect(pTrack, &Track::albumChanged, &m_context, text("albumChanged"));
    QObject::connect(pTrack, &Track::albumArtistChanged, &m_context, text("albumArtistChanged"));
    QObject::connect(pTrack, &Track::genreChanged, &m_context, text("genreChanged"));
    QObject::connect(pTrack, &Track::composerChanged, &m_context, text("composerChanged"));
    QObject::connect(pTrack, &Track::groupingChanged, &m_context, text("groupingChanged"));
    QObject::connect(pTrack, &Track::yearChanged, &m_context, text("yearChanged"));
    QObject::connect(pTrack, &Track::trackNumberChanged, &m_context, text("trackNumberChanged"));
    QObject::connect(pTrack, &Track::trackTotalChanged, &m_context, text("trackTotalChanged"));
    QObject::connect(pTrack, &Track::commentChanged, &m_context, text("commentChanged"));
    QObject::connect(pTrack, &Track::bpmChanged, &m_context, plain("bpmChanged"));
    QObject::connect(pTrack, &Track::bpmLockChanged, &m_context,
            [this](bool locked) { add(QStringLiteral("bpmLockChanged:%1").arg(locked)); });
    QObject::connect(pTrack, &Track::keyChanged, &m_context, plain("keyChanged"));
    QObject::connect(pTrack, &Track::timesPlayedChanged, &m_context, plain("timesPlayedChanged"));
    QObject::connect(pTrack, &Track::durationChanged, &m_context, plain("durationChanged"));
    QObject::connect(pTrack, &Track::infoChanged, &m_context, plain("infoChanged"));
    QObject::connect(pTrack, &Track::waveformUpdated, &m_context, plain("waveformUpdated"));
    QObject::connect(pTrack, &Track::coverArtUpdated, &m_context, plain("coverArtUpdated"));
    QObject::connect(pTrack, &Track::beatsUpdated, &m_context, plain("beatsUpdated"));
    QObject::connect(pTrack, &Track::replayGainUpdated, &m_context, [this](kwelo::ReplayGain rg) {
        add(QStringLiteral("replayGainUpdated:%1").arg(rg.getRatio()));
    });
    QObject::connect(pTrack, &Track::replayGainAdjusted, &m_context,
            [this](const kwelo::ReplayGain& rg, const QString& group) {
                add(QStringLiteral("replayGainAdjusted:%1:%2").arg(rg.getRatio()).arg(group));
            });
    QObject::connect(pTrack, &Track::colorUpdated, &m_context,
            [this](const kwelo::RgbColor::optional_t& color) {
                add(QStringLiteral("colorUpdated:") +
                        kwelo::RgbColor::toQString(color, QStringLiteral("none")));
            });
    QObject::connect(pTrack, &Track::ratingUpdated, &m_context,
            [this](int rating) { add(QStringLiteral("ratingUpdated:%1").arg(rating)); });
    QObject::connect(pTrack, &Track::cuesUpdated, &m_context, plain("cuesUpdated"));
    QObject::connect(pTrack, &Track::stemsUpdated, &m_context, plain("stemsUpdated"));
    QObject::connect(pTrack, &Track::loopRemove, &m_context, plain("loopRemove"));
    QObject::connect(pTrack, &Track::changed, &m_context, id("changed"));
    QObject::connect(pTrack, &Track::dirty, &m_context, id("dirty"));
    QObject::connect(pTrack, &Track::clean, &m_context, id("clean"));
}

}  // namespace kwelo::test
