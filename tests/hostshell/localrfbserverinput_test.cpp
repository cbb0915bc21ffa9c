#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include "hostshell/rfbfixture.h"
#include "support/logcapture.h"

namespace kwelo::test {
namespace {

using rfb::Client;
using rfb::keyMessage;
using rfb::pointerMessage;

QByteArray press(std::uint32_t keysym) {
    return keyMessage(true, keysym);
}
QByteArray release(std::uint32_t keysym) {
    return keyMessage(false, keysym);
}

class InputFixture : public RfbServerFixture {
  protected:
    void SetUp() override {
        RfbServerFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_recorder = std::make_unique<EventRecorder>(&m_scene->window());
    }
    void TearDown() override {
        m_recorder.reset();
        RfbServerFixture::TearDown();
    }

    // Sends the bytes and returns the events they caused.
    QStringList eventsOf(Client& client, const QByteArray& bytes) {
        m_recorder->lines.clear();
        EXPECT_TRUE(client.send(bytes));
        client.pumpFor(30);
        return m_recorder->lines;
    }

    std::unique_ptr<EventRecorder> m_recorder;
};

struct InputCase {
    const char* name;
    QByteArray bytes;
    QStringList events;
};

void PrintTo(const InputCase& value, std::ostream* out) {
    *out << value.name;
}


class InputTest : public InputFixture, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputTest, BecomesWindowEvents) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    EXPECT_EQ(eventsOf(client, GetParam().bytes), GetParam().events);
}

const QStringList kNoEvents;

INSTANTIATE_TEST_SUITE_P(LocalRfbServer,
        InputTest,
        ::testing::Values(
                InputCase{"LatinSmallA",
                        press(0x61) + release(0x61),
                        {"KeyPress key=41 text=a mods=-", "KeyRelease key=41 text=a mods=-"}},
                InputCase{"SharpSUpperCaseIsS", press(0xDF), {"KeyPress key=53 text=ß mods=-"}},
                InputCase{"YDiaeresis", press(0xFF), {"KeyPress key=178 text=ÿ mods=-"}},
                InputCase{"UnicodeGivesTextOnly",
                        press(0x0100263A),
                        {QStringLiteral("KeyPress key=0 text=\u263A mods=-")}},
                InputCase{"UnicodeBeyondBmp",
                        press(0x0101F600),
                        {QStringLiteral("KeyPress key=0 text=") + QString::fromUcs4(U"\U0001F600") +
                                " mods=-"}},
                InputCase{"SurrogateAndBeyondUnicodeIgnored",
                        press(0x0100D800) + press(0x0100DFFF) + press(0x01110000),
                        kNoEvents},
                InputCase{"RightModifiersIgnored",
                        press(0xFFE2) + press(0xFFE4) + press(0xFFEA) + press(0xFFEC) + press(0x61),
                        {"KeyPress key=41 text=a mods=-"}},
                InputCase{"OtherKeysymsIgnored",
                        press(0x1F) + press(0xFFB0) + press(0xFFCA) + press(0xFF0A) + press(0x100) +
                                press(0xFFFFFF),
                        kNoEvents},
                InputCase{"ControlIsMeta",
                        press(0xFFE3) + release(0xFFE3),
                        {"KeyPress key=1000022 text= mods=Meta", "KeyRelease key=1000022 text= mods=-"}},
                InputCase{"SuperIsControl",
                        press(0xFFEB) + release(0xFFEB),
                        {"KeyPress key=1000021 text= mods=Ctrl", "KeyRelease key=1000021 text= mods=-"}},
                InputCase{"AltAndShift",
                        press(0xFFE9) + press(0xFFE1) + press(0x41) + release(0xFFE9) + release(0xFFE1),
                        {"KeyPress key=1000023 text= mods=Alt",
                                "KeyPress key=1000020 text= mods=Shift+Alt",
                                "KeyPress key=41 text=A mods=Shift+Alt",
                                "KeyRelease key=1000023 text= mods=Shift",
                                "KeyRelease key=1000020 text= mods=-"}},
                InputCase{"NamedKeys",
                        press(0xFF08) + press(0xFF09) + press(0xFF0D) + press(0xFF1B) + press(0xFF50) +
                                press(0xFF51) + press(0xFF52) + press(0xFF53) + press(0xFF54) +
                                press(0xFF55) + press(0xFF56) + press(0xFF57) + press(0xFF63) +
                                press(0xFFFF) + press(0xFFBE) + press(0xFFC9),
                        {"KeyPress key=1000003 text= mods=-",
                                "KeyPress key=1000001 text= mods=-",
                                "KeyPress key=1000004 text= mods=-",
                                "KeyPress key=1000000 text= mods=-",
                                "KeyPress key=1000010 text= mods=-",
                                "KeyPress key=1000012 text= mods=-",
                                "KeyPress key=1000013 text= mods=-",
                                "KeyPress key=1000014 text= mods=-",
                                "KeyPress key=1000015 text= mods=-",
                                "KeyPress key=1000016 text= mods=-",
                                "KeyPress key=1000017 text= mods=-",
                                "KeyPress key=1000011 text= mods=-",
                                "KeyPress key=1000006 text= mods=-",
                                "KeyPress key=1000007 text= mods=-",
                                "KeyPress key=1000030 text= mods=-",
                                "KeyPress key=100003b text= mods=-"}},
                InputCase{"SecondPressRepeats",
                        press(0x62) + keyMessage(true, 0x62).replace(1, 1, "\x80") + release(0x62),
                        {"KeyPress key=42 text=b mods=-",
                                "KeyPress key=42 text=b mods=- repeat",
                                "KeyRelease key=42 text=b mods=-"}},
                InputCase{"ReleaseOfAKeyNotHeldIsDelivered",
                        release(0x63),
                        {"KeyRelease key=43 text=c mods=-"}},
                InputCase{"InsertWithShiftAndNoPasteBufferIsAKey",
                        press(0xFFE1) + press(0xFF63) + release(0xFF63),
                        {"KeyPress key=1000020 text= mods=Shift",
                                "KeyPress key=1000006 text= mods=Shift",
                                "KeyRelease key=1000006 text= mods=Shift"}},
                InputCase{"PointerIsClampedToTheWindow",
                        pointerMessage(0, 5000, 10) + pointerMessage(0, 0, 65535),
                        {"Move at=1439,5 buttons=0 mods=-", "Move at=0,899 buttons=0 mods=-"}},
                InputCase{"HalfPixelPositions",
                        pointerMessage(0, 201, 3),
                        {"Move at=100.5,1.5 buttons=0 mods=-"}},
                InputCase{"ButtonsPressAndReleaseInOrder",
                        pointerMessage(0x01, 200, 100) + pointerMessage(0x05, 200, 100) +
                                pointerMessage(0x00, 200, 100),
                        {"Press L at=100,50 buttons=1 mods=-",
                                "Move at=100,50 buttons=1 mods=-",
                                "Press R at=100,50 buttons=3 mods=-",
                                "Move at=100,50 buttons=3 mods=-",
                                "Release L at=100,50 buttons=2 mods=-",
                                "Release R at=100,50 buttons=0 mods=-",
                                "Move at=100,50 buttons=0 mods=-"}},
                InputCase{"MiddleButtonWithShift",
                        press(0xFFE1) + pointerMessage(0x02, 20, 20),
                        {"KeyPress key=1000020 text= mods=Shift",
                                "Press M at=10,10 buttons=4 mods=Shift",
                                "Move at=10,10 buttons=4 mods=Shift"}},
                InputCase{"WheelBits",
                        pointerMessage(0x08, 20, 20) + pointerMessage(0x00, 20, 20) +
                                pointerMessage(0x18, 20, 20) + pointerMessage(0x28, 20, 20) +
                                pointerMessage(0x40, 20, 20) + pointerMessage(0x80, 20, 20),
                        {"Move at=10,10 buttons=0 mods=-",
                                "Wheel at=10,10 pixel=0,0 angle=0,120 phase=0 buttons=0",
                                "Move at=10,10 buttons=0 mods=-",
                                "Move at=10,10 buttons=0 mods=-",
                                "Move at=10,10 buttons=0 mods=-",
                                "Wheel at=10,10 pixel=0,0 angle=120,120 phase=0 buttons=0",
                                "Move at=10,10 buttons=0 mods=-",
                                "Wheel at=10,10 pixel=0,0 angle=-120,0 phase=0 buttons=0",
                                "Move at=10,10 buttons=0 mods=-"}}),
        [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST_F(InputFixture, KeyAndMouseEventsCarryTheServerClock) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    eventsOf(client, press(0x61) + pointerMessage(1, 10, 10));
    ASSERT_EQ(m_recorder->keyAndMouseTimestamps.size(), 3);
    EXPECT_LE(m_recorder->keyAndMouseTimestamps[0], m_recorder->keyAndMouseTimestamps[1]);
    // The wheel bits carry no time stamp.
    eventsOf(client, pointerMessage(0x09, 10, 10));
    ASSERT_EQ(m_recorder->timestamps.size(), 1);
    EXPECT_EQ(m_recorder->timestamps[0], 0u);
}

TEST_F(InputFixture, At256HeldKeysARepeatIsFineAndANewKeyDropsTheClient) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    QByteArray keys;
    for (int i = 0; i < 256; ++i) {
        keys += press(0x01000100 + i);
    }
    eventsOf(client, keys);
    EXPECT_TRUE(m_server->inputHeld());
    EXPECT_EQ(eventsOf(client, press(0x01000100)),
            QStringList{QStringLiteral("KeyPress key=0 text=\u0100 mods=- repeat")});
    const QStringList events = eventsOf(client, press(0x61));
    EXPECT_TRUE(client.waitClosed());
    // No press of the 257th key; the 256 held ones are released.
    EXPECT_FALSE(events.contains(QStringLiteral("KeyPress key=41 text=a mods=-")));
    EXPECT_EQ(events.filter(QStringLiteral("KeyRelease")).size(), 256);
    EXPECT_FALSE(m_server->inputHeld());
}

TEST_F(InputFixture, DisconnectReleasesHeldButtonsAndKeys) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    eventsOf(client, pointerMessage(0x01, 40, 60) + press(0xFFE1));
    EXPECT_TRUE(m_server->inputHeld());
    m_recorder->lines.clear();
    client.close();
    ASSERT_TRUE(waitUntil([&]() { return !m_server->inputHeld(); }));
    EXPECT_EQ(m_recorder->lines,
            (QStringList{"Release L at=20,30 buttons=0 mods=Shift",
                    "KeyRelease key=1000020 text= mods=-"}));

    // The next client starts without modifiers; the pointer stays where it was.
    Client next;
    ASSERT_TRUE(connectAndHandshake(next));
    EXPECT_EQ(eventsOf(next, press(0x61)), QStringList{"KeyPress key=41 text=a mods=-"});
}

TEST_F(InputFixture, ASlowClientDrippingBytesIsServedTheSame) {
    Client client;
    ASSERT_TRUE(client.connectTo(m_socketPath));
    ASSERT_EQ(client.read(12), QByteArray("RFB 003.008\n"));
    const QByteArray bytes = QByteArray("RFB 003.008\n") + '\x01' + '\x01';
    for (char byte : bytes) {
        ASSERT_TRUE(client.send(QByteArray(1, byte)));
        client.pumpFor(1);
    }
    ASSERT_TRUE(client.read(2 + 4 + 24 + 68));
    const QByteArray messages = rfb::setEncodingsMessage({rfb::kEncodingRaw}) +
            rfb::cutTextMessage("text") + press(0x61) + pointerMessage(0x01, 10, 10) +
            release(0x61) + rfb::updateRequestMessage(false);
    m_recorder->lines.clear();
    for (char byte : messages) {
        ASSERT_TRUE(client.send(QByteArray(1, byte)));
        client.pumpFor(1);
    }
    EXPECT_EQ(m_recorder->lines,
            (QStringList{"KeyPress key=41 text=a mods=-",
                    "Press L at=5,5 buttons=1 mods=-",
                    "Move at=5,5 buttons=1 mods=-",
                    "KeyRelease key=41 text=a mods=-"}));
    EXPECT_TRUE(waitFrameWanted());
}

TEST_F(InputFixture, AClientGoneMidMessageLeavesNothingBehind) {
    const QByteArray partials[] = {
            QByteArray("RFB 003"),
            rfb::setEncodingsMessage({1, 2, 3}).left(9),
            rfb::cutTextMessage(QByteArray(1000, 'x')).left(500),
            press(0xFFE1) + pointerMessage(0x01, 10, 10) + press(0x61).left(5),
            rfb::precisionWheelMessage({}).left(31),
            rfb::setDesktopSizeMessage(1280, 720).left(12),
    };
    for (const QByteArray& partial : partials) {
        SCOPED_TRACE(partial.toHex().toStdString());
        Client client;
        if (partial.startsWith("RFB")) {
            ASSERT_TRUE(client.connectTo(m_socketPath));
        } else {
            ASSERT_TRUE(connectAndHandshake(client));
        }
        ASSERT_TRUE(client.send(partial));
        client.pumpFor(10);
        client.close();
        ASSERT_TRUE(waitUntil([&]() { return !m_server->inputHeld(); }));
        // The next client starts clean: its first message is read from its
        // first byte.
        Client next;
        ASSERT_TRUE(waitUntil([&]() { return connectAndHandshake(next); }));
        EXPECT_EQ(eventsOf(next, press(0x62)), QStringList{"KeyPress key=42 text=b mods=-"});
        next.close();
        ASSERT_TRUE(waitUntil([&]() { return !m_server->inputHeld(); }));
        next.pumpFor(20);
    }
}

TEST_F(InputFixture, DestroyingTheServerReleasesInputAndClosesTheClient) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    eventsOf(client, press(0xFFE9) + pointerMessage(0x04, 100, 100));
    m_recorder->lines.clear();
    m_server.reset();
    EXPECT_EQ(m_recorder->lines,
            (QStringList{"Release R at=50,50 buttons=0 mods=Alt",
                    "KeyRelease key=1000023 text= mods=-"}));
    EXPECT_TRUE(client.waitClosed());
}

TEST_F(InputFixture, InputTraceLine) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    LogCapture capture;
    qputenv("OSTREL_QA_INPUT_TRACE", "1");
    eventsOf(client, pointerMessage(0x01, 20, 30));
    qputenv("OSTREL_QA_INPUT_TRACE", "2");
    eventsOf(client, pointerMessage(0x00, 20, 30));
    qunsetenv("OSTREL_QA_INPUT_TRACE");
    eventsOf(client, pointerMessage(0x00, 20, 30));
    QStringList traces;
    for (const CapturedMessage& message : capture.messages()) {
        if (message.text.startsWith(QLatin1String("DJ_INPUT"))) {
            traces << message.text;
            EXPECT_EQ(message.type, QtInfoMsg);
            EXPECT_EQ(message.category, QStringLiteral("default"));
        }
    }
    EXPECT_EQ(traces, QStringList{"DJ_INPUT 1 QPointF(10,15) QSize(1440, 900)"});
}

// File paste: Shift+Insert with a URI list in the paste buffer.
class PasteTest : public InputFixture {
  protected:
    QString file(const QString& name) {
        return m_dir.writeFile(QStringLiteral("files/") + name, "data");
    }
    static QByteArray url(const QString& path) {
        return QUrl::fromLocalFile(path).toEncoded();
    }
    // Pastes with Shift held at pointer 31,41 (framebuffer 62,82).
    QStringList paste(Client& client, const QByteArray& buffer) {
        eventsOf(client, pointerMessage(0, 62, 82) + press(0xFFE1) + rfb::cutTextMessage(buffer));
        return eventsOf(client, press(0xFF63) + release(0xFF63));
    }
};

TEST_F(PasteTest, DropsTheListedFilesAtThePointer) {
    const QString a = file(QStringLiteral("a.mp3"));
    const QString b = file(QStringLiteral("b ü.flac"));
    // A link to a regular file counts as the file.
    const QString link = m_dir.filePath(QStringLiteral("files/link.wav"));
    ASSERT_TRUE(QFile::link(a, link));
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    const QByteArray buffer = "  " + url(a) + "  \r\n# a comment\n\n" + url(b) + "\n" + url(link);
    const QString urls = QStringList{a, b, link}.join('|');
    EXPECT_EQ(paste(client, buffer),
            (QStringList{"DragEnter at=31,41 actions=1 buttons=1 mods=- urls=" + urls,
                    "Drop at=31,41 actions=1 buttons=1 mods=- urls=" + urls}));
    // The buffer was emptied: Shift+Insert is a key again.
    EXPECT_EQ(eventsOf(client, press(0xFF63)),
            QStringList{"KeyPress key=1000006 text= mods=Shift"});
    // The swallowed Insert never counted as held.
    eventsOf(client, release(0xFF63) + release(0xFFE1));
    EXPECT_FALSE(m_server->inputHeld());
}

TEST_F(PasteTest, AnyUnacceptableLineCancelsThePaste) {
    const QString a = file(QStringLiteral("a.mp3"));
    QByteArray sixtyFive;
    for (int i = 0; i < 65; ++i) {
        sixtyFive += url(file(QStringLiteral("f%1.mp3").arg(i))) + "\n";
    }
    const struct {
        const char* name;
        QByteArray buffer;
    } cases[] = {
            {"host", "file://localhost" + a.toUtf8() + "\n" + url(a)},
            {"directory", url(a) + "\n" + url(m_dir.filePath(QStringLiteral("files")))},
            {"missing", url(a) + "\n" + url(m_dir.filePath(QStringLiteral("files/none.mp3")))},
            {"not a file URL", url(a) + "\nhttps://example.org/a.mp3"},
            {"relative", "a.mp3"},
            {"not strict", "file:///tmp/a b.mp3"},
            {"65 files", sixtyFive},
            {"only comments", "# nothing\n\n   \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        ASSERT_TRUE(connectAndHandshake(client));
        // Neither the press nor the release of Insert reaches the window.
        EXPECT_EQ(paste(client, c.buffer), kNoEvents);
        // The buffer stays for another try: the key is swallowed again.
        EXPECT_EQ(eventsOf(client, press(0xFF63) + release(0xFF63)), kNoEvents);
        client.close();
        ASSERT_TRUE(waitUntil([&]() { return !m_server->inputHeld(); }));
    }
    // 64 files are fine.
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    const QByteArray sixtyFour = sixtyFive.left(sixtyFive.lastIndexOf('\n', sixtyFive.size() - 2));
    EXPECT_EQ(paste(client, sixtyFour).size(), 2);
}

TEST_F(PasteTest, InsertPressedBeforeThePasteAppliedIsNotLeftHeld) {
    const QString a = file(QStringLiteral("a.mp3"));
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    // Insert goes down as a key, then the buffer fills and Shift goes down:
    // the release is swallowed by the paste rule but still ends the key.
    eventsOf(client, press(0xFF63) + rfb::cutTextMessage(url(a)) + press(0xFFE1));
    eventsOf(client, release(0xFF63) + release(0xFFE1));
    EXPECT_FALSE(m_server->inputHeld());
}

// Precision wheel: fixed-point deltas, carries, phases, time stamps.
rfb::PrecisionWheel wheelAt(std::uint8_t scrollPhase,
        std::uint8_t momentumPhase,
        double pixelX,
        double pixelY,
        double angleX,
        double angleY,
        std::uint32_t time = 1000) {
    rfb::PrecisionWheel wheel;
    wheel.x = 200;
    wheel.y = 100;
    wheel.scrollPhase = scrollPhase;
    wheel.momentumPhase = momentumPhase;
    wheel.pixelDeltaX = rfb::fixed(pixelX);
    wheel.pixelDeltaY = rfb::fixed(pixelY);
    wheel.angleDeltaX = rfb::fixed(angleX);
    wheel.angleDeltaY = rfb::fixed(angleY);
    wheel.timeMs = time;
    return wheel;
}

QByteArray wheels(std::initializer_list<rfb::PrecisionWheel> list) {
    QByteArray bytes;
    for (const rfb::PrecisionWheel& wheel : list) {
        bytes += rfb::precisionWheelMessage(wheel);
    }
    return bytes;
}

rfb::PrecisionWheel withFlags(rfb::PrecisionWheel wheel, std::uint8_t flags) {
    wheel.flags = flags;
    return wheel;
}

rfb::PrecisionWheel withButtons(rfb::PrecisionWheel wheel, std::uint8_t buttons) {
    wheel.buttons = buttons;
    return wheel;
}

QString wheelLine(const char* pixel, const char* angle, int phase, const char* extra = "") {
    return QStringLiteral("Wheel at=100,50 pixel=%1 angle=%2 phase=%3 buttons=0%4")
            .arg(pixel, angle)
            .arg(phase)
            .arg(extra);
}

// Qt::ScrollPhase values.
constexpr int kNoPhase = 0;
constexpr int kBegin = 1;
constexpr int kUpdate = 2;
constexpr int kEnd = 3;
constexpr int kMomentum = 4;

class PrecisionWheelTest : public InputFixture, public ::testing::WithParamInterface<InputCase> {};

TEST_P(PrecisionWheelTest, BecomesWheelEvents) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client, {rfb::kEncodingRaw, rfb::kEncodingPrecisionWheel}));
    EXPECT_EQ(eventsOf(client, GetParam().bytes), GetParam().events);
    EXPECT_TRUE(client.isOpen());
}

INSTANTIATE_TEST_SUITE_P(LocalRfbServer,
        PrecisionWheelTest,
        ::testing::Values(
                // At ratio 2.0 pixel deltas 3 and 3 give 2 and 1; -3 gives -2.
                InputCase{"PixelCarriesAtRatio2",
                        wheels({wheelAt(1, 0, 3, -3, 0, 0),
                                wheelAt(2, 0, 3, -3, 0, 0),
                                wheelAt(2, 0, 0, 0, 0, 0)}),
                        {wheelLine("2,-2", "0,0", kBegin),
                                wheelLine("1,-1", "0,0", kUpdate),
                                wheelLine("0,0", "0,0", kUpdate)}},
                InputCase{"FixedPointAngles",
                        wheels({wheelAt(1, 0, 0, 0, 1.5, -0.5), wheelAt(2, 0, 0, 0, 1.5, -0.5)}),
                        // 1.5 gives 2 (carry -0.5), -0.5 gives -1 (carry 0.5); then
                        // 1.5 - 0.5 = 1 and -0.5 + 0.5 = 0.
                        {wheelLine("0,0", "2,-1", kBegin), wheelLine("0,0", "1,0", kUpdate)}},
                InputCase{"ScrollThenMomentumPhases",
                        wheels({wheelAt(1, 0, 0, 2, 0, 12),
                                wheelAt(2, 0, 0, 2, 0, 12),
                                wheelAt(2, 0, 0, 2, 0, 12),
                                wheelAt(4, 0, 0, 0, 0, 0),
                                wheelAt(0, 2, 0, 2, 0, 12),
                                wheelAt(0, 3, 0, 2, 0, 12),
                                wheelAt(0, 3, 0, 2, 0, 12),
                                wheelAt(0, 4, 0, 0, 0, 0)}),
                        {wheelLine("0,1", "0,12", kBegin),
                                wheelLine("0,1", "0,12", kUpdate),
                                wheelLine("0,1", "0,12", kUpdate),
                                wheelLine("0,0", "0,0", kEnd),
                                wheelLine("0,1", "0,12", kBegin),
                                wheelLine("0,1", "0,12", kMomentum),
                                wheelLine("0,1", "0,12", kMomentum),
                                wheelLine("0,0", "0,0", kEnd)}},
                InputCase{"CancelSendsEndWithZeroDeltasAndClearsCarries",
                        wheels({wheelAt(1, 0, 3, 0, 0, 0),
                                wheelAt(5, 0, 3, 3, 30, 30),
                                wheelAt(0, 0, 3, 0, 0, 0)}),
                        {wheelLine("2,0", "0,0", kBegin),
                                wheelLine("0,0", "0,0", kEnd),
                                wheelLine("2,0", "0,0", kNoPhase)}},
                InputCase{"UnphasedZeroSendsNothingButButtons",
                        wheels({wheelAt(0, 0, 0, 0, 0, 0),
                                withButtons(wheelAt(0, 0, 0, 0, 0, 0), 1),
                                withButtons(wheelAt(0, 0, 0.4, 0, 0, 0), 0)}),
                        {"Press L at=100,50 buttons=1 mods=-", "Release L at=100,50 buttons=0 mods=-"}},
                InputCase{"MomentumFlagAndScrollPhase3",
                        wheels({withFlags(wheelAt(0, 0, 0, 0, 0, 120), 4),
                                wheelAt(3, 0, 0, 0, 0, 120),
                                wheelAt(1, 0, 0, 0, 0, 120)}),
                        {wheelLine("0,0", "0,120", kMomentum),
                                wheelLine("0,0", "0,120", kUpdate),
                                wheelLine("0,0", "0,120", kUpdate)}},
                InputCase{"InvertedAndSynthesizedFlags",
                        wheels({withFlags(wheelAt(0, 0, 0, 0, 0, 120), 3)}),
                        {wheelLine("0,0", "0,120", kNoPhase, " inverted synth")}},
                InputCase{"Extremes",
                        wheels({wheelAt(0, 0, 8192, -8192, 8192, -8192)}),
                        {wheelLine("4096,-4096", "8192,-8192", kNoPhase)}}),
        [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST_F(InputFixture, PrecisionWheelTimestampsFollowTheClientClock) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client, {rfb::kEncodingRaw, rfb::kEncodingPrecisionWheel}));
    const std::uint32_t times[] = {1000, 1000, 1010, 0xFFFFFFF0, 0x10, 70000};
    // 1000 -> 0xFFFFFFF0 and 0x10 -> 70000 are jumps the server clock covers.
    QByteArray bytes;
    for (std::uint32_t time : times) {
        bytes += rfb::precisionWheelMessage(wheelAt(0, 0, 0, 0, 0, 120, time));
    }
    eventsOf(client, bytes);
    const QList<quint64>& ts = m_recorder->timestamps;
    ASSERT_EQ(ts.size(), 6);
    EXPECT_EQ(ts[1], ts[0] + 1);
    EXPECT_EQ(ts[2], ts[1] + 10);
    EXPECT_GT(ts[3], ts[2]);
    EXPECT_EQ(ts[4], ts[3] + 32);
    EXPECT_GT(ts[5], ts[4]);
    EXPECT_LT(ts[5], ts[4] + 60000);
}

TEST_F(InputFixture, DisconnectMidGestureEndsIt) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client, {rfb::kEncodingRaw, rfb::kEncodingPrecisionWheel}));
    eventsOf(client, wheels({wheelAt(1, 0, 0, 3, 0, 0)}));
    m_recorder->lines.clear();
    client.close();
    ASSERT_TRUE(waitUntil([&]() { return !m_recorder->lines.isEmpty(); }));
    EXPECT_EQ(m_recorder->lines, QStringList{wheelLine("0,0", "0,0", kEnd)});

    // A new connection starts without carry: 1.5 rounds to 2 again.
    Client next;
    ASSERT_TRUE(connectAndHandshake(next, {rfb::kEncodingRaw, rfb::kEncodingPrecisionWheel}));
    EXPECT_EQ(eventsOf(next, wheels({wheelAt(0, 0, 3, 0, 0, 0)})),
            QStringList{wheelLine("2,0", "0,0", kNoPhase)});
}

} // namespace
} // namespace kwelo::test
