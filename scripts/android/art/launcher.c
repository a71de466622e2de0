// The ART stage's launcher, the part of AOSP's dalvikvm that the stage
// needs: it starts ART 11 through JNI_CreateJavaVM with the options before
// the main class, runs that class's main(String[]) with the arguments after
// it, and ends with status 0 only when main returned without an exception.
// Usage: launcher [ART OPTION...] MAIN_CLASS [ARGUMENT...]
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// describe prints the pending exception's class and message, through
// Class.getName and Throwable.getMessage, which the stub boot class path
// implements; ExceptionDescribe would call printStackTrace, which it lacks.
static void describe(JNIEnv* env, const char* what) {
    jthrowable thrown = (*env)->ExceptionOccurred(env);
    (*env)->ExceptionClear(env);
    jclass throwable = (*env)->FindClass(env, "java/lang/Throwable");
    jclass class_class = (*env)->FindClass(env, "java/lang/Class");
    jmethodID get_message = (*env)->GetMethodID(env, throwable, "getMessage", "()Ljava/lang/String;");
    jmethodID get_name = (*env)->GetMethodID(env, class_class, "getName", "()Ljava/lang/String;");
    jstring name = (jstring)(*env)->CallObjectMethod(env, (*env)->GetObjectClass(env, thrown), get_name);
    jstring message = (jstring)(*env)->CallObjectMethod(env, thrown, get_message);
    (*env)->ExceptionClear(env);
    const char* n = name ? (*env)->GetStringUTFChars(env, name, NULL) : "?";
    const char* m = message ? (*env)->GetStringUTFChars(env, message, NULL) : "";
    fprintf(stderr, "launcher: %s: %s: %s\n", what, n, m);
}

int main(int argc, char** argv) {
    int first = 1;
    while (first < argc && argv[first][0] == '-') ++first;
    if (first == argc) {
        fprintf(stderr, "usage: launcher [ART OPTION...] MAIN_CLASS [ARGUMENT...]\n");
        return 2;
    }
    enum { MAX_OPTIONS = 64 };
    if (first - 1 > MAX_OPTIONS) {
        fprintf(stderr, "launcher: more than %d options\n", MAX_OPTIONS);
        return 2;
    }
    JavaVMOption options[MAX_OPTIONS];
    for (int i = 1; i < first; ++i) options[i - 1] = (JavaVMOption){.optionString = argv[i], .extraInfo = NULL};
    JavaVMInitArgs init = {.version = JNI_VERSION_1_6, .nOptions = first - 1, .options = options,
                           .ignoreUnrecognized = JNI_FALSE};
    JavaVM* vm = NULL;
    JNIEnv* env = NULL;
    if (JNI_CreateJavaVM(&vm, &env, &init) != JNI_OK) {
        fprintf(stderr, "launcher: JNI_CreateJavaVM failed\n");
        return 1;
    }
    char* name = strdup(argv[first]);
    for (char* c = name; *c; ++c) {
        if (*c == '.') *c = '/';
    }
    jclass main_class = (*env)->FindClass(env, name);
    if (main_class == NULL) {
        describe(env, "cannot load the main class");
        return 1;
    }
    jmethodID main_method = (*env)->GetStaticMethodID(env, main_class, "main", "([Ljava/lang/String;)V");
    if (main_method == NULL) {
        describe(env, "no main(String[])");
        return 1;
    }
    jclass string_class = (*env)->FindClass(env, "java/lang/String");
    jobjectArray arguments = (*env)->NewObjectArray(env, argc - first - 1, string_class, NULL);
    for (int i = first + 1; i < argc; ++i) {
        (*env)->SetObjectArrayElement(env, arguments, i - first - 1, (*env)->NewStringUTF(env, argv[i]));
    }
    (*env)->CallStaticVoidMethod(env, main_class, main_method, arguments);
    if ((*env)->ExceptionCheck(env)) {
        describe(env, "main threw");
        return 1;
    }
    // The stub boot class path has no shutdown machinery (no daemons, no
    // shutdown hooks), so the process ends here rather than in DestroyJavaVM.
    fflush(stdout);
    return 0;
}
