package java.lang;

/**
 * Object is the root of the runtime stub that ProGuard reads as its library.
 * javac's lint looks up equals and hashCode in it.
 */
public class Object {
    public boolean equals(Object other) {
        return this == other;
    }

    public int hashCode() {
        return 0;
    }
}
