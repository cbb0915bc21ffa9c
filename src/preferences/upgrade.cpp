#include "preferences/upgrade.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVersionNumber>
#include <algorithm>
#include <array>

#include "controllers/controllermappingpaths.h"
#include "library/library_prefs.h"
#include "preferences/beatdetectionsettings.h"
#include "util/cmdlineargs.h"
#include "util/dialogpresenter.h"
#include "util/logger.h"
#include "util/versionstore.h"

namespace {

const kwelo::Logger kLogger("Upgrade");

const QString kConfigGroup = QStringLiteral("[Config]");
const ConfigKey kVersionKey(kConfigGroup, QStringLiteral("Version"));
const QString kWaveformGroup = QStringLiteral("[Waveform]");
const ConfigKey kVSyncKey(kWaveformGroup, QStringLiteral("VSync"));
const ConfigKey kFrameRateKey(kWaveformGroup, QStringLiteral("FrameRate"));
const ConfigKey kWaveformTypeKey(kWaveformGroup, QStringLiteral("WaveformType"));
const ConfigKey kAccelerationKey(kWaveformGroup, QStringLiteral("use_hardware_acceleration"));
const ConfigKey kWaveformOptionsKey(kWaveformGroup, QStringLiteral("waveform_options"));
const ConfigKey kInitialReplayGainBoostKey(
        QStringLiteral("[ReplayGain]"), QStringLiteral("InitialReplayGainBoost"));

const QString kSettingsFilename = QStringLiteral("kwelo.cfg");

// Waveform settings before 2.6: the old type selected both the look and
// the renderer. Indexed by the old type.
struct WaveformSettings {
    int type;
    int acceleration;
    int options;
};
constexpr int kAccelerationGL = 3;
constexpr int kWaveformTypeRGB = 12;
constexpr std::array<WaveformSettings, 27> kWaveformTypeUpgrades{{
        {0, 0, 0},   // 0
        {12, 3, 0},  // 1
        {7, 3, 0},   // 2
        {5, 3, 0},   // 3
        {7, 3, 0},   // 4
        {5, 3, 0},   // 5
        {7, 3, 0},   // 6
        {7, 3, 2},   // 7
        {8, 3, 0},   // 8
        {9, 0, 0},   // 9
        {12, 3, 0},  // 10
        {12, 3, 0},  // 11
        {12, 3, 2},  // 12
        {9, 0, 0},   // 13
        {8, 3, 0},   // 14
        {12, 3, 0},  // 15
        {16, 3, 2},  // 16
        {12, 3, 0},  // 17
        {12, 3, 1},  // 18
        {7, 3, 0},   // 19
        {5, 3, 0},   // 20
        {8, 3, 0},   // 21
        {7, 3, 2},   // 22
        {12, 3, 2},  // 23
        {16, 3, 2},  // 24
        {12, 3, 0},  // 25
        {16, 3, 0},  // 26
}};

WaveformSettings upgradeWaveformSettings(int type, int acceleration, int options) {
    if (acceleration == kAccelerationGL) {
        // Already on the new renderer: only the two low option bits stay.
        const bool typeKept = type == 0 || type == 5 || type == 7 || type == 8 || type == 16;
        return {typeKept ? type : kWaveformTypeRGB, kAccelerationGL, options & 3};
    }
    if (type < 0 || type >= static_cast<int>(kWaveformTypeUpgrades.size())) {
        return {kWaveformTypeRGB, kAccelerationGL, 0};
    }
    return kWaveformTypeUpgrades[static_cast<std::size_t>(type)];
}

// Copies a file of an old version into the settings folder and removes the
// original once the copy exists.
void moveLegacyFile(const QString& source, const QString& destination, const QString& kind) {
    QFile file(source);
    if (file.copy(destination)) {
        file.remove();
        return;
    }
    const QString message = QStringLiteral("Error moving your %1 file %2 to the new location %3: \n")
                                    .arg(kind, source, destination);
    if (file.error() == QFileDevice::CopyError) {
        kLogger.debug().noquote()
                << message + QStringLiteral("The destination file already exists.");
    } else {
        kLogger.debug().noquote()
                << message + QStringLiteral("Error #") + QString::number(file.error());
    }
}

QStringList plainFiles(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString withTrailingSlash(QString path) {
    if (!path.endsWith(QChar('/'))) {
        path.append(QChar('/'));
    }
    return path;
}

UserSettingsPointer loadSettings(const QString& settingsPath) {
    return std::make_shared<UserSettings>(QDir(settingsPath).filePath(kSettingsFilename));
}

} // namespace

QString legacyUserMappingsPath(const UserSettingsPointer& pConfig) {
    return withTrailingSlash(
            QDir(pConfig->settingsPath() + QStringLiteral("/midi/")).absolutePath());
}

Upgrade::Upgrade(std::shared_ptr<UpgradeLibraryDatabase> pLibraryDatabase)
        : m_pLibraryDatabase(std::move(pLibraryDatabase)) {
}

void Upgrade::moveFilesOfOldVersions(const QString& settingsPath) {
    const QDir home(QDir::homePath());
    const QDir settings(settingsPath);
    if (!settings.exists()) {
        kLogger.debug() << "Creating new settings directory" << settings.absolutePath();
        settings.mkpath(QStringLiteral("."));
    }

    const QString trackFile = home.filePath(QStringLiteral(".kwelotrack.xml"));
    if (QFile::exists(trackFile)) {
        moveLegacyFile(trackFile,
                settings.filePath(QStringLiteral("kwelotrack.xml")),
                QStringLiteral("library"));
    }
    const QString bpmSchemeFile = home.filePath(QStringLiteral(".kwelobpmscheme.xml"));
    if (QFile::exists(bpmSchemeFile)) {
        moveLegacyFile(bpmSchemeFile,
                settings.filePath(QStringLiteral("kwelobpmscheme.xml")),
                QStringLiteral("settings"));
    }
    const QString midiBindingsFile = home.filePath(QStringLiteral(".KweloMIDIBindings.xml"));
    if (QFile::exists(midiBindingsFile)) {
        kLogger.warning() << "The MIDI mapping file format has changed in this version of Kwelo. "
                             "You will need to reconfigure your MIDI controller. See the Wiki "
                             "for full details on the new format.";
        moveLegacyFile(midiBindingsFile,
                settings.filePath(QStringLiteral("KweloMIDIBindings.xml")),
                QStringLiteral("MIDI mapping"));
    }
    QFile::remove(home.filePath(QStringLiteral(".KweloMIDIDevice.xml")));
    // Its existence brought us here.
    moveLegacyFile(home.filePath(QStringLiteral(".kwelo.cfg")),
            settings.filePath(kSettingsFilename),
            QStringLiteral("configuration"));
}

void Upgrade::moveOldSettingsFolder(const QString& settingsPath) {
    const QString oldFolder = QDir::homePath() + QStringLiteral("/.kwelo");
    const QDir settings(settingsPath);
    if (!settings.exists()) {
        settings.mkpath(QStringLiteral("."));
    }
    const std::array<std::pair<QString, QString>, 3> folders{{
            {oldFolder, settings.absolutePath()},
            {oldFolder + QStringLiteral("/midi"), settings.filePath(QStringLiteral("midi"))},
            {oldFolder + QStringLiteral("/presets"), settings.filePath(QStringLiteral("presets"))},
    }};
    for (const auto& [source, destination] : folders) {
        kLogger.debug() << "Moving" << source << "to" << destination;
        QDir().mkpath(destination);
        for (const QString& name : plainFiles(source)) {
            const QString sourceFile = QDir(source).filePath(name);
            const QString destinationFile = QDir(destination).filePath(name);
            kLogger.debug() << "Copying" << sourceFile << "to" << destinationFile;
            if (!QFile::copy(sourceFile, destinationFile)) {
                kLogger.debug() << "Failed to move file during upgrade.";
            }
        }
    }
    QDir().rename(oldFolder, oldFolder + QStringLiteral("-1.8"));
}

bool Upgrade::copyControllerMappings(const UserSettingsPointer& pConfig) {
    const QString source = legacyUserMappingsPath(pConfig);
    const QString destination = userMappingsPath(pConfig);
    QDir().mkpath(destination);
    bool success = true;
    for (const QString& name : plainFiles(source)) {
        const QString sourceFile = QDir(source).filePath(name);
        const QString destinationFile = QDir(destination).filePath(name);
        if (QFileInfo::exists(destinationFile) || QFileInfo(destinationFile).isSymLink()) {
            kLogger.debug() << name << "already exists in" << destination << "Skipping.";
            continue;
        }
        kLogger.debug() << "Copying" << sourceFile << "to" << destinationFile;
        if (!QFile::copy(sourceFile, destinationFile)) {
            kLogger.debug() << "Failed to copy file during upgrade.";
            success = false;
        }
    }
    BeatDetectionSettings(pConfig).setReanalyzeWhenSettingsChange(askReanalyzeBeats());
    return success;
}

bool Upgrade::upgradeLibrary(const UserSettingsPointer& pConfig) {
    const QString directory = pConfig->getValueString(kwelo::library::prefs::kLegacyDirectoryConfigKey);
    if (!m_pLibraryDatabase || !m_pLibraryDatabase->addLegacyMusicDirectory(pConfig, directory)) {
        // Nothing else changes, so that the whole step runs again at the
        // next start (the ReplayGain boost must be lowered only once).
        return false;
    }
    m_bRescanLibrary = askReScanLibrary();
    const int boost = pConfig->getValue(kInitialReplayGainBoostKey, 6);
    pConfig->setValue(kInitialReplayGainBoostKey, std::max(0, boost) - 6);
    return true;
}

UserSettingsPointer Upgrade::versionUpgrade(const QString& settingsPath) {
    if (QFile::exists(QDir::homePath() + QStringLiteral("/.kwelo.cfg"))) {
        moveFilesOfOldVersions(settingsPath);
    }

    UserSettingsPointer config = loadSettings(settingsPath);
    QString configVersion = config->getValueString(kVersionKey);
    const QString runningVersion = VersionStore::version();

    if (configVersion.isEmpty()) {
        kLogger.debug() << "Config version is empty, trying to read pre-1.9.0 config";
        if (CmdlineArgs::Instance().isQml()) {
            config->set(kVersionKey, ConfigValue(VersionStore::FUTURE_UNSTABLE));
        } else {
            kLogger.debug() << "No version number in configuration file. Setting to"
                            << runningVersion;
            config->set(kVersionKey, ConfigValue(runningVersion));
        }
        return config;
    }

    const int vSync = config->getValue(kVSyncKey, 0);
    config->setValue(kVSyncKey, vSync >= 4 && vSync <= 6 ? vSync : 0);

    if (configVersion == runningVersion) {
        kLogger.debug() << "Configuration file is at the current version" << runningVersion;
        return config;
    }

    auto setVersion = [&](const QString& version) {
        configVersion = version;
        config->set(kVersionKey, ConfigValue(version));
    };

    // Each migration continues from the version the one before left. A
    // migration that fails keeps its version and ends the upgrade, so that
    // it is tried again at the next start.
    bool failed = false;
    if (configVersion.startsWith(QLatin1String("1.7"))) {
        kLogger.debug() << "Upgrading from v1.7.x...";
        setVersion(QStringLiteral("1.8.0"));
    }
    if (configVersion.startsWith(QLatin1String("1.8.0~beta1")) ||
            configVersion.startsWith(QLatin1String("1.8.0~beta2"))) {
        kLogger.debug() << "Upgrading from v1.8.0~beta...";
        setVersion(QStringLiteral("1.8.0"));
    }
    if (configVersion.startsWith(QLatin1String("1.8")) ||
            configVersion.startsWith(QLatin1String("1.9.0beta1"))) {
        kLogger.debug() << "Upgrading from" << configVersion << "...";
        moveOldSettingsFolder(settingsPath);
        config = loadSettings(settingsPath);
        setVersion(QStringLiteral("1.9.0"));
    }
    if (configVersion.startsWith(QLatin1String("1.9")) ||
            configVersion.startsWith(QLatin1String("1.10"))) {
        kLogger.debug() << "Upgrading from v1.9.x/1.10.x...";
        kLogger.debug() << "Copying midi/ to controllers/";
        if (copyControllerMappings(config)) {
            setVersion(QStringLiteral("1.11.0"));
            kLogger.debug() << "Upgrade Successful";
        } else {
            kLogger.debug() << "Upgrade Failed";
            failed = true;
        }
    }
    if (!failed && configVersion.startsWith(QLatin1String("1.11"))) {
        kLogger.debug() << "Upgrading from v1.11.x...";
        if (upgradeLibrary(config)) {
            setVersion(QStringLiteral("1.12.0"));
        } else {
            kLogger.debug().noquote() << "Upgrade failed!\n";
            failed = true;
        }
    }
    if (!failed) {
        const QVersionNumber version = QVersionNumber::fromString(configVersion);
        if (version < QVersionNumber(2, 4, 0)) {
            config->setValue(kFrameRateKey, 60);
        }
        if (version < QVersionNumber(2, 6, 0) ||
                (runningVersion != QLatin1String("2.6.0-beta") &&
                        configVersion.startsWith(QLatin1String("2.6.0-")))) {
            const WaveformSettings upgraded =
                    upgradeWaveformSettings(config->getValue(kWaveformTypeKey, 0),
                            config->getValue(kAccelerationKey, 0),
                            config->getValue(kWaveformOptionsKey, 0));
            config->setValue(kWaveformTypeKey, upgraded.type);
            config->setValue(kAccelerationKey, upgraded.acceleration);
            config->setValue(kWaveformOptionsKey, upgraded.options);
            config->setValue(kwelo::library::prefs::kRepairDatabaseOnNextRestartConfigKey, true);
            setVersion(QStringLiteral("2.6.0"));
        }
        if (QVersionNumber::fromString(configVersion) >= QVersionNumber(2, 6, 0) &&
                configVersion != VersionStore::FUTURE_UNSTABLE) {
            setVersion(runningVersion);
        }
    }

    if (configVersion == runningVersion) {
        kLogger.debug() << "Configuration file is now at the current version" << runningVersion;
    } else if (configVersion == VersionStore::FUTURE_UNSTABLE) {
        kLogger.debug() << "Configuration file is now at the unstable version"
                        << VersionStore::FUTURE_UNSTABLE;
    } else {
        kLogger.warning() << "Configuration file is at version" << configVersion
                          << "instead of the current" << runningVersion;
    }
    return config;
}

// static
bool Upgrade::askReanalyzeBeats() {
    const QString header = QCoreApplication::translate(
            "QMessageBox", "Kwelo has a new and improved beat detector.");
    const QString explanation = QCoreApplication::translate("QMessageBox",
            "When you load tracks, Kwelo can re-analyze them and generate new, more accurate "
            "beatgrids. This will make automatic beatsync and looping more reliable.");
    const QString noCues = QCoreApplication::translate(
            "QMessageBox", "This does not affect saved cues, hotcues, playlists, or crates.");
    const QString changeLater = QCoreApplication::translate("QMessageBox",
            "If you do not want Kwelo to re-analyze your tracks, choose \"Keep Current "
            "Beatgrids\". You can change this setting at any time from the \"Beat Detection\" "
            "section of the Preferences.");

    kwelo::MessageBoxRequest request;
    request.icon = QMessageBox::Question;
    request.title = QCoreApplication::translate(
            "QMessageBox", "Upgrading Kwelo from v1.9.x/1.10.x.");
    request.text = QStringLiteral("<html><h2>%1</h2><p>%2</p><p>%3</p><p>%4</p></html>")
                           .arg(header, explanation, noCues, changeLater);
    request.buttons = {QMessageBox::No, QMessageBox::Yes};
    request.buttonTexts = {
            {QMessageBox::No,
                    QCoreApplication::translate("QMessageBox", "Keep Current Beatgrids")},
            {QMessageBox::Yes,
                    QCoreApplication::translate("QMessageBox", "Generate New Beatgrids")}};
    request.defaultButton = QMessageBox::Yes;
    return kwelo::DialogPresenter::instance().showMessageBox(request) == QMessageBox::Yes;
}

// static
bool Upgrade::askReScanLibrary() {
    kwelo::MessageBoxRequest request;
    request.icon = QMessageBox::Question;
    request.title = QCoreApplication::translate("QMessageBox", "Upgrading Kwelo");
    request.text = QCoreApplication::translate("QMessageBox",
            "Kwelo now supports displaying cover art.\n"
            "Do you want to scan your library for cover files now?");
    request.buttons = {QMessageBox::Ok, QMessageBox::Cancel};
    request.buttonTexts = {{QMessageBox::Ok, QCoreApplication::translate("QMessageBox", "Scan")},
            {QMessageBox::Cancel, QCoreApplication::translate("QMessageBox", "Later")}};
    request.defaultButton = QMessageBox::Ok;
    return kwelo::DialogPresenter::instance().showMessageBox(request) == QMessageBox::Ok;
}
