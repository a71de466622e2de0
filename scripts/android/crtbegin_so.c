/* The part of the NDK's crtbegin_so.o that a shared library links against,
 * for the stand-in sysroot of scripts/android.sh: the library's own
 * __dso_handle, and atexit and pthread_atfork that register with it so that
 * unloading the library drops its handlers (libc exports no atexit to apps
 * on x86_64: it is the crt file's), the run of the library's atexit handlers
 * when it is unloaded, and the note that names the API level it was built
 * for. Compile with -DVORN_ANDROID_API=N. */
#define VORN_TEXT(x) #x
#define VORN_NUMBER(x) VORN_TEXT(x)
extern int __cxa_atexit(void (*)(void*), void*, void*);
extern void __cxa_finalize(void*);
extern int __register_atfork(void (*)(void), void (*)(void), void (*)(void), void*);

__attribute__((visibility("hidden"))) void* __dso_handle = &__dso_handle;

__attribute__((visibility("hidden"))) int atexit(void (*function)(void)) {
    return __cxa_atexit((void (*)(void*))function, 0, &__dso_handle);
}

__attribute__((visibility("hidden"))) int pthread_atfork(void (*prepare)(void), void (*parent)(void),
                                                         void (*child)(void)) {
    return __register_atfork(prepare, parent, child, &__dso_handle);
}

__attribute__((destructor)) static void on_dlclose(void) {
    __cxa_finalize(&__dso_handle);
}

/* The Android ident note: "Android", type 1, the API level. */
__asm__(".pushsection .note.android.ident,\"a\",@note\n"
        ".balign 4\n"
        ".long 2f-1f\n"
        ".long 4f-3f\n"
        ".long 1\n"
        "1: .asciz \"Android\"\n"
        "2: .balign 4\n"
        "3: .long " VORN_NUMBER(VORN_ANDROID_API) "\n"
        "4: .balign 4\n"
        ".popsection\n");
