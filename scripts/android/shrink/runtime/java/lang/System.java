package java.lang;

/** System is in the runtime stub for VornNoiseNative's static initialiser. */
public final class System {
    public static void loadLibrary(String name) {}
}
