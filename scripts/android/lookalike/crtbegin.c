/* The part of the NDK's crtbegin_so.o and crtbegin_dynamic.o that a library
 * or a program links against, for the NDK look-alike of scripts/android.sh:
 * the file's own __dso_handle, and atexit and pthread_atfork that register
 * with it so that unloading a library drops its handlers (libc exports no
 * atexit to apps, on 32-bit ARM only to the platform: it is the crt file's),
 * and the note that names the API level it was built for. Compile with
 * -DVORN_ANDROID_API=N, and with -DVORN_EXECUTABLE for a program's start,
 * which hands the initial stack to bionic's __libc_init with main. */
#include <stddef.h>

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

#ifdef VORN_EXECUTABLE
/* bionic's view of a program's constructor and destructor arrays. For a
 * dynamic program the linker runs the constructors, and exit() runs what
 * __cxa_atexit registered, so none is handed over. */
typedef struct {
    void (**preinit_array)(void);
    void (**init_array)(void);
    void (**fini_array)(void);
} structors_array_t;

extern int main(int, char**, char**);
extern __attribute__((noreturn)) void __libc_init(void* raw_args, void (*onexit)(void),
                                                  int (*slingshot)(int, char**, char**),
                                                  const structors_array_t* structors);

__attribute__((used, noreturn, visibility("hidden"))) void vorn_start(void* raw_args) {
    static const structors_array_t none = {NULL, NULL, NULL};
    __libc_init(raw_args, NULL, main, &none);
}

/* The kernel leaves argc, argv and the environment on the stack, which
 * __libc_init reads; the call needs the stack aligned to 16 bytes (8 on
 * 32-bit ARM), which aarch64's and ARM's kernels guarantee and x86_64's does
 * not. ARM's lines read the same as ARM and as Thumb-2 code, whichever the
 * file is compiled to. */
#if defined(__x86_64__)
__asm__(".text\n"
        ".globl _start\n"
        ".type _start,@function\n"
        "_start:\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call vorn_start\n"
        "  hlt\n");
#elif defined(__aarch64__)
__asm__(".text\n"
        ".globl _start\n"
        ".type _start,%function\n"
        "_start:\n"
        "  mov x0, sp\n"
        "  bl vorn_start\n"
        "  brk #0\n");
#elif defined(__arm__)
__asm__(".text\n"
        ".globl _start\n"
        ".type _start,%function\n"
        "_start:\n"
        "  mov r0, sp\n"
        "  bl vorn_start\n"
        "  udf #0\n");
#else
#error "no program start for this architecture"
#endif
#else
__attribute__((destructor)) static void on_dlclose(void) {
    __cxa_finalize(&__dso_handle);
}
#endif

/* The Android ident note: "Android", type 1, the API level. */
__asm__(".pushsection .note.android.ident,\"a\",%note\n"
        ".balign 4\n"
        ".long 2f-1f\n"
        ".long 4f-3f\n"
        ".long 1\n"
        "1: .asciz \"Android\"\n"
        "2: .balign 4\n"
        "3: .long " VORN_NUMBER(VORN_ANDROID_API) "\n"
        "4: .balign 4\n"
        ".popsection\n");
