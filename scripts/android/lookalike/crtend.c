/* The NDK's crtend_so.o and crtend_android.o close a link and add nothing an
 * x86_64 or arm64 library or program of the project relies on; this empty
 * counterpart for the NDK look-alike of scripts/android.sh only marks the
 * stack non-executable. */
typedef int vorn_crtend_is_empty;
