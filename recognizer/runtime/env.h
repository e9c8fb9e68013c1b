// Readers for the DIRUV_ environment switches. Every switch of the engine goes through these so
// that presence, ENABLE/DISABLE pairs and the two integer styles are parsed alike everywhere.
// Callers that read a switch once per process keep the answer in a function-local static.
#pragma once

#include <optional>

namespace tavix::detail::kernels {

// True when the variable exists, whatever its value (the empty value included).
bool EnvPresent(const char* name);

// An opt-in path: on when its ENABLE name is present and its DISABLE name absent.
bool EnvOptIn(const char* enable_name, const char* disable_name);

// An opt-out path: on unless its DISABLE name is present.
bool EnvOptOut(const char* disable_name);

// The whole value as a base-10 integer (leading blanks and a sign allowed, nothing after the
// digits) when it lies in [lo, hi]; nullopt when unset, malformed or out of range.
std::optional<long> EnvWholeInt(const char* name, long lo, long hi);

// The leading decimal integer of the value as the C library's atoi reads it (0 when no digits
// lead); nullopt only when the variable is unset.
std::optional<long> EnvLeadingInt(const char* name);

// The parsing rules on their own, for values that do not come from the environment.
std::optional<long> ParseWholeInt(const char* text, long lo, long hi);
long ParseLeadingInt(const char* text);

}  // namespace tavix::detail::kernels
