#pragma once

// Internals of the MP3 scanner: frame headers, sizes, CRCs, bit fields,
// layer checks, the stream scan and its statistics. Plain functions on
// state the caller owns (one scan context per classification).

#include <cstdint>
#include <cstdio>

namespace mp3guessenc {

constexpr int kStorageSize = 10240;
constexpr int kMaxFrameSize = 5764;
constexpr int kMaxResyncPositions = 65536;
constexpr int kLameStringSize = 48;
constexpr int kP23bBlocks = 25;

// Header fields.
inline unsigned header_version(uint32_t h) {
    return (h >> 19) & 3;
}
inline unsigned header_layer(uint32_t h) {
    return (h >> 17) & 3;
}
inline unsigned header_layer_number(uint32_t h) {
    return 4 - header_layer(h);
}
inline bool header_protected(uint32_t h) {
    return ((h >> 16) & 1) == 0;
}
inline unsigned header_bitrate_index(uint32_t h) {
    return (h >> 12) & 15;
}
inline unsigned header_samplerate_index(uint32_t h) {
    return (h >> 10) & 3;
}
inline unsigned header_padding(uint32_t h) {
    return (h >> 9) & 1;
}
inline unsigned header_mode(uint32_t h) {
    return (h >> 6) & 3;
}
inline unsigned header_mode_extension(uint32_t h) {
    return (h >> 4) & 3;
}
inline unsigned header_emphasis(uint32_t h) {
    return h & 3;
}
inline bool header_is_mpeg1(uint32_t h) {
    return header_version(h) == 3;
}
inline bool header_is_mono(uint32_t h) {
    return header_mode(h) == 3;
}

constexpr unsigned kModeJointStereo = 1;
constexpr unsigned kModeMono = 3;

// Layer II allocation tables 0..4: subbands, and allocation bits per subband.
extern const int subband_limit[5];
extern const unsigned char subband_quanttable[5][30];

int samples_per_frame(uint32_t h);
int samplerate_of(uint32_t h);
// kbit/s; 0 for free format.
int bitrate_of(uint32_t h);
int bitrate_of(uint32_t h, unsigned bitrate_index);
// Side information in bytes: 32, 17, 17 or 9.
int sideinfo_size(uint32_t h);

uint32_t read_header(const unsigned char* p);

// Frame-size table: [bitrate index][padding].
struct framesize_entry {
    int size;
    unsigned count;
};
typedef framesize_entry framesize_table[15][2];

int get_framesize(uint32_t h);
void setup_framesize(uint32_t h, framesize_table table, unsigned layer);

uint16_t mp3guessenc_crc_update(
        uint16_t crc, const unsigned char* data, int* bit_position, int bit_count);
uint16_t crc_reflected_update(uint16_t crc, const unsigned char* data, int byte_count);
unsigned char reflect_byte(unsigned char b);
// Bits read past `limit` bytes of `data` read as 0.
uint32_t extract_bits(const unsigned char* data, int limit, int* bit_position, int bit_count);

struct frame_info {
    bool fresh;
    bool incomplete;
    unsigned bitrate_index;
    int frame_size;
    int part1;
    // Layer III.
    int main_data_begin;
    unsigned scfsi[2];
    int min_global_gain[2];
    int max_global_gain[2];
    int blocks_long;
    int blocks_short;
    int blocks_mixed;
    int blocks_switch;
    bool scalefac_scale;
    int part23;
    // Layers I and II.
    unsigned char allocation[32][2];
    unsigned char scfsi_II[32][2];
    int bound;
    int alloc_table;
    uint16_t crc;
};

void clear_frame_info(frame_info* fi);

// A window of the file in one buffer; the window is invalid (-1) when
// anything but the resynchroniser filled the buffer.
struct scan_context {
    std::FILE* file;
    int64_t file_size;
    unsigned char storage[kStorageSize];
    int64_t actual_pos;
    int actual_storage;
    // Bit reservoir.
    struct p23b_block {
        unsigned char data[kMaxFrameSize];
        int64_t bit_position;
        int bit_length;
    } p23b[kP23bBlocks];
    int p23b_in;
    int p23b_out;
    int p23b_pos;
    int p23b_count;
};

void init_scan_context(scan_context* ctx, std::FILE* file, int64_t file_size);
// Reads at `offset` into the buffer and invalidates the window. Returns the
// bytes read, 0 on failure.
int read_at(scan_context* ctx, int64_t offset, unsigned char* dest, int count);

int64_t resync_mpeg(scan_context* ctx,
        int64_t start,
        const unsigned char** header_bytes,
        framesize_table* table,
        bool loose);
// The bytes of the buffer valid from `p` on.
int bytes_available(const scan_context* ctx, const unsigned char* p);

bool is_valid_header(uint32_t h, bool loose);

int check_bit_allocation_I(uint32_t h, const unsigned char* data, int limit, frame_info* fi);
int save_bit_allocation_scfsi_II(uint32_t h, const unsigned char* data, int limit, frame_info* fi);
int read_side_information(uint32_t h, const unsigned char* data, int limit, frame_info* fi);
// The layer's check: 0 when the frame is valid.
int check_layer(uint32_t h, const unsigned char* data, int limit, frame_info* fi);
// Whether the CRC word of a protected frame matches. `frame` starts at the
// header; `limit` bytes are valid.
bool check_frame_crc(const unsigned char* frame, int limit, const frame_info* fi);

struct stream_info {
    int64_t file_size;
    unsigned frames;
    int64_t total_bytes;
    unsigned frames_per_bitrate[15];
    framesize_table framesizes;
    unsigned rejected_frames;
    int min_ancillary;
    int max_ancillary;
    bool free_format;
    bool lsf;
    bool crc_present;
    bool crc_all_correct;
    unsigned copyright;
    unsigned original;
    unsigned emphasis;
    int max_main_data_begin;
    int min_global_gain[2];
    int max_global_gain[2];
    uint16_t music_crc;
    uint16_t enc_info16;
    uint32_t enc_info32;
    // Multichannel extension: the configuration of the last header whose
    // CRC matched.
    bool mc_seen;
    bool mc_ext_stream;
    unsigned mc_ext_length;
    unsigned mc_centre;
    unsigned mc_surround;
    bool mc_lfe;
    unsigned mc_multilingual;
    unsigned mc_multilingual_fs;
    unsigned mc_multilingual_layer;
    unsigned mc_frames;
    // Headers read whose CRC did not match; they change nothing else.
    unsigned mc_crc_errors;
};

struct encoder_info {
    unsigned blocks_long;
    unsigned blocks_short;
    unsigned blocks_mixed;
    unsigned blocks_switch;
    unsigned mode_extension_frames[4];
    unsigned other_mode_frames;
    int samplerate;
    int64_t ancillary_bytes;
    bool padding_seen;
    bool scfsi_used;
    bool scalefac_scale_used;
    bool ancillary_only_in_last_frame;
    bool enc_info_block;
    unsigned version;
    unsigned layer;
    unsigned mode;
    bool musicmatch_present;
    unsigned char and_byte0;
    unsigned char and_byte1;
    char lame_string[kLameStringSize];
};

void clear_stream_info(stream_info* si, int64_t file_size);
void clear_encoder_info(encoder_info* ei);

int extract_enc_string(char* lame_string, const unsigned char* data, int count);

// The bit reservoir of Layer III: main data of the last frames, addressed
// by stream bit position (file offset times 8).
void load_into_p23b(scan_context* ctx, const unsigned char* data, int64_t bit_position, int count);
bool seek_p23b(scan_context* ctx, int64_t bit_position);
// Both return the bits that could not be moved, 0 on success.
int skip_p23b(scan_context* ctx, int bits);
int skipback_p23b(scan_context* ctx, int bits);
int64_t tell_p23b(const scan_context* ctx);
int p23b_cpy(scan_context* ctx,
        unsigned char* dest,
        int64_t end_bit_position,
        int max_bytes,
        int* bit_offset);

// Looks for the multichannel extension header in the `remaining_bits` bits
// from `bit_offset` of `data` (the bits after an MPEG-1 frame's audio data);
// reads nothing beyond them.
void scan_multichannel(stream_info* si,
        uint32_t h,
        const unsigned char* data,
        int bit_offset,
        int remaining_bits,
        const frame_info* fi);

void scan_ancillary_III(encoder_info* ei, stream_info* si, int count, const unsigned char* data);

// Walks the frames from `*offset` to `end`; leaves `*offset` where it
// stopped.
void scan(scan_context* ctx,
        int64_t* offset,
        stream_info* si,
        encoder_info* ei,
        int64_t end,
        unsigned verbosity,
        unsigned options);

// Diagnostics, to the stream set with mp3guessenc_set_diagnostics_stream.
void print_diagnostic(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;

}  // namespace mp3guessenc
