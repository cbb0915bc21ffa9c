#include "soundio/audiopath.h"

#include <QDomElement>
#include <QObject>
#include <array>

#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("AudioPath");

const QString kTypeAttribute = QStringLiteral("type");
const QString kIndexAttribute = QStringLiteral("index");
const QString kChannelAttribute = QStringLiteral("channel");
const QString kChannelCountAttribute = QStringLiteral("channel_count");

// Every path type carries at most a stereo pair: the engine's buffers are
// stereo, so a wider group would read past them.
constexpr kwelo::audio::ChannelCount kMaxChannelsPerPath = kwelo::audio::ChannelCount::stereo();

// The stored texts of the types MAIN to RECORD_BROADCAST, in value order.
const std::array<QString, AudioPath::INVALID + 1> kStoredTypeTexts = {
        QStringLiteral("Master"),
        QStringLiteral("Headphones"),
        QStringLiteral("Booth"),
        QStringLiteral("Bus"),
        QStringLiteral("Deck"),
        QStringLiteral("Vinyl Control"),
        QStringLiteral("Microphone"),
        QStringLiteral("Auxiliary"),
        QStringLiteral("Record/Broadcast"),
        QStringLiteral("Invalid"),
};

bool isKnownType(int type) {
    return type >= AudioPath::MAIN && type <= AudioPath::INVALID;
}

QString unknownTypeText(int type) {
    return QObject::tr("Unknown path type %1").arg(type);
}

// An unsigned decimal that fits in 32 bits; anything else (or nothing) is 0.
unsigned int readUnsigned(const QDomElement& element, const QString& attribute) {
    bool ok = false;
    const unsigned int value = element.attribute(attribute, QStringLiteral("0")).toUInt(&ok);
    return ok ? value : 0;
}

int readSigned(const QDomElement& element, const QString& attribute) {
    bool ok = false;
    const int value = element.attribute(attribute, QStringLiteral("0")).toInt(&ok);
    return ok ? value : 0;
}

// A count of 0 (missing, unreadable or out of range) gives the default; one
// above what the type carries is clamped to it.
unsigned char channelCountOrDefault(
        const QString& element, int channelCount, unsigned char defaultCount) {
    const auto count = kwelo::audio::ChannelCount::valueFromInt(channelCount);
    if (count == 0) {
        return defaultCount;
    }
    if (count > kMaxChannelsPerPath) {
        kLogger.warning() << "The" << element << "path's channel count" << count
                          << "exceeds the most a path carries; using" << kMaxChannelsPerPath;
        return kMaxChannelsPerPath;
    }
    return count;
}

}  // namespace

bool ChannelGroup::clashesWith(const ChannelGroup& other) const {
    if (m_channels == 0 || other.m_channels == 0) {
        return false;
    }
    const auto startsInside = [](const ChannelGroup& a, const ChannelGroup& b) {
        return a.m_channelBase > b.m_channelBase &&
               a.m_channelBase < b.m_channelBase + b.m_channels;
    };
    return m_channelBase == other.m_channelBase || startsInside(*this, other) ||
           startsInside(other, *this);
}

void AudioPath::init(AudioPathType type, unsigned char index) {
    m_index = isIndexed(type) ? index : 0;
}

QString AudioPath::getString() const {
    return getTrStringFromType(m_type, m_index);
}

QString AudioPath::getStringFromType(AudioPathType type) {
    if (!isKnownType(type)) {
        return unknownTypeText(type);
    }
    return kStoredTypeTexts[static_cast<std::size_t>(type)];
}

AudioPath::AudioPathType AudioPath::getTypeFromString(QString string) {
    string = string.toLower();
    for (int type = MAIN; type < INVALID; ++type) {
        if (kStoredTypeTexts[static_cast<std::size_t>(type)].toLower() == string) {
            return static_cast<AudioPathType>(type);
        }
    }
    return INVALID;
}

QString AudioPath::getTrStringFromType(AudioPathType type, unsigned char index) {
    const auto numbered = [index](const QString& word) {
        return QStringLiteral("%1 %2").arg(word, QString::number(index + 1));
    };
    switch (type) {
        case MAIN:
            return QObject::tr("Main");
        case HEADPHONES:
            return QObject::tr("Headphones");
        case BOOTH:
            return QObject::tr("Booth");
        case BUS:
            switch (index) {
                case 0:
                    return QObject::tr("Left Bus");
                case 1:
                    return QObject::tr("Center Bus");
                case 2:
                    return QObject::tr("Right Bus");
                default:
                    return QObject::tr("Invalid Bus");
            }
        case DECK:
            return numbered(QObject::tr("Deck"));
        case VINYLCONTROL:
            return numbered(QObject::tr("Vinyl Control"));
        case MICROPHONE:
            return numbered(QObject::tr("Microphone"));
        case AUXILIARY:
            return numbered(QObject::tr("Auxiliary"));
        case RECORD_BROADCAST:
            return QObject::tr("Record/Broadcast");
        case INVALID:
            return QObject::tr("Invalid");
    }
    return unknownTypeText(type);
}

kwelo::audio::ChannelCount AudioPath::minChannelsForType(AudioPathType type) {
    return type == VINYLCONTROL ? kwelo::audio::ChannelCount::stereo()
                                : kwelo::audio::ChannelCount::mono();
}

kwelo::audio::ChannelCount AudioPath::maxChannelsForType(AudioPathType) {
    return kMaxChannelsPerPath;
}

void AudioPath::writeXml(QDomElement* pElement) const {
    pElement->setAttribute(kTypeAttribute, getStringFromType(m_type));
    pElement->setAttribute(kIndexAttribute, m_index);
    pElement->setAttribute(kChannelAttribute, m_channelGroup.getChannelBase());
    pElement->setAttribute(kChannelCountAttribute, m_channelGroup.getChannelCount());
}

AudioPath::XmlFields AudioPath::readXml(const QDomElement& element) {
    XmlFields fields;
    fields.type = getTypeFromString(element.attribute(kTypeAttribute));
    // Only the low eight bits of a number count.
    fields.index = isIndexed(fields.type)
                           ? static_cast<unsigned char>(readUnsigned(element, kIndexAttribute))
                           : 0;
    fields.channelBase = static_cast<unsigned char>(readUnsigned(element, kChannelAttribute));
    fields.channelCount = readSigned(element, kChannelCountAttribute);
    return fields;
}

AudioOutput::AudioOutput(AudioPathType type,
        unsigned char channelBase,
        unsigned char channels,
        unsigned char index) :
        AudioPath(channelBase, channels) {
    setType(type);
    init(type, index);
}

void AudioOutput::setType(AudioPathType type) {
    storeType(isOutputType(type) ? type : INVALID);
}

QDomElement AudioOutput::toXML(QDomElement* pElement) const {
    pElement->setTagName(QStringLiteral("output"));
    writeXml(pElement);
    return *pElement;
}

AudioOutput AudioOutput::fromXML(const QDomElement& xml) {
    const XmlFields fields = readXml(xml);
    constexpr unsigned char kDefaultCount = 2;
    return AudioOutput(fields.type, fields.channelBase,
            channelCountOrDefault(QStringLiteral("output"), fields.channelCount, kDefaultCount),
            fields.index);
}

AudioInput::AudioInput() :
        AudioPath(0, 0) {
}

AudioInput::AudioInput(AudioPathType type,
        unsigned char channelBase,
        unsigned char channels,
        unsigned char index) :
        AudioPath(channelBase, channels) {
    setType(type);
    init(type, index);
}

void AudioInput::setType(AudioPathType type) {
    storeType(isInputType(type) ? type : INVALID);
}

QDomElement AudioInput::toXML(QDomElement* pElement) const {
    pElement->setTagName(QStringLiteral("input"));
    writeXml(pElement);
    return *pElement;
}

AudioInput AudioInput::fromXML(const QDomElement& xml) {
    const XmlFields fields = readXml(xml);
    const unsigned char defaultCount = fields.type == MICROPHONE ? 1 : 2;
    return AudioInput(fields.type, fields.channelBase,
            channelCountOrDefault(QStringLiteral("input"), fields.channelCount, defaultCount),
            fields.index);
}
