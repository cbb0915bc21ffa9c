#pragma once

#include <QObject>

// The Auto DJ engine, as far as the library's queue operations ask it.
// Threads: the library's owner thread.
class AutoDJProcessor : public QObject {
    Q_OBJECT
  public:
    explicit AutoDJProcessor(QObject* pParent = nullptr);
    ~AutoDJProcessor() override = default;

    // Whether the deck that plays next already holds the queue's next
    // track, so that the queue's first entry must stay where it is. Auto DJ
    // does not run yet: false.
    virtual bool nextTrackLoaded();
};
