#pragma once

// Strict floating-point classification. These live in their own translation
// unit, built without any finite-math assumption, and inspect the IEEE 754
// bit patterns, so no optimisation of their callers can fold them away.

bool util_isnan(float value);
bool util_isnan(double value);

bool util_isfinite(float value);
bool util_isfinite(double value);

// Not zero, subnormal, infinite or NaN.
bool util_isnormal(double value);

// The standard single-precision quiet NaN: sign clear, exponent all ones,
// only the highest fraction bit set.
float util_float_nan();
