#include "track/keyutils.h"

#include <gtest/gtest.h>

#include <QThread>
#include <array>
#include <atomic>
#include <cmath>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "track/keyfactory.h"
#include "track/keys.h"
#include "util/color/colorpalette.h"

using namespace kwelo::track::io::key;
using kwelo::test::LogCapture;
using Notation = KeyUtils::KeyNotation;

namespace {

// Leaves no custom notation behind.
class KeyUtilsTest : public testing::Test {
  protected:
    void TearDown() override {
        KeyUtils::setNotation({});
    }
};

struct KeyNames {
    ChromaticKey key;
    const char* traditional;
    const char* id3v2;
    const char* openKey;
    const char* lancelot;
};

// ♭ and ♯ are the Unicode flat and sharp signs.
const std::array<KeyNames, 24> kKeyNames = {{
        {C_MAJOR, "C", "C", "1d", "8B"},
        {D_FLAT_MAJOR, "D♭", "Db", "8d", "3B"},
        {D_MAJOR, "D", "D", "3d", "10B"},
        {E_FLAT_MAJOR, "E♭", "Eb", "10d", "5B"},
        {E_MAJOR, "E", "E", "5d", "12B"},
        {F_MAJOR, "F", "F", "12d", "7B"},
        {F_SHARP_MAJOR, "F♯/G♭", "F#", "7d", "2B"},
        {G_MAJOR, "G", "G", "2d", "9B"},
        {A_FLAT_MAJOR, "A♭", "Ab", "9d", "4B"},
        {A_MAJOR, "A", "A", "4d", "11B"},
        {B_FLAT_MAJOR, "B♭", "Bb", "11d", "6B"},
        {B_MAJOR, "B", "B", "6d", "1B"},
        {C_MINOR, "Cm", "Cm", "10m", "5A"},
        {C_SHARP_MINOR, "C♯m", "C#m", "5m", "12A"},
        {D_MINOR, "Dm", "Dm", "12m", "7A"},
        {E_FLAT_MINOR, "D♯m/E♭m", "Ebm", "7m", "2A"},
        {E_MINOR, "Em", "Em", "2m", "9A"},
        {F_MINOR, "Fm", "Fm", "9m", "4A"},
        {F_SHARP_MINOR, "F♯m", "F#m", "4m", "11A"},
        {G_MINOR, "Gm", "Gm", "11m", "6A"},
        {G_SHARP_MINOR, "G♯m", "G#m", "6m", "1A"},
        {A_MINOR, "Am", "Am", "1m", "8A"},
        {B_FLAT_MINOR, "B♭m", "Bbm", "8m", "3A"},
        {B_MINOR, "Bm", "Bm", "3m", "10A"},
}};

TEST_F(KeyUtilsTest, AllKeysInEveryNotation) {
    for (const KeyNames& names : kKeyNames) {
        SCOPED_TRACE(names.id3v2);
        const QString traditional = QString::fromUtf8(names.traditional);
        const QString openKey = QString::fromUtf8(names.openKey);
        const QString lancelot = QString::fromUtf8(names.lancelot);
        EXPECT_EQ(traditional, KeyUtils::keyToString(names.key, Notation::Traditional));
        EXPECT_EQ(traditional, KeyUtils::keyToString(names.key, Notation::Custom));
        EXPECT_EQ(traditional, KeyUtils::keyToString(names.key, Notation::Invalid));
        EXPECT_EQ(
                QString::fromUtf8(names.id3v2), KeyUtils::keyToString(names.key, Notation::ID3v2));
        EXPECT_EQ(openKey, KeyUtils::keyToString(names.key, Notation::OpenKey));
        EXPECT_EQ(lancelot, KeyUtils::keyToString(names.key, Notation::Lancelot));
        EXPECT_EQ(openKey + " (" + traditional + ")",
                KeyUtils::keyToString(names.key, Notation::OpenKeyAndTraditional));
        EXPECT_EQ(lancelot + " (" + traditional + ")",
                KeyUtils::keyToString(names.key, Notation::LancelotAndTraditional));
        EXPECT_EQ(
                openKey.left(openKey.size() - 1).toInt(), KeyUtils::keyToOpenKeyNumber(names.key));

        // Every name parses back to its key.
        EXPECT_EQ(names.key, KeyUtils::guessKeyFromText(openKey));
        EXPECT_EQ(names.key, KeyUtils::guessKeyFromText(lancelot));
        EXPECT_EQ(names.key, KeyUtils::guessKeyFromText(QString::fromUtf8(names.id3v2)));
        if (!traditional.contains('/')) {
            EXPECT_EQ(names.key, KeyUtils::guessKeyFromText(traditional));
        }
    }
    for (int key : {0, 25}) {
        for (int notation = 0; notation <= 7; ++notation) {
            EXPECT_EQ(QString(), KeyUtils::keyToString(static_cast<ChromaticKey>(key),
                                         static_cast<Notation>(notation)));
        }
    }
    EXPECT_EQ(0, KeyUtils::keyToOpenKeyNumber(INVALID));
}

TEST_F(KeyUtilsTest, GuessKeyFromText) {
    struct Case {
        const char* text;
        ChromaticKey key;
    };
    const Case cases[] = {
            {"Am", A_MINOR},
            {"am", A_MINOR},
            {"A", A_MAJOR},
            {"a", A_MINOR},
            {"Bb", B_FLAT_MAJOR},
            {"bb", B_FLAT_MINOR},
            {"C#", D_FLAT_MAJOR},
            {"C##", D_MAJOR},
            {"D dorian", A_MINOR},
            {"G mixolydian", C_MAJOR},
            {"E lydian", B_MAJOR},
            {"E phrygian", A_MINOR},
            {"B locrian", A_MINOR},
            {"C ionian", C_MAJOR},
            {"A aeolian", A_MINOR},
            {"Cmaj7", C_MAJOR},
            {"C minor", C_MINOR},
            {"c major", C_MAJOR},
            {"8A", A_MINOR},
            {"08b", C_MAJOR},
            {"1d", C_MAJOR},
            {"1D", G_SHARP_MINOR},
            {"8m", B_FLAT_MINOR},
            {"12m", D_MINOR},
            {"12B", E_MAJOR},
            {"Am +50", A_MINOR},
            {"Am-50", A_MINOR},
            {" C ", C_MAJOR},
            {"E♭m", E_FLAT_MINOR},
            {"F♯", F_SHARP_MAJOR},
            {"Fb", E_MAJOR},
            {"", INVALID},
            {"   ", INVALID},
            {"+5", INVALID},
            {"13A", INVALID},
            {"0d", INVALID},
            {"Cm7", INVALID},
            {"H", INVALID},
            {"C moll", INVALID},
            {"Dorian", INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.key, KeyUtils::guessKeyFromText(QString::fromUtf8(c.text)));
    }
}

TEST_F(KeyUtilsTest, CustomNotation) {
    QMap<ChromaticKey, QString> notation;
    notation.insert(A_MINOR, QStringLiteral("la"));
    notation.insert(C_MAJOR, QStringLiteral("do"));
    KeyUtils::setNotation(notation);
    EXPECT_EQ(QStringLiteral("la"), KeyUtils::keyToString(A_MINOR, Notation::Custom));
    EXPECT_EQ(QStringLiteral("Am"), KeyUtils::keyToString(A_MINOR, Notation::Traditional));
    // Keys without a custom name keep the traditional one.
    EXPECT_EQ(QStringLiteral("Em"), KeyUtils::keyToString(E_MINOR, Notation::Custom));
    EXPECT_EQ(A_MINOR, KeyUtils::guessKeyFromText(QStringLiteral("la")));
    // Exact, case-sensitive and untrimmed.
    EXPECT_EQ(INVALID, KeyUtils::guessKeyFromText(QStringLiteral(" la")));
    EXPECT_EQ(INVALID, KeyUtils::guessKeyFromText(QStringLiteral("La")));

    EXPECT_EQ(QVariant(QStringLiteral("la")),
            KeyUtils::keyFromKeyTextAndIdFields(QStringLiteral("text"), 22));
    EXPECT_EQ(QVariant(QStringLiteral("text")),
            KeyUtils::keyFromKeyTextAndIdFields(QStringLiteral("text"), 0));
    EXPECT_EQ(QVariant(QStringLiteral("text")),
            KeyUtils::keyFromKeyTextAndIdFields(QStringLiteral("text"), 30));
    EXPECT_EQ(QVariant(QStringLiteral("text")),
            KeyUtils::keyFromKeyTextAndIdFields(QStringLiteral("text"), QVariant()));
    EXPECT_EQ(QStringLiteral("do"),
            KeyUtils::keyFromKeyTextAndIdValues(QStringLiteral("x"), C_MAJOR));
    EXPECT_EQ(
            QStringLiteral("x"), KeyUtils::keyFromKeyTextAndIdValues(QStringLiteral("x"), INVALID));

    LogCapture capture;
    EXPECT_EQ(QVariant(QStringLiteral("text")),
            KeyUtils::keyFromKeyTextAndIdFields(QStringLiteral("text"), QStringLiteral("x")));
    EXPECT_EQ(1, capture.debugAsserts().size());
}

TEST_F(KeyUtilsTest, DuplicateCustomNamesGoToTheHigherKey) {
    LogCapture capture;
    QMap<ChromaticKey, QString> notation;
    notation.insert(B_MINOR, QStringLiteral("same"));
    notation.insert(C_MAJOR, QStringLiteral("same"));
    KeyUtils::setNotation(notation);
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("Key notation is surjective (has duplicate values).")));
    EXPECT_EQ(B_MINOR, KeyUtils::guessKeyFromText(QStringLiteral("same")));
}

TEST_F(KeyUtilsTest, NotationsAndNumericValues) {
    EXPECT_EQ(Notation::Custom, KeyUtils::keyNotationFromString(QStringLiteral("Custom")));
    EXPECT_EQ(Notation::OpenKeyAndTraditional,
            KeyUtils::keyNotationFromString(QStringLiteral("OpenKey/Traditional")));
    EXPECT_EQ(Notation::LancelotAndTraditional,
            KeyUtils::keyNotationFromString(QStringLiteral("Lancelot/Traditional")));
    EXPECT_EQ(Notation::Invalid, KeyUtils::keyNotationFromString(QStringLiteral("openkey")));
    EXPECT_EQ(Notation::Invalid, KeyUtils::keyNotationFromString(QStringLiteral("ID3v2")));
    for (int i = 1; i <= 6; ++i) {
        const auto notation = static_cast<Notation>(i);
        EXPECT_EQ(
                notation, KeyUtils::keyNotationFromString(KeyUtils::keyNotationToString(notation)));
    }

    EXPECT_EQ(Notation::Lancelot, KeyUtils::keyNotationFromNumericValue(3.9));
    EXPECT_EQ(Notation::Invalid, KeyUtils::keyNotationFromNumericValue(-0.5));
    EXPECT_EQ(Notation::ID3v2, KeyUtils::keyNotationFromNumericValue(7));
    EXPECT_EQ(Notation::Invalid, KeyUtils::keyNotationFromNumericValue(8));
    EXPECT_EQ(Notation::Invalid, KeyUtils::keyNotationFromNumericValue(std::nan("")));

    EXPECT_EQ(B_MINOR, KeyUtils::keyFromNumericValue(24.99));
    EXPECT_EQ(INVALID, KeyUtils::keyFromNumericValue(25.0));
    EXPECT_EQ(INVALID, KeyUtils::keyFromNumericValue(-1.0));
    EXPECT_EQ(INVALID, KeyUtils::keyFromNumericValue(std::nan("")));
    EXPECT_EQ(C_MAJOR, KeyUtils::keyFromNumericValue(1));
    EXPECT_EQ(INVALID, KeyUtils::keyFromNumericValue(25));
    EXPECT_EQ(22.0, KeyUtils::keyToNumericValue(A_MINOR));
}

TEST_F(KeyUtilsTest, Transposition) {
    EXPECT_EQ(C_MINOR, KeyUtils::scaleKeySteps(B_MINOR, 1));
    EXPECT_EQ(B_MAJOR, KeyUtils::scaleKeySteps(C_MAJOR, -1));
    EXPECT_EQ(C_MAJOR, KeyUtils::scaleKeySteps(C_MAJOR, 24));
    EXPECT_EQ(B_MAJOR, KeyUtils::scaleKeySteps(C_MAJOR, -13));
    // -2^31 is 4 modulo 12.
    EXPECT_EQ(E_MAJOR, KeyUtils::scaleKeySteps(C_MAJOR, std::numeric_limits<int>::min()));
    EXPECT_EQ(INVALID, KeyUtils::scaleKeySteps(INVALID, 1));

    const auto [key, remainder] = KeyUtils::scaleKeyOctaves(C_MAJOR, 0.125);
    EXPECT_EQ(D_MAJOR, key);
    EXPECT_DOUBLE_EQ(-0.5, remainder);
    const auto [down, downRemainder] = KeyUtils::scaleKeyOctaves(C_MAJOR, -0.125);
    EXPECT_EQ(B_FLAT_MAJOR, down);
    EXPECT_DOUBLE_EQ(0.5, downRemainder);
    EXPECT_EQ(A_MINOR, KeyUtils::scaleKeyOctaves(A_MINOR, 1.0).first);
    EXPECT_EQ(INVALID, KeyUtils::scaleKeyOctaves(INVALID, 0.5).first);

    EXPECT_EQ(6, KeyUtils::shortestStepsToKey(C_MAJOR, F_SHARP_MAJOR));
    EXPECT_EQ(-6, KeyUtils::shortestStepsToKey(F_SHARP_MAJOR, C_MAJOR));
    EXPECT_EQ(-1, KeyUtils::shortestStepsToKey(C_MAJOR, B_MINOR));
    EXPECT_EQ(0, KeyUtils::shortestStepsToKey(INVALID, C_MAJOR));

    EXPECT_EQ(0, KeyUtils::shortestStepsToCompatibleKey(C_MAJOR, G_MAJOR));
    EXPECT_EQ(2, KeyUtils::shortestStepsToCompatibleKey(C_MAJOR, D_MAJOR));
    EXPECT_EQ(-1, KeyUtils::shortestStepsToCompatibleKey(C_MAJOR, E_MAJOR));
    EXPECT_EQ(0, KeyUtils::shortestStepsToCompatibleKey(C_MAJOR, A_MINOR));
    // E minor's relative key is G major.
    EXPECT_EQ(0, KeyUtils::shortestStepsToCompatibleKey(C_MAJOR, E_MINOR));
    EXPECT_EQ(0, KeyUtils::shortestStepsToCompatibleKey(C_MAJOR, C_MAJOR));
    EXPECT_EQ(0, KeyUtils::shortestStepsToCompatibleKey(INVALID, C_MAJOR));
    EXPECT_EQ(0, KeyUtils::shortestStepsToCompatibleKey(C_MAJOR, static_cast<ChromaticKey>(25)));
}

TEST_F(KeyUtilsTest, CompatibleKeysAndOrder) {
    EXPECT_EQ((QList<ChromaticKey>{C_MAJOR, A_MINOR, G_MAJOR, E_MINOR, F_MAJOR, D_MINOR}),
            KeyUtils::getCompatibleKeys(C_MAJOR));
    EXPECT_EQ((QList<ChromaticKey>{A_MINOR, C_MAJOR, E_MINOR, G_MAJOR, D_MINOR, F_MAJOR}),
            KeyUtils::getCompatibleKeys(A_MINOR));
    // 12 wraps to 1.
    EXPECT_EQ((QList<ChromaticKey>{F_MAJOR, D_MINOR, C_MAJOR, A_MINOR, B_FLAT_MAJOR, G_MINOR}),
            KeyUtils::getCompatibleKeys(F_MAJOR));
    EXPECT_TRUE(KeyUtils::getCompatibleKeys(INVALID).isEmpty());

    EXPECT_EQ(1, KeyUtils::keyToCircleOfFifthsOrder(C_MAJOR, Notation::OpenKey));
    EXPECT_EQ(2, KeyUtils::keyToCircleOfFifthsOrder(A_MINOR, Notation::Traditional));
    EXPECT_EQ(3, KeyUtils::keyToCircleOfFifthsOrder(G_MAJOR, Notation::Custom));
    EXPECT_EQ(24, KeyUtils::keyToCircleOfFifthsOrder(D_MINOR, Notation::OpenKey));
    EXPECT_EQ(1, KeyUtils::keyToCircleOfFifthsOrder(G_SHARP_MINOR, Notation::Lancelot));
    EXPECT_EQ(2, KeyUtils::keyToCircleOfFifthsOrder(B_MAJOR, Notation::LancelotAndTraditional));
    EXPECT_EQ(19, KeyUtils::keyToCircleOfFifthsOrder(B_MINOR, Notation::Lancelot));
    EXPECT_EQ(24, KeyUtils::keyToCircleOfFifthsOrder(E_MAJOR, Notation::Lancelot));
    EXPECT_EQ(0, KeyUtils::keyToCircleOfFifthsOrder(INVALID, Notation::Lancelot));
    EXPECT_EQ(0,
            KeyUtils::keyToCircleOfFifthsOrder(static_cast<ChromaticKey>(25), Notation::OpenKey));
    // Every position 1..24 once per numbering.
    for (auto notation : {Notation::OpenKey, Notation::Lancelot}) {
        QList<int> positions;
        for (const KeyNames& names : kKeyNames) {
            positions.append(KeyUtils::keyToCircleOfFifthsOrder(names.key, notation));
        }
        std::sort(positions.begin(), positions.end());
        for (int i = 0; i < 24; ++i) {
            EXPECT_EQ(i + 1, positions[i]);
        }
    }
}

TEST_F(KeyUtilsTest, Colors) {
    QList<kwelo::RgbColor> colors;
    for (int i = 0; i < 12; ++i) {
        colors.append(kwelo::RgbColor(0x100000 * (i + 1)));
    }
    const ColorPalette palette(QStringLiteral("keys"), colors);
    EXPECT_EQ(QColor(0x100000), KeyUtils::keyToColor(C_MAJOR, palette));
    EXPECT_EQ(QColor(0x100000), KeyUtils::keyToColor(A_MINOR, palette));
    EXPECT_EQ(QColor(0xC00000), KeyUtils::keyToColor(F_MAJOR, palette));
    EXPECT_EQ(255, KeyUtils::keyToColor(F_MAJOR, palette).alpha());
    EXPECT_FALSE(KeyUtils::keyToColor(INVALID, palette).isValid());

    LogCapture capture;
    const ColorPalette shortPalette(QStringLiteral("short"), colors.mid(0, 5));
    EXPECT_EQ(QColor(0x500000), KeyUtils::keyToColor(E_MAJOR, shortPalette));
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
    EXPECT_FALSE(KeyUtils::keyToColor(F_MAJOR, shortPalette).isValid());
    EXPECT_EQ(1, capture.debugAsserts().size());
}

TEST_F(KeyUtilsTest, GlobalKey) {
    const kwelo::audio::SampleRate sampleRate(44100);
    EXPECT_EQ(
            G_MAJOR, KeyUtils::calculateGlobalKey({{C_MAJOR, 0}, {G_MAJOR, 100}}, 300, sampleRate));
    // A tie goes to the lower key.
    EXPECT_EQ(
            C_MAJOR, KeyUtils::calculateGlobalKey({{C_MAJOR, 0}, {G_MAJOR, 150}}, 300, sampleRate));
    // Durations of one key add up.
    EXPECT_EQ(C_MAJOR, KeyUtils::calculateGlobalKey(
                               {{C_MAJOR, 0}, {G_MAJOR, 100}, {C_MAJOR, 220}}, 300, sampleRate));
    EXPECT_EQ(A_MINOR, KeyUtils::calculateGlobalKey({{A_MINOR, 5000}}, 300, sampleRate));
    EXPECT_EQ(INVALID, KeyUtils::calculateGlobalKey({}, 300, sampleRate));
}

// Naming and parsing on several threads while the notation changes.
TEST_F(KeyUtilsTest, NotationIsSharedSafely) {
    std::atomic<bool> stop = false;
    std::atomic<int> wrong = 0;
    QThread* pWriter = QThread::create([&stop] {
        int round = 0;
        while (!stop) {
            QMap<ChromaticKey, QString> notation;
            notation.insert(C_MAJOR, QStringLiteral("do%1").arg(round++ % 3));
            KeyUtils::setNotation(notation);
        }
    });
    QList<QThread*> readers;
    for (int i = 0; i < 3; ++i) {
        readers.append(QThread::create([&wrong] {
            for (int j = 0; j < 20000; ++j) {
                const QString name = KeyUtils::keyToString(C_MAJOR, Notation::Custom);
                if (!name.startsWith("do") && name != "C") {
                    ++wrong;
                }
                if (KeyUtils::guessKeyFromText(QStringLiteral("Am")) != A_MINOR) {
                    ++wrong;
                }
            }
        }));
    }
    pWriter->start();
    for (QThread* pReader : readers) {
        pReader->start();
    }
    for (QThread* pReader : readers) {
        pReader->wait();
        delete pReader;
    }
    stop = true;
    pWriter->wait();
    delete pWriter;
    EXPECT_EQ(0, wrong);
}

TEST_F(KeyUtilsTest, FormatGlobalKey) {
    EXPECT_EQ(QStringLiteral("8A"),
            KeyUtils::formatGlobalKey(
                    KeyFactory::makeBasicKeys(A_MINOR, USER), Notation::Lancelot));
    // Without a valid key the stored text is shown as it is.
    EXPECT_EQ(QStringLiteral("weird key"),
            KeyUtils::formatGlobalKey(
                    KeyFactory::makeBasicKeysKeepText(QStringLiteral("weird key"), FILE_METADATA),
                    Notation::Lancelot));
    EXPECT_EQ(QString(), KeyUtils::formatGlobalKey(Keys(), Notation::OpenKey));
}

// --- Keys and KeyFactory ---

TEST(KeysTest, EmptyKeys) {
    const Keys empty;
    EXPECT_TRUE(empty.toByteArray().isEmpty());
    EXPECT_EQ(Keys(), empty);
    EXPECT_EQ(INVALID, empty.getGlobalKey());
    EXPECT_EQ(QString(), empty.getGlobalKeyText());
    EXPECT_EQ(0, empty.getGlobalTuningFrequencyHz());
    EXPECT_EQ(QStringLiteral("KeyMap-1.0"), empty.getVersion());
    Keys other;
    other.setSubVersion(QStringLiteral("x"));
    EXPECT_NE(empty, other);
}

TEST(KeysTest, TuningFrequency) {
    Keys keys;
    keys.setGlobalTuningFrequencyHz(-1);
    EXPECT_EQ(0, keys.getGlobalTuningFrequencyHz());
    EXPECT_EQ(QByteArray::fromHex("290000000000000000"), keys.toByteArray());
    EXPECT_NE(Keys(), keys);
    keys.setGlobalTuningFrequencyHz(std::nan(""));
    EXPECT_TRUE(std::isnan(keys.getGlobalTuningFrequencyHz()));
    keys.setGlobalTuningFrequencyHz(432);
    EXPECT_EQ(432, keys.getGlobalTuningFrequencyHz());
}

TEST(KeysTest, StoredBytesRoundTripWithUnknownFields) {
    const Keys keys = KeyFactory::makePreferredKeys(
            {{A_MINOR, 0}, {C_MAJOR, 1234.9}}, {}, kwelo::audio::SampleRate(44100), 3000, 0);
    // An unknown field 9 (varint 7) after the known ones.
    const QByteArray stored = keys.toByteArray() + QByteArray::fromHex("4807");
    const Keys read = KeyFactory::loadKeysFromByteArray(
            QStringLiteral("KeyMap-1.0"), QStringLiteral("sub"), &stored);
    EXPECT_EQ(C_MAJOR, read.getGlobalKey());
    EXPECT_EQ(QStringLiteral("sub"), read.getSubVersion());
    EXPECT_EQ(stored, read.toByteArray());
    // A stored key change with a tuning frequency (field 3) survives too.
    KeyMap keyMap = read.getKeyMap();
    keyMap.mutable_key_change(0)->set_tuning_frequency_hz(441);
    const QByteArray withTuning = QByteArray::fromStdString(keyMap.SerializeAsString());
    EXPECT_EQ(withTuning, Keys(&withTuning).toByteArray());
}

TEST(KeysTest, LoadFailures) {
    const QByteArray stored = KeyFactory::makeBasicKeys(D_MINOR, USER).toByteArray();
    EXPECT_EQ(Keys(), KeyFactory::loadKeysFromByteArray(
                              QStringLiteral("keymap-1.0"), QStringLiteral("sub"), &stored));
    EXPECT_EQ(Keys(), KeyFactory::loadKeysFromByteArray(QString(), QString(), &stored));

    LogCapture capture;
    const QByteArray garbage = QByteArray::fromHex("0A05ff");
    const Keys broken =
            KeyFactory::loadKeysFromByteArray(QStringLiteral("KeyMap-1.0"), QString(), &garbage);
    EXPECT_TRUE(capture.contains(
            QtDebugMsg, QStringLiteral("ERROR: Could not parse Keys from QByteArray of size 3")));
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("Successfully deserialized KeyMap")));
    EXPECT_TRUE(broken.toByteArray().isEmpty());
    EXPECT_EQ(INVALID, broken.getGlobalKey());
    // A key value outside the enumeration is not taken.
    const QByteArray outOfRange = QByteArray::fromHex("0819");
    const Keys unknownKey(&outOfRange);
    EXPECT_EQ(INVALID, unknownKey.getGlobalKey());
    EXPECT_EQ(outOfRange, unknownKey.toByteArray());
}

TEST(KeyFactoryTest, BasicKeys) {
    const Keys basic = KeyFactory::makeBasicKeys(D_FLAT_MAJOR, FILE_METADATA);
    EXPECT_EQ(D_FLAT_MAJOR, basic.getGlobalKey());
    EXPECT_EQ(QStringLiteral("Db"), basic.getGlobalKeyText());
    EXPECT_EQ(FILE_METADATA, basic.getSource());
    EXPECT_FALSE(basic.getKeyMap().has_global_tuning_frequency_hz());
    EXPECT_EQ(QByteArray::fromHex("0802"
                                  "12024462"
                                  "2001"),
            basic.toByteArray());
    EXPECT_EQ(QString(), KeyFactory::makeBasicKeys(INVALID, USER).getGlobalKeyText());

    const Keys normalized = KeyFactory::makeBasicKeysNormalized(QStringLiteral("8A"), USER);
    EXPECT_EQ(A_MINOR, normalized.getGlobalKey());
    EXPECT_EQ(QStringLiteral("Am"), normalized.getGlobalKeyText());
}

TEST(KeyFactoryTest, KeepText) {
    struct Case {
        const char* text;
        ChromaticKey key;
        double tuningHz;  // 0: no tuning frequency
    };
    const Case cases[] = {
            {"12m", D_MINOR, 0},
            {"Am +50", B_FLAT_MINOR, 440 * std::pow(2.0, -50.0 / 1200)},
            {"C +20", C_MAJOR, 440 * std::pow(2.0, 20.0 / 1200)},
            {"8A +100", B_FLAT_MINOR, 440},
            {"Am -150 ", G_MINOR, 440 * std::pow(2.0, 50.0 / 1200)},
            {"unknown +20", INVALID, 440 * std::pow(2.0, 20.0 / 1200)},
            {"Am +99999999999", A_MINOR, 0},
            {"Gibberish", INVALID, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Keys keys = KeyFactory::makeBasicKeysKeepText(QString::fromUtf8(c.text), USER);
        EXPECT_EQ(c.key, keys.getGlobalKey());
        EXPECT_EQ(QString::fromUtf8(c.text), keys.getGlobalKeyText());
        EXPECT_EQ(USER, keys.getSource());
        EXPECT_EQ(c.tuningHz != 0, keys.getKeyMap().has_global_tuning_frequency_hz());
        EXPECT_DOUBLE_EQ(c.tuningHz, keys.getGlobalTuningFrequencyHz());
    }
}

TEST(KeyFactoryTest, PreferredKeys) {
    QHash<QString, QString> info;
    info.insert(QStringLiteral("vamp_plugin_id"), QStringLiteral("qm-keydetector:2"));
    info.insert(QStringLiteral("fast_analysis"), QStringLiteral("1"));
    EXPECT_EQ(QStringLiteral("fast_analysis=1|vamp_plugin_id=qm-keydetector:2"),
            KeyFactory::getPreferredSubVersion(info));
    EXPECT_EQ(QString(), KeyFactory::getPreferredSubVersion({}));
    EXPECT_EQ(QStringLiteral("KeyMap-1.0"), KeyFactory::getPreferredVersion());

    const Keys keys = KeyFactory::makePreferredKeys(
            {{C_MAJOR, -0.5}, {G_MAJOR, 1234.9}}, info, kwelo::audio::SampleRate(44100), 100000, 0);
    const KeyMap& map = keys.getKeyMap();
    ASSERT_EQ(2, map.key_change_size());
    EXPECT_EQ(-1, map.key_change(0).frame_position());
    EXPECT_EQ(1234, map.key_change(1).frame_position());
    EXPECT_EQ(G_MAJOR, keys.getGlobalKey());
    EXPECT_EQ(QStringLiteral("G"), keys.getGlobalKeyText());
    EXPECT_EQ(ANALYZER, keys.getSource());
    EXPECT_TRUE(map.has_global_tuning_frequency_hz());
    EXPECT_EQ(QStringLiteral("fast_analysis=1|vamp_plugin_id=qm-keydetector:2"),
            keys.getSubVersion());

    // Positions beyond 32 bits stay out of the list but count for the key.
    const Keys far = KeyFactory::makePreferredKeys({{C_MAJOR, 0}, {E_MINOR, 3e9}}, {},
            kwelo::audio::SampleRate(44100), SINT{9000000000}, 0);
    EXPECT_EQ(1, far.getKeyMap().key_change_size());
    EXPECT_EQ(E_MINOR, far.getGlobalKey());
}

TEST(KeyFactoryTest, SubVersionSkipsAmbiguousEntries) {
    LogCapture capture;
    QHash<QString, QString> info;
    info.insert(QStringLiteral("a|b"), QStringLiteral("1"));
    info.insert(QStringLiteral("c"), QStringLiteral("x=y"));
    info.insert(QStringLiteral("d"), QStringLiteral("2"));
    EXPECT_EQ(QStringLiteral("d=2"), KeyFactory::getPreferredSubVersion(info));
    EXPECT_TRUE(capture.contains(QtDebugMsg,
            QStringLiteral("ERROR: Your analyzer key/value contains invalid characters:")));
}

}  // namespace
