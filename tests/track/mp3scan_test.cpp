#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "mp3guessenc/mp3guessenc.h"
#include "mp3guessenc/scanner.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "track/serato/seratotags.h"

namespace {

using kwelo::test::TempDir;

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Half a second of a tone, encoded by lame with the given options.
QString encode(
        const TempDir& dir, const QString& name, int sampleRate, const QStringList& options) {
    const QString wav = dir.filePath(name + ".wav");
    const QString mp3 = dir.filePath(name + ".mp3");
    if (!run("sox", {"-R", "-n", "-r", QString::number(sampleRate), "-c", "2", wav, "synth", "0.5",
                            "sine", "440"}) ||
            !run("lame", QStringList{"--quiet"} + options + QStringList{wav, mp3})) {
        return QString();
    }
    return mp3;
}

int classify(const QString& path) {
    return mp3guessenc_timing_shift_case(QFile::encodeName(path).constData());
}

QByteArray readAll(const QString& path) {
    return TempDir::readFile(path);
}

class Mp3ScanTest : public testing::Test {
  protected:
    void SetUp() override {
        KWELO_REQUIRE_TOOLS("sox", "lame");
        ASSERT_TRUE(m_dir.isValid());
    }
    TempDir m_dir;
};

TEST_F(Mp3ScanTest, LameFilesWithAndWithoutInfoTag) {
    for (const int sampleRate : {44100, 48000, 32000}) {
        SCOPED_TRACE(sampleRate);
        const QString name = QString::number(sampleRate);
        const QString tagged = encode(m_dir, "tagged" + name, sampleRate, {});
        const QString untagged = encode(m_dir, "untagged" + name, sampleRate, {"-t"});
        const QString vbr = encode(m_dir, "vbr" + name, sampleRate, {"-V", "2"});
        ASSERT_FALSE(tagged.isEmpty());
        ASSERT_FALSE(untagged.isEmpty());
        ASSERT_FALSE(vbr.isEmpty());
        // A LAME tag with a matching CRC; no tag at all.
        EXPECT_EQ(4, classify(tagged));
        EXPECT_EQ(4, classify(vbr));
        EXPECT_EQ(1, classify(untagged));
    }
}

TEST_F(Mp3ScanTest, ChangedTableOfContentsBreaksTheLameTagCrc) {
    const QString path = encode(m_dir, "vbr", 44100, {"-V", "2"});
    ASSERT_FALSE(path.isEmpty());
    QByteArray data = readAll(path);
    // lame writes an ID3v2 tag only when asked: the Xing tag lies at 36.
    const qsizetype xing = data.indexOf("Xing");
    ASSERT_GT(xing, 0);
    // Flags, frame count, byte count, then the table of contents.
    data[xing + 4 + 4 + 4 + 4 + 50] = static_cast<char>(data[xing + 4 + 4 + 4 + 4 + 50] ^ 0x01);
    EXPECT_EQ(3, classify(m_dir.writeFile("changed.mp3", data)));
}

TEST_F(Mp3ScanTest, LavcEncoderString) {
    const QString path = encode(m_dir, "vbr", 44100, {"-V", "2"});
    ASSERT_FALSE(path.isEmpty());
    QByteArray data = readAll(path);
    const qsizetype lame = data.indexOf("LAME3.");
    ASSERT_GT(lame, 0);
    data.replace(lame, 4, "Lavc");
    EXPECT_EQ(2, classify(m_dir.writeFile("lavc.mp3", data)));
    // A version before 3.90 has no LAME tag.
    data.replace(lame, 9, "LAME3.88 ");
    EXPECT_EQ(2, classify(m_dir.writeFile("old.mp3", data)));
}

TEST_F(Mp3ScanTest, TagsAroundTheAudio) {
    const QString path = encode(m_dir, "cbr", 44100, {});
    ASSERT_FALSE(path.isEmpty());
    const QByteArray audio = readAll(path);

    // ID3v2 (after 100 bytes of garbage) before, Lyrics3 v2, APE and ID3v1
    // after.
    QByteArray id3v2("ID3\x04\x00\x00\x00\x00\x00\x0A", 10);
    id3v2.append(10, '\0');
    QByteArray lyrics = "LYRICSBEGIN" + QByteArray("IND00003110");
    lyrics += QByteArray::number(lyrics.size()).rightJustified(6, '0') + "LYRICS200";
    QByteArray ape("APETAGEX\xD0\x07\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00", 16);
    ape.append(16, '\0');
    QByteArray id3v1("TAG");
    id3v1.append(125, '\0');
    const QByteArray data = QByteArray(100, 'x') + id3v2 + audio + lyrics + ape + id3v1;
    const QString tagged = m_dir.writeFile("tagged.mp3", data);

    const QString log = m_dir.filePath("diagnostics.txt");
    std::FILE* stream = std::fopen(QFile::encodeName(log).constData(), "w");
    ASSERT_TRUE(stream);
    mp3guessenc_set_diagnostics_stream(stream);
    EXPECT_EQ(4, classify(tagged));
    mp3guessenc_set_diagnostics_stream(nullptr);
    std::fclose(stream);
    EXPECT_TRUE(readAll(log).contains("Unexpected data at 0 (length in bytes: 100)"));
}

TEST_F(Mp3ScanTest, CorruptTagSizesEndTheStripping) {
    const QString path = encode(m_dir, "cbr", 44100, {"-t"});
    ASSERT_FALSE(path.isEmpty());
    const QByteArray audio = readAll(path);
    const struct {
        const char* name;
        QByteArray tail;
    } cases[] = {
            {"huge APE", QByteArray("APETAGEX\xD0\x07\x00\x00\xF0\xFF\xFF\xFF\x00\x00\x00\x00"
                                    "\x00\x00\x00\x80",
                                 20) +
                                 QByteArray(12, '\0')},
            {"empty APE", QByteArray("APETAGEX", 8) + QByteArray(24, '\0')},
            {"huge lyrics", QByteArray("999999LYRICS200")},
            {"bad ID3v2 footer", QByteArray("3DI\x04\x00\x00\x7F\x80\x7F\x7F", 10)},
            {"huge ID3v2 footer", QByteArray("3DI\x04\x00\x00\x7F\x7F\x7F\x7F", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(1, classify(m_dir.writeFile("corrupt.mp3", audio + c.tail)));
    }
}

TEST_F(Mp3ScanTest, DamagedFilesStayInsideTheirBytes) {
    // Cut and flipped copies of a real file: every result is a case, and
    // the sanitizer build checks that no read leaves the buffers.
    const QString path = encode(m_dir, "vbr", 32000, {"-V", "5"});
    ASSERT_FALSE(path.isEmpty());
    const QByteArray original = readAll(path);
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < 60; ++i) {
        QByteArray data = original.left(static_cast<qsizetype>(next() % original.size()) + 1);
        for (int flips = 0; flips < 8; ++flips) {
            const auto at = static_cast<qsizetype>(next() % data.size());
            data[at] = static_cast<char>(next());
        }
        const int result = classify(m_dir.writeFile("damaged.mp3", data));
        EXPECT_GE(result, 1);
        EXPECT_LE(result, 4);
    }
}

TEST_F(Mp3ScanTest, SeveralFilesAtOnce) {
    const QString tagged = encode(m_dir, "tagged", 44100, {});
    const QString untagged = encode(m_dir, "untagged", 48000, {"-t"});
    ASSERT_FALSE(tagged.isEmpty());
    ASSERT_FALSE(untagged.isEmpty());
    int results[8] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&results, i, &tagged, &untagged] {
            results[i] = classify(i % 2 ? untagged : tagged);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(i % 2 ? 1 : 4, results[i]);
    }
}

TEST_F(Mp3ScanTest, SeratoTimingOffsets) {
    const struct {
        int sampleRate;
        QStringList options;
        double ffmpegOffset;
        double coreAudioOffset;
    } cases[] = {
            {44100, {}, -26, -60},
            {48000, {"-t"}, -24, -12},
            {32000, {}, 0, -60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        const QString path = encode(m_dir, QString::number(c.sampleRate), c.sampleRate, c.options);
        ASSERT_FALSE(path.isEmpty());
        kwelo::test::LogCapture capture;
        const kwelo::audio::SignalInfo signalInfo(kwelo::audio::ChannelCount(2),
                kwelo::audio::SampleRate(static_cast<quint32>(c.sampleRate)));
        EXPECT_EQ(c.ffmpegOffset,
                kwelo::SeratoTags::guessTimingOffsetMillis(path, "mp3", signalInfo));
        EXPECT_EQ(c.coreAudioOffset,
                kwelo::SeratoTags::guessTimingOffsetMillisForDecoder(
                        path, QStringLiteral("Apple CoreAudio"), signalInfo.getSampleRate()));
    }
}

TEST_F(Mp3ScanTest, StreamScanCountsFramesAndFindsTheEncoder) {
    // Constant bitrate without an Info frame: every frame is audio.
    const QString path = encode(m_dir, "cbr", 44100, {"-t", "-b", "128"});
    ASSERT_FALSE(path.isEmpty());
    const QByteArray data = readAll(path);
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    ASSERT_TRUE(file);
    auto ctx = std::make_unique<mp3guessenc::scan_context>();
    mp3guessenc::init_scan_context(ctx.get(), file, data.size());
    mp3guessenc::stream_info si;
    mp3guessenc::encoder_info ei;
    mp3guessenc::clear_stream_info(&si, data.size());
    mp3guessenc::clear_encoder_info(&ei);
    int64_t offset = 0;
    mp3guessenc::scan(ctx.get(), &offset, &si, &ei, data.size(), 0, 0x40);
    std::fclose(file);

    // 417 or 418 bytes per frame at 128 kbit/s: the whole file.
    EXPECT_EQ(data.size(), si.total_bytes);
    EXPECT_EQ(data.size(), offset);
    EXPECT_NEAR(data.size() / 417.96, si.frames, 1);
    EXPECT_EQ(0u, si.rejected_frames);
    EXPECT_EQ(si.frames, si.frames_per_bitrate[9]);
    EXPECT_EQ(3u, ei.layer);
    EXPECT_EQ(44100, ei.samplerate);
    EXPECT_TRUE(ei.padding_seen);
    // lame leaves its name in the ancillary bytes.
    EXPECT_EQ(0, std::strncmp(ei.lame_string, "LAME3.", 6)) << ei.lame_string;
}

TEST(Mp3ScanReservoirTest, SeekSkipAndCopy) {
    auto ctx = std::make_unique<mp3guessenc::scan_context>();
    mp3guessenc::init_scan_context(ctx.get(), nullptr, 0);
    unsigned char block[100];
    for (int i = 0; i < 100; ++i) {
        block[i] = static_cast<unsigned char>(i);
    }
    // Two frames' main data with a 4-byte header between them.
    mp3guessenc::load_into_p23b(ctx.get(), block, 0, 50);
    mp3guessenc::load_into_p23b(ctx.get(), block + 50, (50 + 4) * 8, 50);
    // Positions are stream bit positions: the first block holds bits
    // 0..399, the second 432..831.
    ASSERT_TRUE(mp3guessenc::seek_p23b(ctx.get(), 49 * 8));
    EXPECT_EQ(0, mp3guessenc::skip_p23b(ctx.get(), 8));
    EXPECT_EQ(54 * 8, mp3guessenc::tell_p23b(ctx.get()));
    EXPECT_EQ(0, mp3guessenc::skipback_p23b(ctx.get(), 8));
    EXPECT_EQ(49 * 8, mp3guessenc::tell_p23b(ctx.get()));
    unsigned char copy[100];
    int bitOffset = -1;
    EXPECT_EQ(6, mp3guessenc::p23b_cpy(ctx.get(), copy, (54 + 5) * 8, 100, &bitOffset));
    EXPECT_EQ(0, bitOffset);
    EXPECT_EQ(49, copy[0]);
    EXPECT_EQ(54, copy[5]);
    EXPECT_FALSE(mp3guessenc::seek_p23b(ctx.get(), 51 * 8));
    // Skipping past the newest data stops on its last bit.
    ASSERT_TRUE(mp3guessenc::seek_p23b(ctx.get(), (54 + 49) * 8));
    EXPECT_EQ(1, mp3guessenc::skip_p23b(ctx.get(), 8));
    EXPECT_EQ((54 + 50) * 8 - 1, mp3guessenc::tell_p23b(ctx.get()));
    // Stepping back before the oldest block stops at its start.
    EXPECT_EQ(8, mp3guessenc::skipback_p23b(ctx.get(), 50 * 8 + 50 * 8 - 1 + 8));
    EXPECT_EQ(0, mp3guessenc::tell_p23b(ctx.get()));
}

TEST(Mp3ScanFileTest, FilesWithoutAudio) {
    TempDir dir;
    EXPECT_EQ(-2, classify(dir.filePath("missing.mp3")));
    EXPECT_EQ(-3, classify(dir.writeFile("empty.mp3", QByteArray())));
    // No MPEG audio within the first 64 KiB.
    EXPECT_EQ(4, classify(dir.writeFile("zeros.mp3", QByteArray(70000, '\0'))));
    // A directory in the way cannot be read as a file.
    ASSERT_TRUE(dir.dir().mkdir("folder.mp3"));
    EXPECT_GT(1, classify(dir.filePath("folder.mp3")));
}

// Bits written most significant first, as the frames carry them.
struct BitWriter {
    std::vector<bool> bits;
    void put(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bits.push_back(i < 32 && ((value >> i) & 1) != 0);
        }
    }
    void append(const BitWriter& other) {
        bits.insert(bits.end(), other.bits.begin(), other.bits.end());
    }
    std::vector<unsigned char> bytes() const {
        std::vector<unsigned char> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i) {
            if (bits[i]) {
                out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
            }
        }
        return out;
    }
};

uint16_t crc16(uint16_t crc, const std::vector<bool>& bits) {
    for (bool bit : bits) {
        const bool top = (crc & 0x8000) != 0;
        crc = static_cast<uint16_t>(crc << 1);
        if (top != bit) {
            crc ^= 0x8005;
        }
    }
    return crc;
}

struct McConfig {
    bool extStream = false;
    unsigned extLength = 0;
    unsigned centre = 1;
    unsigned surround = 2;
    bool lfe = true;
    unsigned multilingual = 3;
    unsigned multilingualFs = 1;
    unsigned multilingualLayer = 1;
};

// A multichannel header, its CRC word and the allocations the CRC covers
// (`allocationBits` per extra channel), then filler up to `totalBits`.
BitWriter mcBlock(const McConfig& c, int allocationBits, bool corruptCrc, int totalBits) {
    BitWriter header;
    header.put(c.extStream, 1);
    if (c.extStream) {
        header.put(c.extLength, 8);
    }
    header.put(c.centre, 2);
    header.put(c.surround, 2);
    header.put(c.lfe, 1);
    header.put(0, 1 + 2);  // audio mix, dematrix
    header.put(c.multilingual, 3);
    header.put(c.multilingualFs, 1);
    header.put(c.multilingualLayer, 1);
    header.put(0, 2);  // copyright identification
    BitWriter allocation;
    const int channels = (c.centre ? 1 : 0) + (c.surround == 0 ? 0 : c.surround == 1 ? 1 : 2);
    const int bits = (c.lfe ? 4 : 0) + channels * allocationBits;
    for (int i = 0; i < bits; ++i) {
        allocation.put(i % 3 == 0, 1);
    }
    std::vector<bool> covered = header.bits;
    covered.insert(covered.end(), allocation.bits.begin(), allocation.bits.end());
    uint16_t crc = crc16(0xFFFF, covered);
    if (corruptCrc) {
        crc ^= 0x0100;
    }
    BitWriter block = header;
    block.put(crc, 16);
    block.append(allocation);
    while (static_cast<int>(block.bits.size()) < totalBits) {
        block.put(0xA5, 8);
    }
    block.bits.resize(static_cast<size_t>(totalBits));
    return block;
}

constexpr uint32_t kLayerIHeader = 0xFFFFC000;  // MPEG-1, 384 kbit/s, 44.1 kHz, stereo
constexpr uint32_t kMpeg2LayerIHeader = 0xFFF7C000;

TEST(Mp3ScanMultichannelTest, HeaderCrcAndLimits) {
    McConfig plain;
    McConfig ext;
    ext.extStream = true;
    ext.extLength = 0x5A;
    ext.centre = 3;
    ext.surround = 1;
    ext.lfe = false;
    struct Case {
        const char* name;
        uint32_t header;
        McConfig config;
        bool corruptCrc;
        int offset;     // bits before the header
        int blockBits;  // bits built
        int givenBits;  // bits handed over (the buffer holds no more)
        bool seenBefore;
        bool seen;
        unsigned frames;
        unsigned crcErrors;
    };
    const Case cases[] = {
            {"valid", kLayerIHeader, plain, false, 0, 600, 600, false, true, 1, 0},
            {"valid, unaligned", kLayerIHeader, plain, false, 5, 600, 600, false, true, 1, 0},
            {"valid with extension stream", kLayerIHeader, ext, false, 3, 900, 900, false, true, 1,
                    0},
            {"wrong CRC", kLayerIHeader, plain, true, 0, 600, 600, false, false, 0, 1},
            {"too few bits", kLayerIHeader, plain, false, 0, 600, 47, true, false, 0, 0},
            {"extension stream, too few bits", kLayerIHeader, ext, false, 0, 900, 799, true, false,
                    0, 0},
            {"not MPEG-1", kMpeg2LayerIHeader, plain, false, 0, 600, 600, true, false, 0, 0},
            // The allocations run past the end: nothing is read there.
            {"truncated", kLayerIHeader, plain, false, 2, 600, 200, false, false, 0, 0},
            {"truncated, seen before", kLayerIHeader, plain, false, 2, 600, 200, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter all;
        all.put(0x7F, c.offset);
        all.append(mcBlock(c.config, 32 * 4, c.corruptCrc, c.blockBits));
        all.bits.resize(static_cast<size_t>(c.offset + c.givenBits));
        const std::vector<unsigned char> bytes = all.bytes();
        // Exactly the bytes handed over, so that a read beyond them shows.
        std::unique_ptr<unsigned char[]> data(new unsigned char[bytes.size()]);
        std::memcpy(data.get(), bytes.data(), bytes.size());

        mp3guessenc::stream_info si;
        mp3guessenc::clear_stream_info(&si, 0);
        si.mc_seen = c.seenBefore;
        si.mc_ext_stream = c.seenBefore;
        mp3guessenc::frame_info fi;
        mp3guessenc::clear_frame_info(&fi);
        mp3guessenc::scan_multichannel(&si, c.header, data.get(), c.offset, c.givenBits, &fi);
        EXPECT_EQ(c.seen, si.mc_seen);
        EXPECT_EQ(c.frames, si.mc_frames);
        EXPECT_EQ(c.crcErrors, si.mc_crc_errors);
        if (c.frames > 0) {
            EXPECT_EQ(c.config.extStream, si.mc_ext_stream);
            EXPECT_EQ(c.config.extLength, si.mc_ext_length);
            EXPECT_EQ(c.config.centre, si.mc_centre);
            EXPECT_EQ(c.config.surround, si.mc_surround);
            EXPECT_EQ(c.config.lfe, si.mc_lfe);
            EXPECT_EQ(c.config.multilingual, si.mc_multilingual);
            EXPECT_EQ(c.config.multilingualFs, si.mc_multilingual_fs);
            EXPECT_EQ(c.config.multilingualLayer, si.mc_multilingual_layer);
        } else if (!c.seen) {
            EXPECT_FALSE(si.mc_ext_stream);
        }
    }
}

// Frames with empty allocations and a multichannel block after them: Layer II
// is always analysed, Layer I only when asked.
TEST(Mp3ScanMultichannelTest, StreamScanAnalysesLayerIAndII) {
    struct Case {
        const char* name;
        uint32_t header;
        int frameBytes;
        int part1;           // header and allocation bits
        int allocationBits;  // per extra channel in the frame's table
        unsigned options;
        unsigned frames;
    };
    const Case cases[] = {
            // 32 subbands, two channels, four bits each.
            {"Layer I, asked", kLayerIHeader, 416, 32 + 256, 128, 0x80, 3},
            {"Layer I, not asked", kLayerIHeader, 416, 32 + 256, 128, 0, 0},
            // MPEG-1 Layer II, 32 kbit/s, 48 kHz, mono: table of 8 subbands.
            {"Layer II", 0xFFFD14C0, 96, 32 + 26, 26, 0, 3},
    };
    McConfig config;
    config.surround = 0;
    config.lfe = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter frame;
        frame.put(c.header, 32);
        frame.put(0, c.part1 - 32);
        frame.append(mcBlock(config, c.allocationBits, false, c.frameBytes * 8 - c.part1));
        const std::vector<unsigned char> bytes = frame.bytes();
        QByteArray stream;
        for (int i = 0; i < 3; ++i) {
            stream.append(reinterpret_cast<const char*>(bytes.data()), c.frameBytes);
        }
        TempDir dir;
        const QString path = dir.writeFile("mc.mp2", stream);
        std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
        ASSERT_TRUE(file);
        auto ctx = std::make_unique<mp3guessenc::scan_context>();
        mp3guessenc::init_scan_context(ctx.get(), file, stream.size());
        mp3guessenc::stream_info si;
        mp3guessenc::encoder_info ei;
        mp3guessenc::clear_stream_info(&si, stream.size());
        mp3guessenc::clear_encoder_info(&ei);
        int64_t offset = 0;
        mp3guessenc::scan(ctx.get(), &offset, &si, &ei, stream.size(), 0, c.options);
        std::fclose(file);
        EXPECT_EQ(3u, si.frames);
        EXPECT_EQ(c.frames, si.mc_frames);
        EXPECT_EQ(c.frames > 0, si.mc_seen);
        EXPECT_EQ(0u, si.mc_crc_errors);
        if (c.frames > 0) {
            EXPECT_EQ(1u, si.mc_centre);
            EXPECT_EQ(3u, si.mc_multilingual);
        }
    }
}

}  // namespace
