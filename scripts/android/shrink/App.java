import com.tovanpasswords.sync.VornNoiseNative;

/**
 * App stands for an app's sync code that calls a few of VornNoiseNative's
 * methods: the keep-rules check of scripts/android/aar.py shrinks it with
 * ProGuard together with the archive's classes.jar. It is never run.
 */
public final class App {
    public static void main(String[] args) {
        long handle = VornNoiseNative.nativeCreateNkInitiator(new byte[32]);
        byte[] message = VornNoiseNative.nativeWriteHandshake(handle, new byte[0]);
        if (message.length > 0) {
            VornNoiseNative.nativeClose(handle);
        }
    }
}
