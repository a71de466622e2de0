// libjavacore.so and libicu_jni.so, which ART loads at start-up before
// libopenjdk.so: on a device they hold libcore's and ICU's natives, none of
// which the stub boot class path declares, so each is this library alone.
#include <jni.h>

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* reserved) {
    (void)vm;
    (void)reserved;
    return JNI_VERSION_1_6;
}
