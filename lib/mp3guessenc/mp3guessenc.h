#pragma once

#include <cstdio>

// Guesses how an MP3 file was encoded from its first frames: the case of
// the timing shift between decoders.
//
// Results: 1 the first audio frame carries no VBR tag; 2 a Xing or Info tag
// without a usable encoder string (or one written by libavcodec); 3 a LAME
// tag whose CRC does not match; 4 a VBRI tag, a LAME tag with a matching
// CRC, or no verified audio frame. Negative results: -1 the file cannot be
// opened, -2 it does not exist, -3 it is empty, -6 it is too large.
//
// The path is in the platform's file-name encoding. Calls for different
// files may run at the same time: each call owns all its state.
int mp3guessenc_timing_shift_case(const char* file_path);

// Where the diagnostics of the scanner go (for example standard output);
// nowhere (null) until a caller asks.
void mp3guessenc_set_diagnostics_stream(std::FILE* stream);
