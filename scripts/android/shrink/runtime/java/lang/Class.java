package java.lang;

/** Class is in the runtime stub because ProGuard, without it, warns of it missing for every class it reads. */
public final class Class<T> {}
