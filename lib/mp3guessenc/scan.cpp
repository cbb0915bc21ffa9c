#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "mp3guessenc.h"
#include "scanner.h"

namespace {

// Quiet until a caller asks for the diagnostics.
std::atomic<std::FILE*> s_diagnostics{nullptr};

}  // namespace

void mp3guessenc_set_diagnostics_stream(std::FILE* stream) {
    s_diagnostics.store(stream);
}

namespace mp3guessenc {

void print_diagnostic(const char* format, ...) {
    std::FILE* stream = s_diagnostics.load();
    if (!stream) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

void clear_stream_info(stream_info* si, int64_t file_size) {
    std::memset(si, 0, sizeof(*si));
    si->file_size = file_size;
    si->min_ancillary = kStorageSize;
    si->crc_all_correct = true;
    si->min_global_gain[0] = 255;
    si->min_global_gain[1] = 255;
}

void clear_encoder_info(encoder_info* ei) {
    std::memset(ei, 0, sizeof(*ei));
    ei->and_byte0 = 255;
    ei->and_byte1 = 255;
}

int extract_enc_string(char* lame_string, const unsigned char* data, int count) {
    for (int i = 0; i + 3 < count; ++i) {
        if (std::memcmp(data + i, "LAME", 4) != 0) {
            continue;
        }
        if (lame_string[0] == '\0') {
            std::memcpy(lame_string, "LAME", 5);
        } else if (std::strncmp(lame_string, "LAME", 4) != 0) {
            print_diagnostic(
                    "WARNING: buffer overwrite on lame_string (\"%s\")! RESETTING!\n", lame_string);
            std::memset(lame_string, 0, kLameStringSize);
            std::memcpy(lame_string, "LAME", 5);
        }
        int length = 4;
        int j = i + 4;
        char text[kLameStringSize];
        std::memcpy(text, lame_string, kLameStringSize);
        while (length < kLameStringSize - 1 && j < count) {
            const unsigned char c = data[j];
            if (!std::isprint(c) || c == 'L' || c == 'U' || c == 0xAA) {
                break;
            }
            text[length++] = static_cast<char>(c);
            ++j;
        }
        // Keep the longer text when one is held already.
        if (length >= static_cast<int>(std::strlen(lame_string))) {
            text[length] = '\0';
            std::memcpy(lame_string, text, kLameStringSize);
        }
        return length;
    }
    for (int i = 0; i + 3 < count; ++i) {
        if (std::memcmp(data + i, "GOGO", 4) == 0) {
            std::memset(lame_string, 0, kLameStringSize);
            std::memcpy(lame_string, "GOGO", 5);
            return 4;
        }
    }
    return 0;
}

// --- Bit reservoir: the main data of the last frames, by stream bit
// position. ---

void load_into_p23b(scan_context* ctx, const unsigned char* data, int64_t bit_position, int count) {
    if (count <= 0) {
        return;
    }
    if (count > kMaxFrameSize) {
        print_diagnostic("Warning: requested loading for a block too large - fixing.\n");
        count = kMaxFrameSize;
    }
    scan_context::p23b_block& block = ctx->p23b[ctx->p23b_in];
    std::memcpy(block.data, data, static_cast<size_t>(count));
    block.bit_length = count * 8;
    block.bit_position = bit_position;
    if (ctx->p23b_in == ctx->p23b_out) {
        ctx->p23b_pos = 0;
    }
    ctx->p23b_in = (ctx->p23b_in + 1) % kP23bBlocks;
    if (ctx->p23b_count < kP23bBlocks) {
        ++ctx->p23b_count;
    }
}

namespace {

int newest_slot(const scan_context* ctx) {
    return (ctx->p23b_in + kP23bBlocks - 1) % kP23bBlocks;
}

// The slots from the oldest stored one to the newest.
bool is_stored(const scan_context* ctx, int slot) {
    const int age = (newest_slot(ctx) - slot + kP23bBlocks) % kP23bBlocks;
    return age < ctx->p23b_count;
}

}  // namespace

bool seek_p23b(scan_context* ctx, int64_t bit_position) {
    int slot = newest_slot(ctx);
    for (int i = 0; i < ctx->p23b_count; ++i) {
        const scan_context::p23b_block& block = ctx->p23b[slot];
        if (bit_position >= block.bit_position &&
                bit_position < block.bit_position + block.bit_length) {
            ctx->p23b_out = slot;
            ctx->p23b_pos = static_cast<int>(bit_position - block.bit_position);
            return true;
        }
        slot = (slot + kP23bBlocks - 1) % kP23bBlocks;
    }
    return false;
}

int skip_p23b(scan_context* ctx, int bits) {
    while (bits > 0) {
        const int remaining = ctx->p23b[ctx->p23b_out].bit_length - ctx->p23b_pos;
        if (bits < remaining) {
            ctx->p23b_pos += bits;
            return 0;
        }
        if (ctx->p23b_out == newest_slot(ctx)) {
            ctx->p23b_pos = ctx->p23b[ctx->p23b_out].bit_length - 1;
            return bits - remaining + 1;
        }
        bits -= remaining;
        ctx->p23b_out = (ctx->p23b_out + 1) % kP23bBlocks;
        ctx->p23b_pos = 0;
    }
    return 0;
}

int skipback_p23b(scan_context* ctx, int bits) {
    while (bits > 0) {
        if (bits <= ctx->p23b_pos) {
            ctx->p23b_pos -= bits;
            return 0;
        }
        bits -= ctx->p23b_pos;
        const int previous = (ctx->p23b_out + kP23bBlocks - 1) % kP23bBlocks;
        if (previous == ctx->p23b_in || !is_stored(ctx, previous)) {
            ctx->p23b_pos = 0;
            return bits;
        }
        ctx->p23b_out = previous;
        ctx->p23b_pos = ctx->p23b[previous].bit_length;
    }
    return 0;
}

int64_t tell_p23b(const scan_context* ctx) {
    return ctx->p23b[ctx->p23b_out].bit_position + ctx->p23b_pos;
}

int p23b_cpy(scan_context* ctx,
        unsigned char* dest,
        int64_t end_bit_position,
        int max_bytes,
        int* bit_offset) {
    *bit_offset = ctx->p23b_pos & 7;
    ctx->p23b_pos &= ~7;
    int copied = 0;
    int slot = ctx->p23b_out;
    int byte = ctx->p23b_pos / 8;
    while (copied < max_bytes) {
        const scan_context::p23b_block& block = ctx->p23b[slot];
        if (byte * 8 >= block.bit_length) {
            if (slot == newest_slot(ctx)) {
                break;
            }
            slot = (slot + 1) % kP23bBlocks;
            byte = 0;
            continue;
        }
        if (block.bit_position + byte * 8 >= end_bit_position) {
            break;
        }
        dest[copied++] = block.data[byte++];
    }
    return copied;
}

void scan_ancillary_III(encoder_info* ei, stream_info* si, int count, const unsigned char* data) {
    if (count <= 0) {
        ei->and_byte0 = 0;
        ei->and_byte1 = 0;
        return;
    }
    bool info_block = false;
    if (si->frames == 1) {
        if (!si->lsf && count >= 10 && data[0] == 0xB4 && (data[1] == 0x04 || data[1] == 0x08)) {
            si->enc_info16 = static_cast<uint16_t>((data[1] << 8) | data[2]);
            si->enc_info32 = read_header(data + 3);
            if (data[1] == 0x08) {
                si->enc_info16 = static_cast<uint16_t>(si->enc_info16 + 576);
                if (count > 10) {
                    ei->and_byte0 &= data[10];
                }
                if (count > 11) {
                    ei->and_byte1 &= data[11];
                }
            }
            info_block = true;
        } else if (si->lsf && count > 20 && data[0] == 0xE0 && data[1] == 0xBA) {
            si->enc_info16 = static_cast<uint16_t>((data[14] << 8) | data[15]);
            si->enc_info32 = read_header(data + 16);
            ei->and_byte0 &= data[0];
            ei->and_byte1 &= data[1];
            info_block = true;
        }
        if (info_block) {
            ei->enc_info_block = true;
        }
    }
    if (!info_block) {
        ei->and_byte0 &= data[0];
        if (count > 1) {
            ei->and_byte1 &= data[1];
        }
    }
    ei->ancillary_bytes += count;
    if (count < si->min_ancillary) {
        si->min_ancillary = count;
    }
    if (count > si->max_ancillary) {
        si->max_ancillary = count;
    }
    extract_enc_string(ei->lame_string, data, count);
}

namespace {

// The extension bit stream makes the header longer and brings data of its
// own, so only blocks well above these sizes can hold one.
constexpr int kMinMultichannelBits = 47;
constexpr int kMinMultichannelExtBits = 799;

// Channels besides left and right whose allocations follow the header:
// centre (plain or band limited), then none, one or two surround channels
// (two also for a second stereo programme).
int multichannel_extra_channels(unsigned centre, unsigned surround) {
    const int centre_channels = centre != 0 ? 1 : 0;
    const int surround_channels = surround == 0 ? 0 : (surround == 1 ? 1 : 2);
    return centre_channels + surround_channels;
}

// Bits of one channel's allocations: the frame's Layer II table, four bits
// for each of the 32 subbands otherwise.
int multichannel_allocation_bits(uint32_t h, const frame_info* fi) {
    if (header_layer_number(h) != 2) {
        return 32 * 4;
    }
    const int table = fi->alloc_table >= 0 && fi->alloc_table < 5 ? fi->alloc_table : 0;
    int bits = 0;
    for (int sb = 0; sb < subband_limit[table]; ++sb) {
        bits += subband_quanttable[table][sb];
    }
    return bits;
}

}  // namespace

void scan_multichannel(stream_info* si,
        uint32_t h,
        const unsigned char* data,
        int bit_offset,
        int remaining_bits,
        const frame_info* fi) {
    if (!header_is_mpeg1(h) || !data || bit_offset < 0 || remaining_bits <= kMinMultichannelBits) {
        si->mc_seen = false;
        si->mc_ext_stream = false;
        return;
    }
    const int limit = static_cast<int>((static_cast<int64_t>(bit_offset) + remaining_bits + 7) / 8);
    int bit = bit_offset;
    const bool ext_stream = extract_bits(data, limit, &bit, 1) != 0;
    if (ext_stream && remaining_bits <= kMinMultichannelExtBits) {
        si->mc_seen = false;
        si->mc_ext_stream = false;
        return;
    }
    const unsigned ext_length = ext_stream ? extract_bits(data, limit, &bit, 8) : 0;
    const unsigned centre = extract_bits(data, limit, &bit, 2);
    const unsigned surround = extract_bits(data, limit, &bit, 2);
    const bool lfe = extract_bits(data, limit, &bit, 1) != 0;
    bit += 1 + 2;  // audio mix, dematrix procedure
    const unsigned multilingual = extract_bits(data, limit, &bit, 3);
    const unsigned multilingual_fs = extract_bits(data, limit, &bit, 1);
    const unsigned multilingual_layer = extract_bits(data, limit, &bit, 1);
    bit += 2;  // copyright identification bit and start
    const int header_bits = bit - bit_offset;
    const int crc_word = static_cast<int>(extract_bits(data, limit, &bit, 16));

    // The CRC covers the header and the allocations of the extra channels
    // (the low frequency channel's four bits first).
    const int allocation_bits = (lfe ? 4 : 0) + multichannel_extra_channels(centre, surround) *
                                                        multichannel_allocation_bits(h, fi);
    if (header_bits + 16 + allocation_bits > remaining_bits) {
        return;
    }
    int position = bit_offset;
    uint16_t crc = mp3guessenc_crc_update(0xFFFF, data, &position, header_bits);
    position += 16;
    crc = mp3guessenc_crc_update(crc, data, &position, allocation_bits);
    if (crc != crc_word) {
        ++si->mc_crc_errors;
        return;
    }
    si->mc_seen = true;
    si->mc_ext_stream = ext_stream;
    si->mc_ext_length = ext_length;
    si->mc_centre = centre;
    si->mc_surround = surround;
    si->mc_lfe = lfe;
    si->mc_multilingual = multilingual;
    si->mc_multilingual_fs = multilingual_fs;
    si->mc_multilingual_layer = multilingual_layer;
    ++si->mc_frames;
}

namespace {

// The ancillary bytes from `start` (a stream bit position) up to `end`.
void analyse_ancillary(scan_context* ctx,
        stream_info* si,
        encoder_info* ei,
        int64_t start,
        int64_t end,
        int max_bytes,
        unsigned char* buffer,
        int* count_out,
        uint32_t h,
        const frame_info* fi,
        bool multichannel) {
    *count_out = 0;
    if (!seek_p23b(ctx, start)) {
        return;
    }
    int bit_offset = 0;
    int count = p23b_cpy(ctx, buffer, end, max_bytes, &bit_offset);
    if (multichannel) {
        // Only the bits that were copied, up to the end position.
        const int64_t bits = std::min<int64_t>(end - start, int64_t{count} * 8 - bit_offset);
        scan_multichannel(
                si, h, buffer, bit_offset, static_cast<int>(std::max<int64_t>(bits, 0)), fi);
    }
    const unsigned char* data = buffer;
    if (bit_offset != 0 && count > 0) {
        ++data;
        --count;
    }
    scan_ancillary_III(ei, si, count, data);
    *count_out = count;
}

// Where the ancillary bytes begin, from the signed state kept per frame.
int64_t ancillary_begin(int64_t state) {
    return state > 0 ? state + 1 : -state;
}

}  // namespace

void scan_layerIII(scan_context* ctx,
        const unsigned char* frame,
        int64_t offset,
        int size,
        frame_info* fi,
        stream_info* si,
        encoder_info* ei,
        int64_t* ancillary_state,
        unsigned char* ancillary,
        bool verbose,
        uint32_t h,
        unsigned options) {
    const int part1_bytes = fi->part1 / 8;
    const int64_t loaded = offset * 8 + fi->part1;
    load_into_p23b(ctx, frame + part1_bytes, loaded, size - part1_bytes);

    int64_t main_start = loaded;
    if (fi->main_data_begin != 0) {
        if (!seek_p23b(ctx, offset * 8 - 1)) {
            if (verbose) {
                print_diagnostic(
                        "frame %u : more bits in reservoir are needed to decode this frame.\n",
                        si->frames);
            }
            *ancillary_state = -1;
            return;
        }
        if (skipback_p23b(ctx, fi->main_data_begin * 8 - 1) != 0) {
            if (verbose) {
                print_diagnostic(
                        "frame %u : More bits in reservoir are needed to decode this frame.\n",
                        si->frames);
            }
            *ancillary_state = -1;
            return;
        }
        main_start = tell_p23b(ctx);
    }

    if (*ancillary_state != -1) {
        const int64_t begin = ancillary_begin(*ancillary_state);
        if (main_start >= begin) {
            int count = 0;
            analyse_ancillary(ctx, si, ei, begin, main_start, kMaxFrameSize, ancillary, &count, h,
                    fi, (options & 0x80) != 0);
        }
    }

    *ancillary_state = -1;
    if (!seek_p23b(ctx, main_start)) {
        if (verbose) {
            print_diagnostic(fi->incomplete ? "  Audio data block is missing at all.\n"
                                            : "Audio data block is missing at all.\n");
        }
        return;
    }
    if (fi->part23 == 0) {
        *ancillary_state = -main_start;
        if (verbose && fi->incomplete) {
            print_diagnostic("  This frame is corrupted.\n");
        }
        return;
    }
    if (skip_p23b(ctx, fi->part23 - 1) == 0) {
        *ancillary_state = tell_p23b(ctx);
        if (fi->incomplete) {
            if (verbose) {
                print_diagnostic("  This frame is valid.\n");
            }
            fi->incomplete = false;
        }
    } else if (verbose) {
        if (fi->incomplete) {
            print_diagnostic("  This frame is broken.\n");
        } else {
            print_diagnostic("Frame %u may be corrupted.\n", si->frames);
        }
    }
}

namespace {

// Bits of the 36 samples of one subband at a number of quantisation levels.
int sample_bits(int levels) {
    switch (levels) {
        case 3:
            return 12 * 5;
        case 5:
            return 12 * 7;
        case 9:
            return 12 * 10;
        default: {
            int bits = 0;
            while ((1 << bits) < levels + 1) {
                ++bits;
            }
            return 36 * bits;
        }
    }
}

const int kRowA[] = {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
const int kRowB[] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
const int kRowC[] = {3, 5, 7, 9, 15, 31, 65535};
const int kRowD[] = {3, 5, 65535};
const int kRowE[] = {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
const int kRowF[] = {3, 5, 9, 15, 31, 63, 127};
const int kRowG[] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
const int kRowH[] = {3, 5, 9, 15, 31, 63, 127};
const int kRowI[] = {3, 5, 9};

// Quantisation levels of allocation `index` (1..) of a subband.
int quantisation_levels(int table, int sb, int index) {
    const int* row = nullptr;
    int size = 0;
    const auto pick = [&](const int* r, int n) {
        row = r;
        size = n;
    };
    switch (table) {
        case 0:
        case 1:
            if (sb < 3) {
                pick(kRowA, 15);
            } else if (sb < 11) {
                pick(kRowB, 15);
            } else if (sb < 23) {
                pick(kRowC, 7);
            } else {
                pick(kRowD, 3);
            }
            break;
        case 2:
        case 3:
            if (sb < 2) {
                pick(kRowE, 15);
            } else {
                pick(kRowF, 7);
            }
            break;
        default:
            if (sb < 4) {
                pick(kRowG, 15);
            } else if (sb < 11) {
                pick(kRowH, 7);
            } else {
                pick(kRowI, 3);
            }
            break;
    }
    if (index < 1 || index > size) {
        return 0;
    }
    return row[index - 1];
}

}  // namespace

// Layers I and II: the bits of scale factors and samples, and the bytes
// left as ancillary data.
void scan_layer_I_II(uint32_t h,
        const unsigned char* frame,
        int held_bytes,
        int size,
        frame_info* fi,
        stream_info* si,
        encoder_info* ei,
        bool verbose,
        unsigned options) {
    const bool layer1 = header_layer_number(h) == 1;
    const int channels = header_is_mono(h) ? 1 : 2;
    const int sblimit = layer1 ? 32 : subband_limit[fi->alloc_table];
    int bits = 0;
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            const int alloc = fi->allocation[sb][ch];
            if (alloc == 0) {
                continue;
            }
            if (layer1) {
                bits += 6;
            } else {
                switch (fi->scfsi_II[sb][ch]) {
                    case 0:
                        bits += 18;
                        break;
                    case 2:
                        bits += 6;
                        break;
                    default:
                        bits += 12;
                        break;
                }
            }
            // Above the bound both channels share their samples.
            if (sb < fi->bound || ch == 0) {
                bits += layer1 ? 12 * alloc
                               : sample_bits(quantisation_levels(fi->alloc_table, sb, alloc));
            }
        }
    }
    fi->part23 = bits;
    const int64_t available = static_cast<int64_t>(size) * 8;
    if (fi->part1 + fi->part23 > available) {
        if (verbose) {
            if (fi->incomplete) {
                print_diagnostic("  This frame is broken.\n");
            } else {
                print_diagnostic(
                        "Warning! abnormal length in frame %u (%s padding)\npart1=%d part23=%d "
                        "expected_size=%d\n",
                        si->frames, header_padding(h) ? "with" : "no", fi->part1, fi->part23, size);
            }
        }
        return;
    }
    if (fi->incomplete) {
        if (verbose) {
            print_diagnostic("  This frame is valid.\n");
        }
        fi->incomplete = false;
    }
    if (!layer1 || (options & 0x80)) {
        // The buffer may hold less than the frame at the end of the file.
        const int64_t held = static_cast<int64_t>(std::min(size, std::max(held_bytes, 0))) * 8;
        const int64_t remaining = held - fi->part1 - fi->part23;
        scan_multichannel(si, h, frame, fi->part1 + fi->part23,
                static_cast<int>(std::max<int64_t>(remaining, 0)), fi);
    }
    const int padding = header_padding(h) ? (layer1 ? 4 : 1) : 0;
    const int count = static_cast<int>((available - fi->part1 - fi->part23) / 8) - padding;
    if (count > 0) {
        ei->ancillary_bytes += count;
        if (count < si->min_ancillary) {
            si->min_ancillary = count;
        }
        if (count > si->max_ancillary) {
            si->max_ancillary = count;
        }
    }
}

namespace {

bool headers_match(uint32_t first, uint32_t h, bool compare_mode) {
    uint32_t mask = 0xFFFF0000u | 0x00000C00u | 0x0000000Fu;
    if (compare_mode) {
        mask |= 0x000000C0u;
    }
    return (first & mask) == (h & mask);
}

}  // namespace

void scan(scan_context* ctx,
        int64_t* offset,
        stream_info* si,
        encoder_info* ei,
        int64_t end,
        unsigned verbosity,
        unsigned options) {
    const bool verbose = (verbosity & 0x80) != 0;
    const unsigned char* p = nullptr;
    int64_t position = resync_mpeg(ctx, *offset, &p, nullptr, false);
    if (position < 0 || position >= end) {
        return;
    }
    const uint32_t first = read_header(p);
    const unsigned layer = header_layer_number(first);
    si->free_format = header_bitrate_index(first) == 0;
    si->lsf = !header_is_mpeg1(first);
    si->crc_present = header_protected(first);
    si->crc_all_correct = true;
    si->copyright = (first >> 3) & 1;
    si->original = (first >> 2) & 1;
    si->emphasis = header_emphasis(first);
    ei->version = header_version(first);
    ei->samplerate = samplerate_of(first);
    ei->layer = layer;
    ei->mode = header_mode(first);
    setup_framesize(first, si->framesizes, layer);
    const bool compare_mode = layer == 3 || header_emphasis(first) == 3;

    int64_t expected = *offset;
    frame_info fi;
    // Where the previous frame's ancillary bytes begin (see scan_layerIII);
    // -1 while unknown.
    int64_t ancillary_state = -1;
    std::unique_ptr<unsigned char[]> ancillary(new unsigned char[kStorageSize]);
    while (position >= 0 && position < end) {
        clear_frame_info(&fi);
        const uint32_t h = read_header(p);
        if (position != expected) {
            if (verbose) {
                print_diagnostic("Resync done at frame %u, skipped %d bytes.\n", si->frames,
                        static_cast<int>(position - expected));
            }
            ancillary_state = -1;
        }
        const unsigned index = header_bitrate_index(h);
        int size = index < 15 ? si->framesizes[index][header_padding(h)].size : 0;
        const bool free_format = index == 0;
        if (!headers_match(first, h, compare_mode) || free_format != si->free_format || size <= 0) {
            ++si->rejected_frames;
            if (verbose) {
                print_diagnostic("Sync error at frame %u, offset %lld. Seeking for resync...\n",
                        si->frames, static_cast<long long>(position));
            }
            expected = position + 1;
            position = resync_mpeg(ctx, position + 1, &p, &si->framesizes, false);
            continue;
        }
        const int available = bytes_available(ctx, p);
        const int header_size = header_protected(h) ? 6 : 4;
        if (check_layer(h, p + header_size, available - header_size, &fi) != 0) {
            ++si->rejected_frames;
            if (verbose) {
                print_diagnostic("Corrupted frame %u, offset %lld. Seeking for resync...\n",
                        si->frames, static_cast<long long>(position));
            }
            expected = position + 1;
            position = resync_mpeg(ctx, position + 1, &p, &si->framesizes, false);
            continue;
        }
        if (position + size > end) {
            const int remaining = static_cast<int>(end - position);
            if ((fi.part1 - 1) / 8 + 1 > remaining) {
                if (verbose) {
                    print_diagnostic(
                            "Frame %u at offset %lld is broken.\n  %d bytes available, %d "
                            "expected.\n\n",
                            si->frames, static_cast<long long>(position), remaining, size);
                }
                break;
            }
            if (verbose) {
                print_diagnostic(
                        "Frame %u at offset %lld appears to be incomplete.\n  %d bytes "
                        "available, %d expected.\n",
                        si->frames, static_cast<long long>(position), remaining, size);
            }
            fi.incomplete = true;
            size = remaining;
        }
        if (header_protected(h) && !check_frame_crc(p, available, &fi)) {
            si->crc_all_correct = false;
            if (verbose) {
                print_diagnostic("CRC mismatch at frame %u, offset %lld. Resync...\n", si->frames,
                        static_cast<long long>(position));
            }
            expected = position + 1;
            position = resync_mpeg(ctx, position + 1, &p, &si->framesizes, false);
            continue;
        }
        if (layer == 3) {
            if (size > available) {
                break;
            }
            scan_layerIII(ctx, p, position, size, &fi, si, ei, &ancillary_state, ancillary.get(),
                    verbose, h, options);
        } else {
            scan_layer_I_II(h, p, available, size, &fi, si, ei, verbose, options);
        }
        if (fi.incomplete) {
            break;
        }

        si->framesizes[index][header_padding(h)].count++;
        if (header_padding(h)) {
            ei->padding_seen = true;
        }
        si->frames_per_bitrate[index]++;
        si->frames++;
        si->total_bytes += size;
        if (layer == 3) {
            if (fi.main_data_begin > si->max_main_data_begin) {
                si->max_main_data_begin = fi.main_data_begin;
            }
            if (fi.scfsi[0] || fi.scfsi[1]) {
                ei->scfsi_used = true;
            }
            if (fi.scalefac_scale) {
                ei->scalefac_scale_used = true;
            }
            for (int ch = 0; ch < 2; ++ch) {
                if (fi.min_global_gain[ch] < si->min_global_gain[ch]) {
                    si->min_global_gain[ch] = fi.min_global_gain[ch];
                }
                if (fi.max_global_gain[ch] > si->max_global_gain[ch]) {
                    si->max_global_gain[ch] = fi.max_global_gain[ch];
                }
            }
            ei->blocks_long += static_cast<unsigned>(fi.blocks_long);
            ei->blocks_short += static_cast<unsigned>(fi.blocks_short);
            ei->blocks_mixed += static_cast<unsigned>(fi.blocks_mixed);
            ei->blocks_switch += static_cast<unsigned>(fi.blocks_switch);
        }
        if ((options & 0x40) && size <= available) {
            si->music_crc = crc_reflected_update(si->music_crc, p, size);
        }
        if (header_mode(h) == kModeJointStereo) {
            ei->mode_extension_frames[header_mode_extension(h)]++;
            ei->mode = kModeJointStereo;
        } else {
            ei->other_mode_frames++;
        }

        position += size;
        expected = position;
        if (position >= end) {
            break;
        }
        position = resync_mpeg(ctx, position, &p, &si->framesizes, false);
    }
    *offset = position < 0 ? expected : position;

    if (position < 0 && expected < end) {
        // What lies between the last frame and the end of the audio.
        unsigned char rest[42] = {};
        const int remaining = static_cast<int>(end - expected);
        const int got = read_at(ctx, expected, rest, static_cast<int>(sizeof(rest)));
        if (got >= 36 && std::memcmp(rest + 12, "18273645", 8) == 0) {
            if (verbosity & 0x40) {
                char software[5] = {};
                char xing[5] = {};
                std::memcpy(software, rest + 32, 4);
                std::memcpy(xing, rest + 22, 4);
                print_diagnostic(
                        "Partial or broken MusicMatch tag found: %u bytes long, (offset "
                        "0x%08X).\nSoftware ver %s, Xing encoder ver %s.\n\n",
                        static_cast<unsigned>(end - expected), static_cast<unsigned>(expected),
                        software, xing);
            }
        } else if (verbose) {
            print_diagnostic("Unexpected data at %lld (length in bytes: %d).\n\n",
                    static_cast<long long>(expected), remaining);
        }
    }

    if (layer == 3 && ancillary_state != -1) {
        int count = 0;
        analyse_ancillary(ctx, si, ei, ancillary_begin(ancillary_state), end * 8, kStorageSize,
                ancillary.get(), &count, first, &fi, (options & 0x80) != 0);
        ei->ancillary_only_in_last_frame = count == ei->ancillary_bytes;
    }
}

}  // namespace mp3guessenc
