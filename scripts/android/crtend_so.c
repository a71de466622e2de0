/* The NDK's crtend_so.o closes a shared library's link and adds nothing an
 * x86_64 library relies on; this empty counterpart for the stand-in sysroot
 * of scripts/android.sh only marks the stack non-executable. */
typedef int vorn_crtend_so_is_empty;
