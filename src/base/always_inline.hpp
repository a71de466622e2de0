// VORN_ALWAYS_INLINE marks a small function that the compiler must inline
// wherever it is called, cold paths included. The result types and buffers
// of a call use it: one of them whose address went to a call out of line
// (a cold path's, say) would be kept in memory, written and read back around
// every later call of the function that holds it.
#pragma once

#define VORN_ALWAYS_INLINE [[gnu::always_inline]] inline
