#pragma once

#include <QDomDocument>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/defs.h"

// The effects the selectors offer, in the order the user chose. The effect
// slots walk it with next, previous and the selector; "effects.xml" keeps it
// as its "VisibleEffects" section and every other known effect as
// "HiddenEffects".
//
// Threads: GUI thread only; allocates.
class VisibleEffectsList : public QObject {
    Q_OBJECT
  public:
    VisibleEffectsList() = default;

    const QList<EffectManifestPointer>& getList() const {
        return m_list;
    }
    // Replaces the list and emits visibleEffectsListChanged.
    void setList(const QList<EffectManifestPointer>& newList);

    // The first entry with the manifest's id and backend type; -1 for a null
    // manifest or one not in the list.
    int indexOf(const EffectManifestPointer& pManifest) const;
    // A position outside the list is clamped into it (a logged check); null
    // on an empty list.
    EffectManifestPointer at(int index) const;
    // The entry after the manifest, wrapping to the first; the first entry
    // for a manifest not in the list; null on an empty list.
    EffectManifestPointer next(const EffectManifestPointer& pManifest) const;
    // The entry before the manifest, wrapping to the last; the last entry for
    // a manifest not in the list; null on an empty list.
    EffectManifestPointer previous(const EffectManifestPointer& pManifest) const;

    // Rebuilds the list from the document: its visible effects, then every
    // built-in effect the file lists neither as visible nor as hidden put in
    // front. Emits visibleEffectsListChanged.
    void readEffectsXml(const QDomDocument& doc, const EffectsBackendManagerPointer& pBackendManager);
    // The manifests named in the section that a backend still offers.
    static QList<EffectManifestPointer> readEffectsList(const QDomDocument& doc,
            const EffectsBackendManagerPointer& pBackendManager,
            const QString& sectionName);

    // Appends "VisibleEffects" and then "HiddenEffects" to the root element.
    void saveEffectsXml(QDomDocument* pDoc,
            const EffectsBackendManagerPointer& pBackendManager) const;
    static void saveEffectsListXml(QDomDocument* pDoc,
            const QList<EffectManifestPointer>& list,
            const QString& sectionName);

  signals:
    void visibleEffectsListChanged();

  private:
    QList<EffectManifestPointer> m_list;
};

typedef QSharedPointer<VisibleEffectsList> VisibleEffectsListPointer;
