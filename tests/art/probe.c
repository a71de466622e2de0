// The ART driver's own JNI library (PendingException.java): native code of
// an app's that calls the library's exported functions directly while a
// Java exception is pending in its thread. Which function and with what
// arguments the driver says; the probe only raises the exception, makes the
// call and reports what it found.
#include <dlfcn.h>
#include <jni.h>
#include <stdio.h>
#include <string.h>

static void* library;

JNIEXPORT jstring JNICALL Java_com_tovanpasswords_sync_art_PendingException_bind(JNIEnv* env, jclass clazz,
                                                                                  jstring path) {
    (void)clazz;
    const char* chars = (*env)->GetStringUTFChars(env, path, NULL);
    // The library System.loadLibrary loaded, not a second copy.
    library = dlopen(chars, RTLD_NOW | RTLD_NOLOAD);
    (*env)->ReleaseStringUTFChars(env, path, chars);
    return library ? NULL : (*env)->NewStringUTF(env, dlerror());
}

typedef jlong (*Create1)(JNIEnv*, jclass, jbyteArray);
typedef jlong (*Create2)(JNIEnv*, jclass, jbyteArray, jbyteArray);
typedef jlong (*Create3)(JNIEnv*, jclass, jbyteArray, jbyteArray, jbyteArray);
typedef jlong (*Create4)(JNIEnv*, jclass, jbyteArray, jbyteArray, jbyteArray, jbyteArray);
typedef jbyteArray (*HandleAndArray)(JNIEnv*, jclass, jlong, jbyteArray);
typedef jbyteArray (*HandleToArray)(JNIEnv*, jclass, jlong);
typedef void (*HandleToNothing)(JNIEnv*, jclass, jlong);

JNIEXPORT jstring JNICALL Java_com_tovanpasswords_sync_art_PendingException_call(
    JNIEnv* env, jclass clazz, jstring method, jint shape, jlong handle, jbyteArray a, jbyteArray b, jbyteArray c,
    jbyteArray d, jthrowable pending) {
    (void)clazz;
    char name[160] = "Java_com_tovanpasswords_sync_VornNoiseNative_";
    const char* chars = (*env)->GetStringUTFChars(env, method, NULL);
    strncat(name, chars, sizeof name - strlen(name) - 1);
    (*env)->ReleaseStringUTFChars(env, method, chars);
    void* function = library ? dlsym(library, name) : NULL;
    if (function == NULL) return (*env)->NewStringUTF(env, "no such export");
    jclass owner = (*env)->FindClass(env, "com/tovanpasswords/sync/VornNoiseNative");
    if (owner == NULL) return NULL;  // its NoClassDefFoundError reaches the driver

    if ((*env)->Throw(env, pending) != JNI_OK) return (*env)->NewStringUTF(env, "Throw failed");
    char differed[200] = "";
    jlong created = 0;
    jbyteArray array = NULL;
    switch (shape) {
    case 1: created = ((Create1)function)(env, owner, a); break;
    case 2: created = ((Create2)function)(env, owner, a, b); break;
    case 3: created = ((Create3)function)(env, owner, a, b, c); break;
    case 4: created = ((Create4)function)(env, owner, a, b, c, d); break;
    case 5: array = ((HandleAndArray)function)(env, owner, handle, a); break;
    case 6: array = ((HandleToArray)function)(env, owner, handle); break;
    case 7: ((HandleToNothing)function)(env, owner, handle); break;
    default: snprintf(differed, sizeof differed, "unknown shape %d", (int)shape); break;
    }
    jthrowable now = (*env)->ExceptionOccurred(env);
    (*env)->ExceptionClear(env);
    if (differed[0] != '\0') {
        // the shape's text stands
    } else if (now == NULL) {
        snprintf(differed, sizeof differed, "no exception is pending after the call");
    } else if (!(*env)->IsSameObject(env, now, pending)) {
        snprintf(differed, sizeof differed, "another exception is pending after the call");
    } else if (created != 0) {
        snprintf(differed, sizeof differed, "it returned handle %lld, not 0", (long long)created);
    } else if (array != NULL) {
        snprintf(differed, sizeof differed, "it returned an array of %d bytes, not null",
                 (int)(*env)->GetArrayLength(env, array));
    }
    return differed[0] ? (*env)->NewStringUTF(env, differed) : NULL;
}
