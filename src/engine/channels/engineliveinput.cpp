#include "engine/channels/engineliveinput.h"

#include "control/controlaudiotaperpot.h"
#include "control/controlobject.h"
#include "djproject/workadmission.h"
#include "engine/effects/engineeffectsmanager.h"
#include "engine/enginevumeter.h"
#include "util/sampleutil.h"

namespace {

constexpr double kPregainMinDb = -12.0;
constexpr double kPregainMaxDb = 12.0;
constexpr double kPregainNeutralParameter = 0.5;
constexpr double kUnityGain = 1.0;

} // namespace

EngineLiveInput::EngineLiveInput(const ChannelHandleAndGroup& handleGroup,
        EffectsManager* pEffectsManager,
        bool isTalkoverChannel,
        AudioPath::AudioPathType inputType) :
        EngineChannel(handleGroup, EngineChannel::CENTER, pEffectsManager, isTalkoverChannel, false),
        m_inputType(inputType) {
    m_pInputConfigured = std::make_unique<ControlObject>(
            ConfigKey(getGroup(), QStringLiteral("input_configured")));
    m_pInputConfigured->addAlias(ConfigKey(getGroup(), QStringLiteral("enabled")));
    m_pInputConfigured->setReadOnly();
    m_pPregain = std::make_unique<ControlAudioTaperPot>(ConfigKey(getGroup(), QStringLiteral("pregain")),
            kPregainMinDb,
            kPregainMaxDb,
            kPregainNeutralParameter);
    m_pPregain->setDefaultValue(kUnityGain);
    m_pPregain->set(kUnityGain);
    enableLiveInputAdmission();
    // A new live input never reaches the main mix by itself.
    setMainMix(false);
}

EngineLiveInput::~EngineLiveInput() = default;

EngineChannel::ActiveState EngineLiveInput::updateActiveState() {
    if (m_pInputConfigured->get() > 0.0 && m_sampleBuffer != nullptr) {
        setActive(true);
        return ActiveState::Active;
    }
    if (EngineChannel::isActive()) {
        m_pVUMeter->reset();
        setActive(false);
        return ActiveState::WasActive;
    }
    return ActiveState::Inactive;
}

void EngineLiveInput::process(CSAMPLE* pOut, const std::size_t bufferSize) {
    const SINT numSamples = static_cast<SINT>(bufferSize);
    const auto gain = static_cast<CSAMPLE_GAIN>(m_pPregain->get());
    if (m_sampleBuffer != nullptr) {
        SampleUtil::copyWithGain(pOut, m_sampleBuffer, gain, numSamples);
        if (EngineEffectsManager* pEffects = engineEffectsManager()) {
            pEffects->processPreFaderInPlace(
                    getHandle(), effectsMainHandle(), pOut, bufferSize, sampleRateValue());
        }
    } else {
        SampleUtil::clear(pOut, numSamples);
    }
    m_sampleBuffer = nullptr;
    m_pVUMeter->process(pOut, bufferSize);
}

void EngineLiveInput::receiveBuffer(
        const AudioInput& input, const CSAMPLE* pBuffer, unsigned int nFrames) {
    Q_UNUSED(input);
    Q_UNUSED(nFrames);
    m_sampleBuffer = pBuffer;
}

void EngineLiveInput::onInputConfigured(const AudioInput& input) {
    if (input.getType() != m_inputType) {
        logWrongInputType();
        return;
    }
    m_sampleBuffer = nullptr;
    if (m_pInputConfigured->get() <= 0.0 && kwelo::workadmission::restoring.load()) {
        setMainMix(false);
        setPfl(false);
        setTalkover(false);
    }
    m_pInputConfigured->setAndConfirm(1.0);
}

void EngineLiveInput::onInputUnconfigured(const AudioInput& input) {
    if (input.getType() != m_inputType) {
        logWrongInputType();
        return;
    }
    m_sampleBuffer = nullptr;
    m_pInputConfigured->setAndConfirm(0.0);
}
