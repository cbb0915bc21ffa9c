#include <cstring>

#include "scanner.h"

namespace mp3guessenc {

namespace {

// [version group: 0 MPEG-1, 1 MPEG-2/2.5][layer number - 1][bitrate index]
const int bitrate_tab[2][3][15] = {
        {
                {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        },
        {
                {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        },
};

// [sample-rate index][version bits]
const int samplerate_tab[3][4] = {
        {11025, 0, 22050, 44100},
        {12000, 0, 24000, 48000},
        {8000, 0, 16000, 32000},
};

}  // namespace

// Layer II allocation tables: subbands per table and bits of allocation
// per subband.
const int subband_limit[5] = {27, 30, 8, 12, 30};
const unsigned char subband_quanttable[5][30] = {
        {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2},
        {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2},
        {4, 4, 3, 3, 3, 3, 3, 3},
        {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
        {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
};

int samples_per_frame(uint32_t h) {
    switch (header_layer_number(h)) {
        case 1:
            return 384;
        case 2:
            return 1152;
        default:
            return header_is_mpeg1(h) ? 1152 : 576;
    }
}

int samplerate_of(uint32_t h) {
    const unsigned index = header_samplerate_index(h);
    if (index > 2) {
        return 0;
    }
    return samplerate_tab[index][header_version(h)];
}

int bitrate_of(uint32_t h, unsigned bitrate_index) {
    const unsigned layer = header_layer_number(h);
    if (bitrate_index > 14 || layer < 1 || layer > 3) {
        return 0;
    }
    return bitrate_tab[header_is_mpeg1(h) ? 0 : 1][layer - 1][bitrate_index];
}

int bitrate_of(uint32_t h) {
    return bitrate_of(h, header_bitrate_index(h));
}

int sideinfo_size(uint32_t h) {
    if (header_is_mpeg1(h)) {
        return header_is_mono(h) ? 17 : 32;
    }
    return header_is_mono(h) ? 9 : 17;
}

uint32_t read_header(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

namespace {

int unpadded_framesize(uint32_t h, unsigned bitrate_index) {
    const int samplerate = samplerate_of(h);
    if (samplerate == 0) {
        return 0;
    }
    const int64_t bitrate = bitrate_of(h, bitrate_index);
    if (header_layer_number(h) == 1) {
        return static_cast<int>((384 / 4) * bitrate * 125 / samplerate) * 4;
    }
    return static_cast<int>(samples_per_frame(h) * bitrate * 125 / samplerate);
}

}  // namespace

int get_framesize(uint32_t h) {
    const int samplerate = samplerate_of(h);
    if (samplerate == 0) {
        return 0;
    }
    const int64_t bitrate = bitrate_of(h);
    const int padding = static_cast<int>(header_padding(h));
    if (header_layer_number(h) == 1) {
        return static_cast<int>((384 / 4) * bitrate * 125 / samplerate + padding) * 4;
    }
    return static_cast<int>(samples_per_frame(h) * bitrate * 125 / samplerate) + padding;
}

void setup_framesize(uint32_t h, framesize_table table, unsigned layer) {
    const int slot = layer == 1 ? 4 : 1;
    for (unsigned index = 1; index < 15; ++index) {
        const int size = unpadded_framesize(h, index);
        table[index][0].size = size;
        table[index][1].size = size + slot;
    }
}

uint16_t mp3guessenc_crc_update(
        uint16_t crc, const unsigned char* data, int* bit_position, int bit_count) {
    int position = bit_position ? *bit_position : 0;
    for (int i = 0; i < bit_count; ++i, ++position) {
        const unsigned bit = (data[position >> 3] >> (7 - (position & 7))) & 1;
        const unsigned top = (crc >> 15) & 1;
        crc = static_cast<uint16_t>(crc << 1);
        if (top ^ bit) {
            crc ^= 0x8005;
        }
    }
    if (bit_position) {
        *bit_position = position;
    }
    return crc;
}

unsigned char reflect_byte(unsigned char b) {
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i) {
        r = static_cast<unsigned char>((r << 1) | ((b >> i) & 1));
    }
    return r;
}

uint16_t crc_reflected_update(uint16_t crc, const unsigned char* data, int byte_count) {
    for (int i = 0; i < byte_count; ++i) {
        const unsigned char b = reflect_byte(data[i]);
        crc = mp3guessenc_crc_update(crc, &b, nullptr, 8);
    }
    return crc;
}

uint32_t extract_bits(const unsigned char* data, int limit, int* bit_position, int bit_count) {
    if (!data || bit_count <= 0 || bit_count > 32) {
        return 0;
    }
    int position = bit_position ? *bit_position : 0;
    uint32_t value = 0;
    for (int i = 0; i < bit_count; ++i, ++position) {
        const int byte = position >> 3;
        const unsigned bit = byte < limit ? (data[byte] >> (7 - (position & 7))) & 1 : 0;
        value = (value << 1) | bit;
    }
    if (bit_position) {
        *bit_position = position;
    }
    return value;
}

void clear_frame_info(frame_info* fi) {
    std::memset(fi, 0, sizeof(*fi));
    fi->min_global_gain[0] = 255;
    fi->min_global_gain[1] = 255;
}

void init_scan_context(scan_context* ctx, std::FILE* file, int64_t file_size) {
    ctx->file = file;
    ctx->file_size = file_size;
    ctx->actual_pos = -1;
    ctx->actual_storage = 0;
    ctx->p23b_in = 0;
    ctx->p23b_out = 0;
    ctx->p23b_pos = 0;
    ctx->p23b_count = 0;
}

namespace {

// Reads up to `count` bytes at `offset`, never past the file's size.
int read_file(scan_context* ctx, int64_t offset, unsigned char* dest, int count) {
    if (!ctx->file || offset < 0 || offset >= ctx->file_size || count <= 0) {
        return 0;
    }
    if (count > ctx->file_size - offset) {
        count = static_cast<int>(ctx->file_size - offset);
    }
    if (fseeko(ctx->file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        return 0;
    }
    return static_cast<int>(std::fread(dest, 1, static_cast<size_t>(count), ctx->file));
}

int fill_window(scan_context* ctx, int64_t offset) {
    const int got = read_file(ctx, offset, ctx->storage, kStorageSize);
    ctx->actual_pos = got > 0 ? offset : -1;
    ctx->actual_storage = got;
    return got;
}

}  // namespace

int read_at(scan_context* ctx, int64_t offset, unsigned char* dest, int count) {
    if (dest >= ctx->storage && dest < ctx->storage + kStorageSize) {
        ctx->actual_pos = -1;
        ctx->actual_storage = 0;
    }
    return read_file(ctx, offset, dest, count);
}

int bytes_available(const scan_context* ctx, const unsigned char* p) {
    return static_cast<int>(ctx->storage + ctx->actual_storage - p);
}

bool is_valid_header(uint32_t h, bool loose) {
    if ((h & 0xFFE00000u) != 0xFFE00000u) {
        return false;
    }
    if (header_version(h) == 1 || header_layer(h) == 0 || header_samplerate_index(h) == 3 ||
            header_emphasis(h) == 2) {
        return false;
    }
    const unsigned index = header_bitrate_index(h);
    if (index == 15) {
        return loose && header_layer_number(h) == 3;
    }
    if (header_is_mpeg1(h) && header_layer_number(h) == 2 && index != 0) {
        const bool mono = header_is_mono(h);
        // 32, 48, 56 and 80 kbit/s only in mono; 224 and more only in stereo.
        if ((index == 1 || index == 2 || index == 3 || index == 5) && !mono) {
            return false;
        }
        if (index >= 11 && mono) {
            return false;
        }
    }
    return true;
}

int64_t resync_mpeg(scan_context* ctx,
        int64_t start,
        const unsigned char** header_bytes,
        framesize_table* table,
        bool loose) {
    if (start < 0 || !ctx->file) {
        return -1;
    }
    if (ctx->actual_pos < 0 || start < ctx->actual_pos ||
            start >= ctx->actual_pos + ctx->actual_storage - 4) {
        if (fill_window(ctx, start) < 4) {
            return -1;
        }
    }
    int64_t position = start;
    for (int tested = 0; tested < kMaxResyncPositions; ++tested, ++position) {
        if (position + 4 > ctx->actual_pos + ctx->actual_storage) {
            // Keep the last three bytes so that no position is skipped.
            const int64_t refill = position;
            if (fill_window(ctx, refill) < 4) {
                return -1;
            }
        }
        const unsigned char* p = ctx->storage + (position - ctx->actual_pos);
        const uint32_t h = read_header(p);
        if (!is_valid_header(h, loose)) {
            continue;
        }
        int needed = kMaxFrameSize;
        if (table) {
            const unsigned index = header_bitrate_index(h);
            needed = index < 15 ? (*table)[index][header_padding(h)].size : kMaxFrameSize;
        }
        if (ctx->actual_storage == kStorageSize &&
                ctx->actual_pos + ctx->actual_storage - position < needed) {
            if (fill_window(ctx, position) < 4) {
                return -1;
            }
            p = ctx->storage;
        }
        if (header_bytes) {
            *header_bytes = p;
        }
        return position;
    }
    return -1;
}

int check_bit_allocation_I(uint32_t h, const unsigned char* data, int limit, frame_info* fi) {
    const int bound = header_mode(h) == kModeJointStereo
                              ? 4 * static_cast<int>(header_mode_extension(h)) + 4
                              : 32;
    const int channels = header_is_mono(h) ? 1 : 2;
    int bit = 0;
    int invalid = 0;
    for (int sb = 0; sb < 32 && !invalid; ++sb) {
        const int reads = sb < bound ? channels : 1;
        for (int ch = 0; ch < reads; ++ch) {
            const unsigned value = extract_bits(data, limit, &bit, 4);
            if (value == 15) {
                invalid = 1;
                break;
            }
            const unsigned char stored = static_cast<unsigned char>(value ? value + 1 : 0);
            if (fi) {
                if (sb < bound) {
                    fi->allocation[sb][ch] = stored;
                } else {
                    fi->allocation[sb][0] = stored;
                    fi->allocation[sb][1] = stored;
                }
            }
        }
    }
    if (fi) {
        fi->bound = bound;
        fi->part1 = bit + 32 + (header_protected(h) ? 16 : 0);
    }
    return invalid;
}

int save_bit_allocation_scfsi_II(uint32_t h, const unsigned char* data, int limit, frame_info* fi) {
    int table = 4;
    if (header_is_mpeg1(h)) {
        const int samplerate = samplerate_of(h);
        if (header_bitrate_index(h) != 0) {
            const int bitrate = bitrate_of(h) / (header_is_mono(h) ? 1 : 2);
            if (bitrate <= 48) {
                table = samplerate == 32000 ? 3 : 2;
            } else if (bitrate > 80) {
                table = samplerate == 48000 ? 0 : 1;
            } else {
                table = 0;
            }
        } else {
            table = samplerate == 48000 ? 0 : 1;
        }
    }
    const int sblimit = subband_limit[table];
    int bound = header_mode(h) == kModeJointStereo
                        ? 4 * static_cast<int>(header_mode_extension(h)) + 4
                        : 30;
    if (bound > sblimit) {
        bound = sblimit;
    }
    const int channels = header_is_mono(h) ? 1 : 2;
    int bit = 0;
    for (int sb = 0; sb < sblimit; ++sb) {
        const int width = subband_quanttable[table][sb];
        if (sb < bound) {
            for (int ch = 0; ch < channels; ++ch) {
                fi->allocation[sb][ch] =
                        static_cast<unsigned char>(extract_bits(data, limit, &bit, width));
            }
        } else {
            const auto value = static_cast<unsigned char>(extract_bits(data, limit, &bit, width));
            fi->allocation[sb][0] = value;
            fi->allocation[sb][1] = value;
        }
    }
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (fi->allocation[sb][ch]) {
                fi->scfsi_II[sb][ch] =
                        static_cast<unsigned char>(extract_bits(data, limit, &bit, 2));
            }
        }
    }
    fi->bound = bound;
    fi->alloc_table = table;
    fi->part1 = bit + 32 + (header_protected(h) ? 16 : 0);
    return 0;
}

int read_side_information(uint32_t h, const unsigned char* data, int limit, frame_info* fi) {
    frame_info local;
    if (!fi) {
        clear_frame_info(&local);
        fi = &local;
    }
    const bool mpeg1 = header_is_mpeg1(h);
    const int channels = header_is_mono(h) ? 1 : 2;
    int bit = 0;
    int errors = 0;
    unsigned scfsi[2] = {0, 0};
    if (mpeg1) {
        fi->main_data_begin = static_cast<int>(extract_bits(data, limit, &bit, 9));
        bit += channels == 1 ? 5 : 3;
        for (int ch = 0; ch < channels; ++ch) {
            scfsi[ch] = extract_bits(data, limit, &bit, 4);
            fi->scfsi[ch] = scfsi[ch];
        }
    } else {
        fi->main_data_begin = static_cast<int>(extract_bits(data, limit, &bit, 8));
        bit += channels == 1 ? 1 : 2;
    }
    const int granules = mpeg1 ? 2 : 1;
    fi->part23 = 0;
    for (int gr = 0; gr < granules; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            fi->part23 += static_cast<int>(extract_bits(data, limit, &bit, 12));
            const unsigned big_values = extract_bits(data, limit, &bit, 9);
            if (big_values > 288) {
                ++errors;
            }
            const int global_gain = static_cast<int>(extract_bits(data, limit, &bit, 8));
            if (global_gain < fi->min_global_gain[ch]) {
                fi->min_global_gain[ch] = global_gain;
            }
            if (global_gain > fi->max_global_gain[ch]) {
                fi->max_global_gain[ch] = global_gain;
            }
            bit += mpeg1 ? 4 : 9;
            if (extract_bits(data, limit, &bit, 1)) {
                const unsigned block_type = extract_bits(data, limit, &bit, 2);
                const unsigned mixed = extract_bits(data, limit, &bit, 1);
                bit += 19;
                if (block_type == 0) {
                    ++errors;
                } else if (block_type == 2) {
                    if (mixed) {
                        ++fi->blocks_mixed;
                    } else {
                        ++fi->blocks_short;
                    }
                    if (mpeg1 && scfsi[ch] != 0) {
                        ++errors;
                    }
                } else {
                    ++fi->blocks_switch;
                }
            } else {
                bit += 22;
                ++fi->blocks_long;
            }
            if (mpeg1) {
                bit += 1;
            }
            if (extract_bits(data, limit, &bit, 1)) {
                fi->scalefac_scale = true;
            }
            bit += 1;
        }
    }
    fi->part1 = bit + 32 + (header_protected(h) ? 16 : 0);
    return errors;
}

int check_layer(uint32_t h, const unsigned char* data, int limit, frame_info* fi) {
    switch (header_layer_number(h)) {
        case 1:
            return check_bit_allocation_I(h, data, limit, fi);
        case 2:
            return save_bit_allocation_scfsi_II(h, data, limit, fi);
        default:
            return read_side_information(h, data, limit, fi);
    }
}

bool check_frame_crc(const unsigned char* frame, int limit, const frame_info* fi) {
    if (limit < 6) {
        return false;
    }
    const int bits = fi->part1 - 48;
    if (bits < 0 || 6 + (bits + 7) / 8 > limit) {
        return false;
    }
    uint16_t crc = mp3guessenc_crc_update(0xFFFF, frame + 2, nullptr, 16);
    crc = mp3guessenc_crc_update(crc, frame + 6, nullptr, bits);
    const uint16_t stored = static_cast<uint16_t>((frame[4] << 8) | frame[5]);
    return crc == stored;
}

}  // namespace mp3guessenc
