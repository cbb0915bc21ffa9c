#pragma once

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "track/cueinfo.h"
#include "track/serato/seratostoredcolor.h"
#include "track/taglib/filetype.h"

namespace kwelo {

class SeratoMarkers2Entry;
typedef std::shared_ptr<const SeratoMarkers2Entry> SeratoMarkers2EntryPointer;

// One named entry of the "Serato Markers2" tag. Immutable.
class SeratoMarkers2Entry {
  public:
    enum class TypeId {
        Unknown = 0,
        Color = 1,
        Cue = 2,
        Loop = 3,
        BpmLock = 4,
    };

    virtual ~SeratoMarkers2Entry() = default;

    virtual QString type() const = 0;
    virtual TypeId typeId() const = 0;
    virtual QByteArray dump() const = 0;
    virtual quint32 length() const = 0;
};

QDebug operator<<(QDebug dbg, const SeratoMarkers2Entry& arg);

// An entry of a kind this codec does not know, kept as read.
class SeratoMarkers2UnknownEntry final : public SeratoMarkers2Entry {
  public:
    SeratoMarkers2UnknownEntry(QString type, QByteArray data) :
            m_type(std::move(type)),
            m_data(std::move(data)) {
    }

    QString type() const override {
        return m_type;
    }
    TypeId typeId() const override {
        return TypeId::Unknown;
    }
    QByteArray dump() const override {
        return m_data;
    }
    quint32 length() const override {
        return static_cast<quint32>(m_data.size());
    }

  private:
    QString m_type;
    QByteArray m_data;
};

class SeratoMarkers2BpmLockEntry final : public SeratoMarkers2Entry {
  public:
    explicit SeratoMarkers2BpmLockEntry(bool locked) :
            m_locked(locked) {
    }

    static SeratoMarkers2EntryPointer parse(const QByteArray& data);

    QString type() const override {
        return QStringLiteral("BPMLOCK");
    }
    TypeId typeId() const override {
        return TypeId::BpmLock;
    }
    QByteArray dump() const override;
    quint32 length() const override {
        return 1;
    }

    bool isLocked() const {
        return m_locked;
    }

  private:
    bool m_locked;
};

QDebug operator<<(QDebug dbg, const SeratoMarkers2BpmLockEntry& arg);

class SeratoMarkers2ColorEntry final : public SeratoMarkers2Entry {
  public:
    explicit SeratoMarkers2ColorEntry(SeratoStoredTrackColor color) :
            m_color(color) {
    }

    static SeratoMarkers2EntryPointer parse(const QByteArray& data);

    QString type() const override {
        return QStringLiteral("COLOR");
    }
    TypeId typeId() const override {
        return TypeId::Color;
    }
    QByteArray dump() const override;
    quint32 length() const override {
        return 4;
    }

    SeratoStoredTrackColor getColor() const {
        return m_color;
    }

  private:
    SeratoStoredTrackColor m_color;
};

QDebug operator<<(QDebug dbg, const SeratoMarkers2ColorEntry& arg);

class SeratoMarkers2CueEntry final : public SeratoMarkers2Entry {
  public:
    SeratoMarkers2CueEntry(
            quint8 index, quint32 position, SeratoStoredHotcueColor color, QString label) :
            m_index(index),
            m_position(position),
            m_color(color),
            m_label(std::move(label)) {
    }

    static SeratoMarkers2EntryPointer parse(const QByteArray& data);

    QString type() const override {
        return QStringLiteral("CUE");
    }
    TypeId typeId() const override {
        return TypeId::Cue;
    }
    QByteArray dump() const override;
    quint32 length() const override;

    quint8 getIndex() const {
        return m_index;
    }
    quint32 getPosition() const {
        return m_position;
    }
    SeratoStoredHotcueColor getColor() const {
        return m_color;
    }
    const QString& getLabel() const {
        return m_label;
    }

  private:
    quint8 m_index;
    quint32 m_position;
    SeratoStoredHotcueColor m_color;
    QString m_label;
};

QDebug operator<<(QDebug dbg, const SeratoMarkers2CueEntry& arg);

class SeratoMarkers2LoopEntry final : public SeratoMarkers2Entry {
  public:
    SeratoMarkers2LoopEntry(quint8 index,
            quint32 startPosition,
            quint32 endPosition,
            SeratoStoredHotcueColor color,
            bool locked,
            QString label) :
            m_index(index),
            m_startPosition(startPosition),
            m_endPosition(endPosition),
            m_color(color),
            m_locked(locked),
            m_label(std::move(label)) {
    }

    static SeratoMarkers2EntryPointer parse(const QByteArray& data);

    QString type() const override {
        return QStringLiteral("LOOP");
    }
    TypeId typeId() const override {
        return TypeId::Loop;
    }
    QByteArray dump() const override;
    quint32 length() const override;

    quint8 getIndex() const {
        return m_index;
    }
    quint32 getStartPosition() const {
        return m_startPosition;
    }
    quint32 getEndPosition() const {
        return m_endPosition;
    }
    SeratoStoredHotcueColor getColor() const {
        return m_color;
    }
    bool isLocked() const {
        return m_locked;
    }
    const QString& getLabel() const {
        return m_label;
    }

  private:
    quint8 m_index;
    quint32 m_startPosition;
    quint32 m_endPosition;
    SeratoStoredHotcueColor m_color;
    bool m_locked;
    QString m_label;
};

QDebug operator<<(QDebug dbg, const SeratoMarkers2LoopEntry& arg);

// The newer "Serato Markers2" tag: a list of named entries (cues, loops,
// track colour, BPM lock and kinds kept as read).
class SeratoMarkers2 final {
  public:
    SeratoMarkers2() = default;

    static bool parse(
            SeratoMarkers2* seratoMarkers2, const QByteArray& data, taglib::FileType fileType);
    static bool parseID3(SeratoMarkers2* seratoMarkers2, const QByteArray& data);
    static bool parseBase64Encoded(SeratoMarkers2* seratoMarkers2, const QByteArray& data);
    static bool parseCommon(SeratoMarkers2* seratoMarkers2, const QByteArray& data);

    QByteArray dump(taglib::FileType fileType) const;
    QByteArray dumpID3() const;
    QByteArray dumpBase64Encoded() const;
    QByteArray dumpCommon() const;

    bool isEmpty() const {
        return m_entries.isEmpty();
    }

    int getAllocatedSize() const {
        return m_allocatedSize;
    }
    void setAllocatedSize(int size);

    char getBase64Footer() const {
        return m_base64Footer;
    }

    const QList<SeratoMarkers2EntryPointer>& getEntries() const {
        return m_entries;
    }
    void setEntries(QList<SeratoMarkers2EntryPointer> entries) {
        m_entries = std::move(entries);
    }

    QList<SeratoMarkers2EntryPointer> findEntriesByType(SeratoMarkers2Entry::TypeId typeId) const;
    SeratoMarkers2EntryPointer findEntryByType(SeratoMarkers2Entry::TypeId typeId) const;

    QList<CueInfo> getCues() const;
    void setCues(const QList<CueInfo>& cueInfos);

    std::optional<SeratoStoredTrackColor> getTrackColor() const;
    void setTrackColor(SeratoStoredTrackColor color);

    bool isBpmLocked() const;
    void setBpmLocked(bool bpmLocked);

  private:
    // The payload size for `unfilledSize` bytes of content.
    int filledSize(int unfilledSize) const;

    int m_allocatedSize = 0;
    char m_base64Footer = 'A';
    QList<SeratoMarkers2EntryPointer> m_entries;
};

inline bool operator==(const SeratoMarkers2& lhs, const SeratoMarkers2& rhs) {
    return lhs.dump(taglib::FileType::MPEG) == rhs.dump(taglib::FileType::MPEG);
}

inline bool operator!=(const SeratoMarkers2& lhs, const SeratoMarkers2& rhs) {
    return !(lhs == rhs);
}

}  // namespace kwelo
