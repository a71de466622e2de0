package com.tovanpasswords.sync.demo;

/**
 * DemoFailure ends a demo process with one line of explanation and a non-zero
 * exit status. Every expected way for a run to go wrong (a bad argument, a
 * peer that goes away, a frame the library refuses) is turned into one of
 * these, so that the user sees a sentence instead of a stack trace.
 */
final class DemoFailure extends Exception {
    private static final long serialVersionUID = 1L;

    /** Exit status for a run that started and then failed. */
    static final int FAILED = 1;
    /** Exit status for a command line that could not be used. */
    static final int USAGE = 2;

    private final int exitStatus;

    DemoFailure(String message, int exitStatus) {
        super(message, null, false, false);
        this.exitStatus = exitStatus;
    }

    /** failed gives a failure of a run that had started. */
    static DemoFailure failed(String message) {
        return new DemoFailure(message, FAILED);
    }

    /** usage gives a failure caused by the command line. */
    static DemoFailure usage(String message) {
        return new DemoFailure(message, USAGE);
    }

    int exitStatus() {
        return exitStatus;
    }
}
