#pragma once

#include <QHash>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

#include "engine/channelhandle.h"

// The value types the user side and the engine side of the effects share,
// and the two records that travel between them through the effects pipe.

// Which backend provides an effect. The numbers are stored in presets.
enum class EffectBackendType : int {
    BuiltIn = 0,
    AudioUnit = 1,
    LV2 = 2,
    // A manifest no backend has claimed yet.
    Unknown = 3,
};

inline std::size_t qHash(EffectBackendType type, std::size_t seed = 0) {
    return qHash(static_cast<int>(type), seed);
}

// Where in a channel's signal path the engine runs a chain.
enum class SignalProcessingStage : int {
    // Before the channel fader, in place on the channel's own buffer.
    Prefader = 0,
    // After the fader, while the channel is mixed into a bus.
    Postfader = 1,
};

inline std::size_t qHash(SignalProcessingStage stage, std::size_t seed = 0) {
    return qHash(static_cast<int>(stage), seed);
}

// The on/off state of an effect (or chain) for one channel pair, with the one
// buffer long ramps in between.
enum class EffectEnableState : int {
    Disabled = 0,
    Enabled = 1,
    // The last buffer before the effect goes off.
    Disabling = 2,
    // The first buffer after the effect went on.
    Enabling = 3,
};

// How a chain combines its dry input with its wet output at mix m.
class EffectChainMixMode {
  public:
    enum class Type : int {
        // dry * (1 - m) + wet * m
        DrySlashWet = 0,
        // dry + wet * m
        DryPlusWet = 1,
    };

    // "DRY+WET" for DryPlusWet, "DRY/WET" for anything else.
    static QString toString(Type type);
    // DryPlusWet only for exactly "DRY+WET"; every other text is DrySlashWet.
    static Type fromString(const QString& text);
};

Q_DECLARE_METATYPE(EffectChainMixMode::Type)

// Stands for no effect in the selectors, and names the empty read-only chain
// preset at the head of both preset lists.
inline const QString kNoEffectString = QStringLiteral("---");

class EffectManifest;
class EffectManifestParameter;
class EffectsBackend;
class EffectPreset;
class EffectProcessor;
class EngineEffect;
class EngineEffectChain;
class EngineEffectParameter;

typedef QSharedPointer<EffectManifest> EffectManifestPointer;
typedef QSharedPointer<EffectManifestParameter> EffectManifestParameterPointer;
typedef QSharedPointer<EffectsBackend> EffectsBackendPointer;
typedef QSharedPointer<EffectPreset> EffectPresetPointer;
typedef QSharedPointer<EngineEffectParameter> EngineEffectParameterPointer;

// One change the user side asks of the engine. The user side allocates it,
// fills it and sends its pointer; the engine reads it and never frees or
// changes it. Only the fields of the request's type are read.
struct EffectsRequest {
    enum MessageType : int {
        // Payload: pChain, stage.
        ADD_EFFECT_CHAIN = 0,
        REMOVE_EFFECT_CHAIN = 1,
        // Target: chain. Payload: enabled, mixMode, mix.
        SET_CHAIN_PARAMETERS = 2,
        // Target: chain. Payload: pEffect, effectIndex.
        ADD_EFFECT_TO_CHAIN = 3,
        REMOVE_EFFECT_FROM_CHAIN = 4,
        // Target: chain. Payload: channel.
        ENABLE_CHAIN_FOR_INPUT = 5,
        DISABLE_CHAIN_FOR_INPUT = 6,
        // Target: effect. Payload: enabled.
        SET_EFFECT_ENABLED = 7,
        // Target: effect. Payload: parameterIndex and value.
        SET_PARAMETER_VALUE = 8,
        NUM_REQUEST_TYPES
    };

    explicit EffectsRequest(MessageType requestType = NUM_REQUEST_TYPES) :
            type(requestType) {
    }

    MessageType type;
    // Given by the sender; -1 until sent. Copied into the answer.
    qint64 request_id = -1;

    union {
        EngineEffectChain* pTargetChain = nullptr;
        EngineEffect* pTargetEffect;
    };

    // ADD_EFFECT_CHAIN, REMOVE_EFFECT_CHAIN
    EngineEffectChain* pChain = nullptr;
    SignalProcessingStage stage = SignalProcessingStage::Postfader;

    // SET_CHAIN_PARAMETERS, SET_EFFECT_ENABLED
    bool enabled = false;
    // SET_CHAIN_PARAMETERS
    EffectChainMixMode::Type mixMode = EffectChainMixMode::Type::DrySlashWet;
    double mix = 0.0;

    // ADD_EFFECT_TO_CHAIN, REMOVE_EFFECT_FROM_CHAIN
    EngineEffect* pEffect = nullptr;
    int effectIndex = -1;

    // ENABLE_CHAIN_FOR_INPUT, DISABLE_CHAIN_FOR_INPUT
    ChannelHandle channel;

    // SET_PARAMETER_VALUE: the manifest parameter's index.
    int parameterIndex = -1;
    double value = 0.0;
};

// The engine's answer to one request, copied by value.
struct EffectsResponse {
    enum StatusCode : int {
        OK = 0,
        // The request type is not one of the nine.
        INVALID_TYPE = 1,
        // A chain request names a chain in no stage list.
        NO_SUCH_CHAIN = 2,
        // An effect request names an effect the engine does not hold.
        NO_SUCH_EFFECT = 3,
        // SET_PARAMETER_VALUE with an index the effect does not have.
        NO_SUCH_PARAMETER = 4,
        // The chain or effect the request went to did not take it.
        NOT_HANDLED = 5,
        // The handler took the request; success holds its result.
        HANDLED = 6,
        NUM_STATUS_CODES
    };

    EffectsResponse() = default;
    explicit EffectsResponse(const EffectsRequest& request, bool succeeded = false) :
            request_id(request.request_id),
            success(succeeded) {
    }

    qint64 request_id = -1;
    bool success = false;
    StatusCode status = OK;
};
