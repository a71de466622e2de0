package java.lang;

/** String is in the runtime stub for main's and loadLibrary's parameters. */
public final class String {}
