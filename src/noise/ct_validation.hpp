// VORN_CT_DECLASSIFY marks bytes as public for the constant-time validation
// build (VORN_CT_VALIDATION, tests/ct), which runs under valgrind's memcheck
// with every secret marked undefined, so that a branch or a table index that
// depends on a secret is reported. A value that is public by contract even
// though it is computed from a secret (a public key derived by libcrypto, the
// verdict that a DH output is all zero) is declassified where it is made.
// In every other build the macro does nothing.
#pragma once

#if defined(VORN_CT_VALIDATION)
#include <valgrind/memcheck.h>
#define VORN_CT_DECLASSIFY(ptr, len) ((void)VALGRIND_MAKE_MEM_DEFINED((ptr), (len)))
#else
#define VORN_CT_DECLASSIFY(ptr, len) ((void)0)
#endif
