#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "util/logging.h"

// The parsed command line: one process-wide instance, filled once at start-up
// before other threads exist and read-only afterwards (apart from the core
// services recording the settings directory they chose).
class CmdlineArgs final {
  public:
    static CmdlineArgs& Instance() {
        static CmdlineArgs s_cmdlineArgs;
        return s_cmdlineArgs;
    }

    // First pass over the process arguments; must run before the application
    // object exists. Returns false only when "log-max-file-size" is no number.
    bool parse(int argc, char** argv);
    bool parse(const QStringList& arguments);

    const QList<QString>& getMusicFiles() const {
        return m_musicFiles;
    }
    bool getStartInFullscreen() const {
        return m_startInFullscreen;
    }
    bool getStartAutoDJ() const {
        return m_startAutoDJ;
    }
    bool getRescanLibrary() const {
        return m_rescanLibrary;
    }
    bool getControllerDebug() const {
        return m_controllerDebug;
    }
    bool getControllerPreviewScreens() const {
        return m_controllerPreviewScreens;
    }
    bool getControllerAbortOnWarning() const {
        return m_controllerAbortOnWarning;
    }
    bool getDeveloper() const {
        return m_developer;
    }
    bool getStats() const {
        return m_stats;
    }
    bool isQml() const {
        return m_qml;
    }
    bool getAllowDangerousDataCorruptionRisk() const {
        return m_allowDangerousDataCorruptionRisk;
    }
    bool getSafeMode() const {
        return m_safeMode;
    }
    bool getUseLegacyVuMeter() const {
        return m_useLegacyVuMeter;
    }
    bool getUseLegacySpinny() const {
        return m_useLegacySpinny;
    }
    bool getDebugAssertBreak() const {
        return m_debugAssertBreak;
    }
    bool getSettingsPathSet() const {
        return m_settingsPathSet;
    }
    double getScaleFactor() const {
        return m_scaleFactor;
    }
    bool useColors() const {
        return m_useColors;
    }
    bool parseForUserFeedbackRequired() const {
        return m_parseForUserFeedbackRequired;
    }
    kwelo::LogLevel getLogLevel() const {
        return m_logLevel;
    }
    kwelo::LogLevel getLogFlushLevel() const {
        return m_logFlushLevel;
    }
    qint64 getLogMaxFileSize() const {
        return m_logMaxFileSize;
    }
    // The options Logging::initialize takes from the command line.
    kwelo::LogOptions logOptions() const {
        return {m_useColors, m_controllerDebug, m_logMaxFileSize};
    }
    const QString& getLocale() const {
        return m_locale;
    }
    const QString& getSettingsPath() const {
        return m_settingsPath;
    }
    const QString& getResourcePath() const {
        return m_resourcePath;
    }
    const QString& getTimelinePath() const {
        return m_timelinePath;
    }
    const QString& getStyleName() const {
        return m_styleName;
    }

    // Stores the path with native separators and a trailing "/".
    void setSettingsPath(const QString& settingsPath);

    // A fresh record with every default; for tests that parse several
    // command lines in one process.
    static CmdlineArgs makeDefault() {
        return CmdlineArgs();
    }

  private:
    CmdlineArgs();

    QList<QString> m_musicFiles;
    bool m_startInFullscreen;
    bool m_startAutoDJ;
    bool m_rescanLibrary;
    bool m_controllerDebug;
    bool m_controllerPreviewScreens;
    bool m_controllerAbortOnWarning;
    bool m_developer;
    bool m_stats;
    bool m_qml;
    bool m_allowDangerousDataCorruptionRisk;
    bool m_safeMode;
    bool m_useLegacyVuMeter;
    bool m_useLegacySpinny;
    bool m_debugAssertBreak;
    bool m_settingsPathSet;
    double m_scaleFactor;
    bool m_useColors;
    bool m_parseForUserFeedbackRequired;
    kwelo::LogLevel m_logLevel;
    kwelo::LogLevel m_logFlushLevel;
    qint64 m_logMaxFileSize;
    QString m_locale;
    QString m_settingsPath;
    QString m_resourcePath;
    QString m_timelinePath;
    QString m_styleName;
};
