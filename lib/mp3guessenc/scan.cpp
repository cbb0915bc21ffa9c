#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>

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
            print_diagnostic("WARNING: buffer overwrite on lame_string (\"%s\")! RESETTING!\n",
                    lame_string);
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
    while (position >= 0 && position < end) {
        clear_frame_info(&fi);
        const uint32_t h = read_header(p);
        if (verbose && position != expected) {
            print_diagnostic("Resync done at frame %u, skipped %d bytes.\n",
                    si->frames,
                    static_cast<int>(position - expected));
        }
        const unsigned index = header_bitrate_index(h);
        int size = index < 15 ? si->framesizes[index][header_padding(h)].size : 0;
        const bool free_format = index == 0;
        if (!headers_match(first, h, compare_mode) || free_format != si->free_format ||
                size <= 0) {
            ++si->rejected_frames;
            if (verbose) {
                print_diagnostic("Sync error at frame %u, offset %lld. Seeking for resync...\n",
                        si->frames,
                        static_cast<long long>(position));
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
                        si->frames,
                        static_cast<long long>(position));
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
                            si->frames,
                            static_cast<long long>(position),
                            remaining,
                            size);
                }
                break;
            }
            if (verbose) {
                print_diagnostic(
                        "Frame %u at offset %lld appears to be incomplete.\n  %d bytes "
                        "available, %d expected.\n",
                        si->frames,
                        static_cast<long long>(position),
                        remaining,
                        size);
            }
            fi.incomplete = true;
            size = remaining;
        }
        if (header_protected(h) && !check_frame_crc(p, available, &fi)) {
            si->crc_all_correct = false;
            if (verbose) {
                print_diagnostic("CRC mismatch at frame %u, offset %lld. Resync...\n",
                        si->frames,
                        static_cast<long long>(position));
            }
            expected = position + 1;
            position = resync_mpeg(ctx, position + 1, &p, &si->framesizes, false);
            continue;
        }
        if (fi.incomplete) {
            // The audio data must fit in what remains.
            const int64_t needed_bits =
                    layer == 3 ? fi.part1 : static_cast<int64_t>(fi.part1) + fi.part23;
            if (needed_bits > static_cast<int64_t>(size) * 8) {
                break;
            }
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
}

}  // namespace mp3guessenc
