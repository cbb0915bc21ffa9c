#include "mp3guessenc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "scanner.h"

using namespace mp3guessenc;

namespace {

constexpr int64_t kMaxSearchDistance = 65536;
constexpr int kMaxFreeFormatKbps = 640;

struct vbr_tag_info {
    int kind;  // 0 none, 1 VBRI, 2 "Xing", 3 "Info"
    uint32_t header;
    bool free_format;
    int64_t offset;
    int frame_size;
    // VBRI
    unsigned vbri_version;
    unsigned vbri_delay;
    unsigned vbri_quality;
    uint32_t vbri_bytes;
    uint32_t vbri_frames;
    unsigned vbri_entries;
    unsigned vbri_entry_size;
    unsigned vbri_frames_per_entry;
    unsigned vbri_table_size;
    // Xing and Info
    uint32_t frames;
    uint32_t bytes;
    unsigned char toc[100];
    int quality;
    unsigned char lame_tag[36];
    bool lame_crc_valid;
    int music_crc;
};

struct musicmatch_tag {
    int64_t size;
    int32_t section_offsets[5];
    char version[5];
    char software_version[5];
    char xing_version[5];
    int image_extension_offset;
    int64_t data_offset;
    unsigned char bytes256[4];
    unsigned char bytes260[4];
    bool header_present;
};

uint32_t be32(const unsigned char* p) {
    return read_header(p);
}

uint16_t be16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// 28 bits in four bytes of 7; -1 when a byte has its top bit set.
int64_t syncsafe(const unsigned char* p) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) {
        return -1;
    }
    return (static_cast<int64_t>(p[0]) << 21) | (p[1] << 14) | (p[2] << 7) | p[3];
}

uint16_t reflect16(uint16_t value) {
    return static_cast<uint16_t>((reflect_byte(static_cast<unsigned char>(value & 0xFF)) << 8) |
                                 reflect_byte(static_cast<unsigned char>(value >> 8)));
}

bool starts_with_ci(const unsigned char* p, const char* text) {
    for (; *text; ++p, ++text) {
        if (std::tolower(*p) != std::tolower(static_cast<unsigned char>(*text))) {
            return false;
        }
    }
    return true;
}

// The first occurrence of `needle` in `data`, or -1.
int find(const unsigned char* data, int size, const char* needle) {
    const int length = static_cast<int>(std::strlen(needle));
    for (int i = 0; i + length <= size; ++i) {
        if (std::memcmp(data + i, needle, static_cast<size_t>(length)) == 0) {
            return i;
        }
    }
    return -1;
}

// --- Tags at the end: each returns the tag's size before `end`, or 0. ---

int64_t checkid3v1(scan_context* ctx, int64_t end) {
    unsigned char buffer[3];
    if (end < 128 || read_at(ctx, end - 128, buffer, 3) != 3) {
        return 0;
    }
    return std::memcmp(buffer, "TAG", 3) == 0 || std::memcmp(buffer, "tag", 3) == 0 ? 128 : 0;
}

int64_t checklyrics3v1(scan_context* ctx, int64_t end) {
    unsigned char tail[9];
    if (end < 9 + 11 || read_at(ctx, end - 9, tail, 9) != 9 ||
            std::memcmp(tail, "LYRICSEND", 9) != 0) {
        return 0;
    }
    const int size = static_cast<int>(std::min<int64_t>(5100, end - 9));
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(size)]);
    if (read_at(ctx, end - 9 - size, buffer.get(), size) != size) {
        return 0;
    }
    const int begin = find(buffer.get(), size, "LYRICSBEGIN");
    return begin < 0 ? 0 : size - begin + 9;
}

int64_t checklyrics3v2(scan_context* ctx, int64_t end) {
    unsigned char tail[15];
    if (end < 15 || read_at(ctx, end - 15, tail, 15) != 15 ||
            std::memcmp(tail + 6, "LYRICS200", 9) != 0) {
        return 0;
    }
    int64_t size = 0;
    for (int i = 0; i < 6; ++i) {
        if (!std::isdigit(tail[i])) {
            return 0;
        }
        size = size * 10 + (tail[i] - '0');
    }
    unsigned char begin[11];
    if (end - size - 15 < 0 || read_at(ctx, end - size - 15, begin, 11) != 11 ||
            std::memcmp(begin, "LYRICSBEGIN", 11) != 0) {
        return 0;
    }
    return size + 15;
}

int64_t checkapetagx_tail(scan_context* ctx, int64_t end) {
    unsigned char footer[32];
    if (end < 32 || read_at(ctx, end - 32, footer, 32) != 32 ||
            std::memcmp(footer, "APETAGEX", 8) != 0) {
        return 0;
    }
    int64_t size = le32(footer + 12);
    if (le32(footer + 20) & 0x80000000u) {
        size += 32;
    }
    return size;
}

int64_t checkmmtag(scan_context* ctx, int64_t end, musicmatch_tag* mm) {
    unsigned char trailer[68];
    if (end < 8456 || read_at(ctx, end - 68, trailer, 68) != 68 ||
            std::memcmp(trailer + 20, "Brava Software Inc.", 19) != 0) {
        return 0;
    }
    for (int i = 0; i < 5; ++i) {
        mm->section_offsets[i] = static_cast<int32_t>(le32(trailer + 4 * i));
    }
    std::memcpy(mm->version, trailer + 52, 4);
    unsigned char block[520];
    if (read_at(ctx, end - 8456, block, 520) != 520) {
        return 0;
    }
    const int p = find(block, 513 + 7, "18273645");
    if (p < 0 || p > 512) {
        return 0;
    }
    int64_t size = static_cast<int64_t>(mm->section_offsets[4]) - mm->section_offsets[0] + 8200 - p;
    std::memcpy(mm->software_version, block + p + 20, 4);
    std::memcpy(mm->xing_version, block + p + 10, 4);
    mm->image_extension_offset = 8132 - p;
    mm->data_offset = end - size + 8;
    if (size <= 0 || size > end) {
        return 0;
    }
    mm->size = size;
    if (end - size - 256 >= 0 && read_at(ctx, end - size - 256, block, 520) == 520) {
        std::memcpy(mm->bytes256, block + 256, 4);
        std::memcpy(mm->bytes260, block + 260, 4);
        if (find(block, 513 + 7, "18273645") == 0) {
            mm->header_present = true;
            size += 256;
        }
    }
    mm->size = size;
    return size;
}

int64_t checkid3v2_footer(scan_context* ctx, int64_t end) {
    unsigned char footer[10];
    if (end < 10 || read_at(ctx, end - 10, footer, 10) != 10 ||
            std::memcmp(footer, "3DI", 3) != 0) {
        return 0;
    }
    const int64_t size = syncsafe(footer + 6);
    if (size < 0 || (footer[5] & 0x0F)) {
        return 0;
    }
    return size + 20;
}

// Removes the tags other programs append; every size is checked against
// what is left, so corrupt sizes cannot keep the loop going.
int64_t strip_tail_tags(scan_context* ctx, int64_t end, encoder_info* ei) {
    bool found = true;
    while (found && end > 0) {
        found = false;
        const auto apply = [&](int64_t size) {
            if (size > 0 && size <= end) {
                end -= size;
                found = true;
            }
        };
        apply(checkid3v1(ctx, end));
        apply(checklyrics3v1(ctx, end));
        apply(checklyrics3v2(ctx, end));
        apply(checkapetagx_tail(ctx, end));
        musicmatch_tag mm;
        std::memset(&mm, 0, sizeof(mm));
        const int64_t mmSize = checkmmtag(ctx, end, &mm);
        if (mmSize > 0 && mmSize <= end) {
            ei->musicmatch_present = true;
        }
        apply(mmSize);
        apply(checkid3v2_footer(ctx, end));
    }
    return end;
}

// --- Tags and headers at the start. Each finds its signature in `data`
// and reports the distance from the start and the size to skip. ---

struct start_candidate {
    int kind;
    int distance;
    int64_t skip;
    int64_t data_size;
};

bool checkid3v2(const unsigned char* data, int size, start_candidate* c) {
    const int at = find(data, size, "ID3");
    if (at < 0 || at + 10 > size) {
        return false;
    }
    const unsigned char* p = data + at;
    const int64_t tag_size = syncsafe(p + 6);
    if (tag_size < 0 || (p[5] & 0x0F)) {
        return false;
    }
    *c = {1, at, 10 + tag_size + ((p[5] & 0x10) ? 10 : 0), 0};
    return true;
}

bool checkapetagx_head(const unsigned char* data, int size, start_candidate* c) {
    const int at = find(data, size, "APETAGEX");
    if (at < 0 || at + 32 > size) {
        return false;
    }
    const uint32_t flags = le32(data + at + 20);
    if ((flags & 0x80000000u) == 0 || (flags & 0x20000000u) == 0) {
        return false;
    }
    *c = {2, at, static_cast<int64_t>(le32(data + at + 12)) + 32, 0};
    return true;
}

bool checkwaveriff(const unsigned char* data, int size, start_candidate* c) {
    const int at = find(data, size, "RIFF");
    if (at < 0 || at + 12 > size || std::memcmp(data + at + 8, "WAVE", 4) != 0) {
        return false;
    }
    *c = {3, at, 12, 0};
    return true;
}

bool checkwaveriff_datachunk(const unsigned char* data, int size, start_candidate* c) {
    if (size < 8) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (!std::isprint(data[i])) {
            return false;
        }
    }
    const int64_t chunk_size = le32(data + 4);
    if (std::memcmp(data, "data", 4) == 0 && chunk_size > 0) {
        *c = {4, 0, 8, chunk_size};
    } else {
        *c = {3, 0, chunk_size + 8, 0};
    }
    return true;
}

// The offset where the audio begins; `*end` loses a WAVE pad byte.
int64_t find_audio_start(scan_context* ctx, int64_t* end) {
    int64_t position = 0;
    int64_t buffer_start = -1;
    int buffered = 0;
    int previous_kind = 0;
    while (position < *end) {
        if (buffer_start < 0 || position < buffer_start ||
                buffer_start + buffered - position < 32) {
            buffered = read_at(ctx, position, ctx->storage, kStorageSize);
            buffer_start = position;
            if (buffered <= 0) {
                return position;
            }
        }
        const unsigned char* data = ctx->storage + (position - buffer_start);
        const int size = static_cast<int>(buffer_start + buffered - position);
        start_candidate best{0, 0, 0, 0};
        start_candidate c;
        bool chunk = false;
        if (previous_kind == 3) {
            if (checkwaveriff_datachunk(data, size, &c)) {
                best = c;
                chunk = true;
            }
        } else if (checkwaveriff(data, size, &c)) {
            best = c;
        }
        if (!chunk) {
            if (checkid3v2(data, size, &c) && (best.kind == 0 || c.distance < best.distance)) {
                best = c;
            }
            if (checkapetagx_head(data, size, &c) &&
                    (best.kind == 0 || c.distance < best.distance)) {
                best = c;
            }
        }
        if (best.kind == 0) {
            if (position != buffer_start) {
                buffer_start = -1;
                continue;
            }
            return position;
        }
        if (best.distance != 0) {
            print_diagnostic("Unexpected data at %lld (length in bytes: %d)\n\n",
                    static_cast<long long>(position), best.distance);
        }
        position += best.distance + best.skip;
        if (best.kind == 4 && (best.data_size & 1) && position + best.data_size + 1 == *end) {
            *end -= 1;
        }
        previous_kind = best.kind;
    }
    return position;
}

// --- VBR tags in the first frame. ---

void parse_vbri_tag(vbr_tag_info* rec, const unsigned char* frame) {
    const unsigned char* p = frame + 36 + 4;
    rec->kind = 1;
    rec->vbri_version = be16(p);
    rec->vbri_delay = be16(p + 2);
    rec->vbri_quality = be16(p + 4);
    rec->vbri_bytes = be32(p + 6);
    rec->vbri_frames = be32(p + 10);
    rec->vbri_entries = be16(p + 14);
    rec->vbri_entry_size = be16(p + 18);
    rec->vbri_frames_per_entry = be16(p + 20);
    rec->vbri_table_size = rec->vbri_entries * rec->vbri_entry_size;
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

void parse_xing_tag(
        vbr_tag_info* rec, const unsigned char* frame, int tag_offset, encoder_info* ei) {
    const unsigned char* p = frame + tag_offset;
    rec->kind = p[0] == 'I' ? 3 : 2;
    int pos = tag_offset + 4;
    const uint32_t flags = be32(frame + pos);
    pos += 4;
    if (flags & 1) {
        rec->frames = be32(frame + pos);
        pos += 4;
    }
    if (flags & 2) {
        rec->bytes = be32(frame + pos);
        pos += 4;
    }
    if (flags & 4) {
        std::memcpy(rec->toc, frame + pos, 100);
        pos += 100;
    }
    if (std::memcmp(frame + pos, "GOGO", 4) == 0) {
        std::memset(ei->lame_string, 0, kLameStringSize);
        std::memcpy(ei->lame_string, "GOGO", 5);
        pos += 4;
    } else if (flags & 8) {
        rec->quality = static_cast<int>(be32(frame + pos));
        pos += 4;
    }
    const unsigned char* enc = frame + pos;
    const bool lame = std::memcmp(enc, "LAME", 4) == 0 ||
                      (enc[0] == 'L' && is_digit(enc[1]) && enc[2] == '.' && is_digit(enc[3]) &&
                              is_digit(enc[4]));
    if (!lame && !starts_with_ci(enc, "lavc")) {
        return;
    }
    if (std::memcmp(enc, "LAME3.", 6) == 0 && enc[6] >= '0' && enc[6] <= '8' && is_digit(enc[7]) &&
            !is_digit(enc[8])) {
        // Before 3.90 there was no LAME tag, only the text.
        extract_enc_string(ei->lame_string, enc, 48);
        return;
    }
    std::memcpy(rec->lame_tag, enc, 36);
    extract_enc_string(ei->lame_string, enc, 9);
    const uint16_t crc = reflect16(crc_reflected_update(0, frame, pos + 34));
    if (crc == be16(enc + 34)) {
        rec->lame_crc_valid = true;
        rec->music_crc = be16(enc + 32);
    }
}

// The frame's bytes, zero-filled beyond what the buffer holds.
struct frame_copy {
    unsigned char bytes[kMaxFrameSize + 512];
};

bool checkvbrinfotag(vbr_tag_info* rec, const frame_copy& frame, int64_t offset, encoder_info* ei) {
    std::memset(rec, 0, sizeof(*rec));
    rec->quality = -1;
    rec->music_crc = -1;
    rec->header = read_header(frame.bytes);
    if (std::memcmp(frame.bytes + 36, "VBRI", 4) == 0) {
        parse_vbri_tag(rec, frame.bytes);
    } else {
        const int tag_offset = 4 + sideinfo_size(rec->header);
        if (std::memcmp(frame.bytes + tag_offset, "Xing", 4) != 0 &&
                std::memcmp(frame.bytes + tag_offset, "Info", 4) != 0) {
            return false;
        }
        parse_xing_tag(rec, frame.bytes, tag_offset, ei);
        if (header_bitrate_index(rec->header) == 15) {
            rec->free_format = true;
            rec->header &= ~0x0000F000u;
        }
    }
    rec->offset = offset;
    return true;
}

int check_timing_shift_case(const vbr_tag_info* rec) {
    if (rec->kind == 1) {
        return 4;
    }
    if (rec->lame_tag[0] == 0 || starts_with_ci(rec->lame_tag, "lavc")) {
        return 2;
    }
    return rec->lame_crc_valid ? 4 : 3;
}

// Whether the frame at `p` is valid by its layer's check and its CRC.
bool frame_is_valid(uint32_t h, const unsigned char* p, int available, frame_info* fi) {
    clear_frame_info(fi);
    const int header_size = header_protected(h) ? 6 : 4;
    if (available < header_size) {
        return false;
    }
    if (check_layer(h, p + header_size, available - header_size, fi) != 0) {
        return false;
    }
    return !header_protected(h) || check_frame_crc(p, available, fi);
}

bool matches_reference(uint32_t r, uint32_t h, int tag_kind) {
    uint32_t mask = 0xFFFF0000u | 0x00000C00u | 0x0000000Fu;
    if (header_is_mono(r)) {
        mask |= 0x000000C0u;
    }
    if (tag_kind == 1) {
        mask &= ~0x00010000u;
    } else if (tag_kind >= 2) {
        mask &= ~0x00000004u;
    }
    return (r & mask) == (h & mask);
}

void set_free_format_sizes(stream_info* si, uint32_t r, int length) {
    const int slot = header_layer_number(r) == 1 ? 4 : 1;
    if (header_padding(r)) {
        si->framesizes[0][1].size = length;
        si->framesizes[0][0].size = length - slot;
    } else {
        si->framesizes[0][0].size = length;
        si->framesizes[0][1].size = length + slot;
    }
}

int64_t free_format_kbps(uint32_t r, int64_t length) {
    const int pad = header_padding(r) * (header_layer_number(r) == 1 ? 4 : 1);
    return (length - pad) * samplerate_of(r) / (static_cast<int64_t>(samples_per_frame(r)) * 125);
}

int classify(scan_context* ctx, int64_t file_size, const char* path) {
    auto si = std::make_unique<stream_info>();
    auto ei = std::make_unique<encoder_info>();
    clear_stream_info(si.get(), file_size);
    clear_encoder_info(ei.get());
    (void)path;

    int64_t end = strip_tail_tags(ctx, file_size, ei.get());
    const int64_t start = find_audio_start(ctx, &end);
    ctx->actual_pos = -1;
    ctx->actual_storage = 0;

    int result = 4;
    auto frame = std::make_unique<frame_copy>();
    vbr_tag_info rec;
    frame_info fi;
    int64_t candidate_from = start;
    while (true) {
        const unsigned char* p = nullptr;
        const int64_t c = resync_mpeg(ctx, candidate_from, &p, nullptr, true);
        if (c < 0 || c >= end || c - start > kMaxSearchDistance) {
            break;
        }
        candidate_from = c + 1;
        const uint32_t h = read_header(p);
        const int available = static_cast<int>(std::min<int64_t>(bytes_available(ctx, p), end - c));
        if (!frame_is_valid(h, p, available, &fi)) {
            continue;
        }
        std::memset(frame->bytes, 0, sizeof(frame->bytes));
        std::memcpy(frame->bytes, p, static_cast<size_t>(std::min(available, kMaxFrameSize)));
        const bool tagged = checkvbrinfotag(&rec, *frame, c, ei.get());
        uint32_t r = h;
        if (tagged) {
            r = rec.header;
        } else {
            result = 1;
        }
        if (header_layer_number(r) == 3 && header_bitrate_index(r) == 15) {
            continue;
        }
        int64_t next = c + fi.part1 / 8;
        if (header_layer_number(h) == 3) {
            next += std::max(0, fi.part23 / 8 - fi.main_data_begin);
        }

        bool rejected = false;
        bool followed = false;
        int64_t from = next;
        while (true) {
            const unsigned char* q = nullptr;
            const int64_t f = resync_mpeg(ctx, from, &q, nullptr, false);
            if (f < 0 || f >= end) {
                break;
            }
            if (f - c > kMaxSearchDistance) {
                rejected = true;
                break;
            }
            from = f + 1;
            const uint32_t fh = read_header(q);
            const int fAvailable =
                    static_cast<int>(std::min<int64_t>(bytes_available(ctx, q), end - f));
            frame_info ffi;
            if (!frame_is_valid(fh, q, fAvailable, &ffi) ||
                    !matches_reference(r, fh, tagged ? rec.kind : 0)) {
                continue;
            }
            const int64_t d = f - c;
            if (header_bitrate_index(r) == 0) {
                if (free_format_kbps(r, d) > kMaxFreeFormatKbps) {
                    rejected = true;
                    break;
                }
                set_free_format_sizes(si.get(), r, static_cast<int>(d));
                rec.frame_size = static_cast<int>(d);
            } else {
                if (header_emphasis(r) != 0 && d != get_framesize(r)) {
                    rejected = true;
                    break;
                }
                rec.frame_size = get_framesize(r);
            }
            followed = true;
            break;
        }
        if (rejected) {
            continue;
        }
        if (!followed && header_bitrate_index(r) == 0) {
            // The largest frame that fits before the end at a legal rate.
            const int64_t pad = header_padding(r) * (header_layer_number(r) == 1 ? 4 : 1);
            const int64_t legal =
                    pad +
                    ((kMaxFreeFormatKbps + 1) * static_cast<int64_t>(samples_per_frame(r)) * 125 -
                            1) /
                            std::max(1, samplerate_of(r));
            const int64_t length = std::min({end - c, legal, int64_t{kMaxFrameSize}});
            set_free_format_sizes(si.get(), r, static_cast<int>(length));
        }
        if (tagged && followed) {
            if (c != start) {
                print_diagnostic(
                        "Unexpected %d bytes before VBR tag.\n", static_cast<int>(c - start));
            }
            return check_timing_shift_case(&rec);
        }
        int64_t offset = c;
        ctx->actual_pos = -1;
        ctx->actual_storage = 0;
        scan(ctx, &offset, si.get(), ei.get(), end, 32, 0);
        return result;
    }
    return result;
}

}  // namespace

int mp3guessenc_timing_shift_case(const char* file_path) {
    struct stat attributes;
    if (!file_path || stat(file_path, &attributes) != 0) {
        print_diagnostic("Error getting file attributes for `%s' (does it exist?), exiting.\n",
                file_path ? file_path : "");
        return -2;
    }
    const int64_t file_size = attributes.st_size;
    if (file_size == 0) {
        print_diagnostic("File `%s' is zero bytes long, nothing to scan, exiting.\n", file_path);
        return -3;
    }
    if (file_size >= (int64_t(1) << 62)) {
        print_diagnostic(
                "File `%s' cannot be analyzed because its size is too large.\n", file_path);
        return -6;
    }
    // A directory opens on some systems but cannot be read.
    std::FILE* file = S_ISREG(attributes.st_mode) ? std::fopen(file_path, "rb") : nullptr;
    if (!file) {
        return -1;
    }
    auto ctx = std::make_unique<scan_context>();
    init_scan_context(ctx.get(), file, file_size);
    const int result = classify(ctx.get(), file_size, file_path);
    std::fclose(file);
    return result;
}
