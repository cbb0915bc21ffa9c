#pragma once

#include <QObject>
#include <cstddef>

#include "util/types.h"

// Per-callback facts of one channel that effects may read (owned by the
// effects engine).
struct GroupFeatureState;

// The base of engine processors that work on one buffer in place (channels,
// a deck's playback engine, delays, gain, meters).
//
// Threads: process and collectFeatures run on the engine thread and never
// block, allocate, free or emit; construction and destruction elsewhere.
class EngineObject : public QObject {
    Q_OBJECT
  public:
    EngineObject();
    ~EngineObject() override;

    // Processes bufferSize interleaved samples of pInOut in place.
    virtual void process(CSAMPLE* pInOut, const std::size_t bufferSize) = 0;

    // Adds this processor's facts of the current callback; the base adds
    // none.
    virtual void collectFeatures(GroupFeatureState* pGroupFeatures) const;
};

// The base of engine processors that read a const input and write a
// separate output (the filters). Input and output may be the same buffer.
//
// Threads: process runs on the engine thread and never blocks, allocates,
// frees or emits; construction and destruction elsewhere.
class EngineObjectConstIn : public QObject {
    Q_OBJECT
  public:
    EngineObjectConstIn();
    ~EngineObjectConstIn() override;

    virtual void process(const CSAMPLE* pIn, CSAMPLE* pOut, const std::size_t bufferSize) = 0;
};
