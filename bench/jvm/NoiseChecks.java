package com.tovanpasswords.sync.bench;

import com.tovanpasswords.sync.VornNoiseNative;

import org.bouncycastle.crypto.InvalidCipherTextException;
import org.bouncycastle.util.encoders.Hex;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * NoiseChecks makes sure that what the harness times computes the right
 * bytes: BcNoise against the public Noise vectors, and BcNoise, the library
 * and the JNI floor against each other on the same keys, message for message.
 * Every check throws IllegalStateException at the first difference.
 */
final class NoiseChecks {
    /** Transport sizes of the cross-check: empty, odd, the timed ones and the largest. */
    private static final int[] CROSS_SIZES = {0, 1, 64, 1024, 16384, 65519};

    private NoiseChecks() {}

    // ---- the public vectors ----

    /**
     * checkVectors replays every KK and NK vector of the file on BcNoise:
     * each message as written must equal its ciphertext and read back to its
     * payload, and the handshake hash must match. Each replay is repeated
     * once per message with that message's last byte flipped on the way,
     * and the receiver must refuse it. Gives how many vectors were checked.
     */
    static int checkVectors(Path file) throws IOException {
        Object parsed = new JsonReader(Files.readString(file, StandardCharsets.UTF_8)).value();
        int checked = 0;
        for (Object entry : list(map(parsed).get("vectors"))) {
            Map<String, Object> vector = map(entry);
            String name = (String) vector.get("protocol_name");
            BcNoise.Pattern pattern = Arrays.stream(BcNoise.Pattern.values())
                    .filter(p -> p.protocolName.equals(name)).findFirst().orElse(null);
            if (pattern == null) continue;
            int messages = list(vector.get("messages")).size();
            replay(pattern, vector, -1);
            for (int flip = 0; flip < messages; flip++) replay(pattern, vector, flip);
            checked++;
        }
        if (checked == 0) throw new IllegalStateException("no KK or NK vector in " + file);
        return checked;
    }

    // replay runs one vector, flipping the last byte of message `flip` (-1:
    // none) and expecting that message's read to fail.
    private static void replay(BcNoise.Pattern pattern, Map<String, Object> v, int flip) {
        String where = v.get("protocol_name") + " / " + hexField(v, "init_prologue").length + "-byte prologue";
        byte[] initiatorStatic = pattern.initiatorStatic ? hexField(v, "init_static") : null;
        byte[] responderStatic = hexField(v, "resp_static");
        BcNoise.HandshakeState initiator = new BcNoise.HandshakeState(pattern, true, hexField(v, "init_prologue"),
                initiatorStatic, initiatorStatic == null ? null : BcNoise.publicKey(initiatorStatic),
                hexField(v, "init_remote_static"), hexField(v, "init_ephemeral"), null);
        BcNoise.HandshakeState responder = new BcNoise.HandshakeState(pattern, false, hexField(v, "resp_prologue"),
                responderStatic, BcNoise.publicKey(responderStatic),
                pattern.initiatorStatic ? hexField(v, "resp_remote_static") : null, hexField(v, "resp_ephemeral"), null);
        List<Object> messages = list(v.get("messages"));
        for (int i = 0; i < messages.size(); i++) {
            Map<String, Object> message = map(messages.get(i));
            byte[] payload = hexField(message, "payload");
            byte[] expected = hexField(message, "ciphertext");
            boolean fromInitiator = i % 2 == 0;
            BcNoise.HandshakeState sender = fromInitiator ? initiator : responder;
            BcNoise.HandshakeState receiver = fromInitiator ? responder : initiator;
            byte[] wire = sender.finished() ? sender.transport().encrypt(payload) : sender.writeMessage(payload);
            expectEqual(expected, wire, where + ", message " + i + " as written");
            if (i == flip) wire[wire.length - 1] ^= 1;
            byte[] read;
            try {
                read = receiver.finished() ? receiver.transport().decrypt(wire) : receiver.readMessage(wire);
            } catch (InvalidCipherTextException refused) {
                if (i == flip) return;
                throw new IllegalStateException(where + ", message " + i + " refused", refused);
            }
            if (i == flip) throw new IllegalStateException(where + ", message " + i + " read although flipped");
            expectEqual(payload, read, where + ", message " + i + " as read");
            if (i == 1 && v.containsKey("handshake_hash")) {
                expectEqual(hexField(v, "handshake_hash"), initiator.handshakeHash(), where + ", initiator's hash");
                expectEqual(hexField(v, "handshake_hash"), responder.handshakeHash(), where + ", responder's hash");
            }
        }
    }

    // ---- BcNoise, the library and the JNI floor on the same keys ----

    /**
     * checkAgainstLibrary runs one handshake of `pattern` through the
     * library's ForTest sessions and through BcNoise with the same static
     * and ephemeral keys and payloads, and compares every handshake message,
     * the handshake hashes and transport messages of every size in both
     * directions. Each side reads the other implementation's messages. A
     * JNI floor pair keyed with BcNoise's transport keys joins the transport
     * messages and must produce the same bytes, through its plain, its
     * wiping and its checked methods alike.
     */
    static void checkAgainstLibrary(BcNoise.Pattern pattern) {
        byte[] initiatorStatic = pattern.initiatorStatic ? fixedKey(1) : null;
        byte[] initiatorPublic = initiatorStatic == null ? null : BcNoise.publicKey(initiatorStatic);
        byte[] responderStatic = fixedKey(2);
        byte[] responderPublic = BcNoise.publicKey(responderStatic);
        byte[] initiatorEphemeral = fixedKey(3);
        byte[] responderEphemeral = fixedKey(4);

        long libraryInitiator = pattern.initiatorStatic
                ? VornNoiseNative.nativeCreateKkInitiatorForTest(initiatorStatic, initiatorPublic, responderPublic,
                        initiatorEphemeral)
                : VornNoiseNative.nativeCreateNkInitiatorForTest(responderPublic, initiatorEphemeral);
        long libraryResponder = pattern.initiatorStatic
                ? VornNoiseNative.nativeCreateKkResponderForTest(responderStatic, responderPublic, initiatorPublic,
                        responderEphemeral)
                : VornNoiseNative.nativeCreateNkResponderForTest(responderStatic, responderPublic,
                        responderEphemeral);
        BcNoise.HandshakeState bcInitiator = new BcNoise.HandshakeState(pattern, true, JniBench.PROLOGUE, initiatorStatic,
                initiatorPublic, responderPublic, initiatorEphemeral, null);
        BcNoise.HandshakeState bcResponder = new BcNoise.HandshakeState(pattern, false, JniBench.PROLOGUE, responderStatic,
                responderPublic, initiatorPublic, responderEphemeral, null);
        long floorInitiator = 0;
        long floorResponder = 0;
        try {
            String where = pattern + " against the library";
            byte[][] payloads = {"first payload".getBytes(StandardCharsets.US_ASCII), new byte[0]};
            for (int i = 0; i < 2; i++) {
                boolean fromInitiator = i == 0;
                long librarySender = fromInitiator ? libraryInitiator : libraryResponder;
                long libraryReceiver = fromInitiator ? libraryResponder : libraryInitiator;
                BcNoise.HandshakeState bcSender = fromInitiator ? bcInitiator : bcResponder;
                BcNoise.HandshakeState bcReceiver = fromInitiator ? bcResponder : bcInitiator;
                byte[] fromLibrary = VornNoiseNative.nativeWriteHandshake(librarySender, payloads[i]);
                byte[] fromBc = bcSender.writeMessage(payloads[i]);
                expectEqual(fromLibrary, fromBc, where + ", handshake message " + i);
                expectEqual(payloads[i], VornNoiseNative.nativeReadHandshake(libraryReceiver, fromBc),
                        where + ", library reading BcNoise's message " + i);
                try {
                    expectEqual(payloads[i], bcReceiver.readMessage(fromLibrary),
                            where + ", BcNoise reading the library's message " + i);
                } catch (InvalidCipherTextException refused) {
                    throw new IllegalStateException(where + ", BcNoise refused message " + i, refused);
                }
            }
            expectEqual(VornNoiseNative.nativeHandshakeHash(libraryInitiator), bcInitiator.handshakeHash(),
                    where + ", initiator's handshake hash");
            expectEqual(VornNoiseNative.nativeHandshakeHash(libraryResponder), bcResponder.handshakeHash(),
                    where + ", responder's handshake hash");

            BcNoise.Transport bcI = bcInitiator.transport();
            BcNoise.Transport bcR = bcResponder.transport();
            floorInitiator = JniFloor.nativeCreate(bcI.send.key(), bcI.receive.key());
            floorResponder = JniFloor.nativeCreate(bcR.send.key(), bcR.receive.key());
            int message = 0;
            for (int size : CROSS_SIZES) {
                for (boolean fromInitiator : new boolean[] {true, false}) {
                    byte[] plaintext = JniBench.plaintextOf(size);
                    // The floor's seals take its plain, wiping and checked
                    // methods in turn, and each open the next kind, so that
                    // all six are held to the library's bytes.
                    int sealKind = message++ % 3;
                    int openKind = (sealKind + 1) % 3;
                    String what = where + ", " + size + "-byte transport message "
                            + (fromInitiator ? "from the initiator" : "from the responder");
                    long librarySender = fromInitiator ? libraryInitiator : libraryResponder;
                    long libraryReceiver = fromInitiator ? libraryResponder : libraryInitiator;
                    BcNoise.Transport bcSender = fromInitiator ? bcI : bcR;
                    BcNoise.Transport bcReceiver = fromInitiator ? bcR : bcI;
                    long floorSender = fromInitiator ? floorInitiator : floorResponder;
                    long floorReceiver = fromInitiator ? floorResponder : floorInitiator;

                    byte[] fromLibrary = VornNoiseNative.nativeEncrypt(librarySender, plaintext);
                    expectEqual(fromLibrary, bcSender.encrypt(plaintext), what + ", BcNoise");
                    byte[] fromFloor = switch (sealKind) {
                        case 0 -> JniFloor.nativeSeal(floorSender, plaintext);
                        case 1 -> JniFloor.nativeSealWiping(floorSender, plaintext);
                        default -> JniFloor.nativeSealChecked(floorSender, plaintext);
                    };
                    expectEqual(fromLibrary, fromFloor, what + ", JNI floor");
                    expectEqual(plaintext, VornNoiseNative.nativeDecrypt(libraryReceiver, fromLibrary),
                            what + ", opened by the library");
                    byte[] openedByFloor = switch (openKind) {
                        case 0 -> JniFloor.nativeOpen(floorReceiver, fromLibrary);
                        case 1 -> JniFloor.nativeOpenWiping(floorReceiver, fromLibrary);
                        default -> JniFloor.nativeOpenChecked(floorReceiver, fromLibrary);
                    };
                    expectEqual(plaintext, openedByFloor, what + ", opened by the floor");
                    try {
                        expectEqual(plaintext, bcReceiver.decrypt(fromLibrary), what + ", opened by BcNoise");
                    } catch (InvalidCipherTextException refused) {
                        throw new IllegalStateException(what + ", refused by BcNoise", refused);
                    }
                }
            }
        } finally {
            VornNoiseNative.nativeClose(libraryInitiator);
            VornNoiseNative.nativeClose(libraryResponder);
            JniFloor.nativeClose(floorInitiator);
            JniFloor.nativeClose(floorResponder);
        }
    }

    // fixedKey gives 32 bytes that differ per seed, so that no two keys of
    // the cross-check are equal.
    private static byte[] fixedKey(int seed) {
        byte[] key = new byte[32];
        for (int i = 0; i < key.length; i++) key[i] = (byte) (seed * 37 + i * 11 + 5);
        return key;
    }

    static void expectEqual(byte[] expected, byte[] actual, String what) {
        if (Arrays.equals(expected, actual)) return;
        int at = expected == null || actual == null ? 0 : Arrays.mismatch(expected, actual);
        throw new IllegalStateException(what + ": differs from byte " + at + ": expected " + hexFrom(expected, at)
                + ", got " + hexFrom(actual, at));
    }

    private static String hexFrom(byte[] bytes, int from) {
        if (bytes == null) return "null";
        int end = Math.min(bytes.length, from + 16);
        String hex = from < end ? Hex.toHexString(bytes, from, end - from) : "";
        return "(" + bytes.length + " bytes) " + hex + (end < bytes.length ? "..." : "");
    }

    private static byte[] hexField(Map<String, Object> object, String name) {
        Object value = object.get(name);
        if (!(value instanceof String)) throw new IllegalStateException("vector field " + name + " is not a string");
        return Hex.decode((String) value);
    }

    @SuppressWarnings("unchecked")
    private static Map<String, Object> map(Object value) {
        if (!(value instanceof Map)) throw new IllegalStateException("expected a JSON object");
        return (Map<String, Object>) value;
    }

    @SuppressWarnings("unchecked")
    private static List<Object> list(Object value) {
        if (!(value instanceof List)) throw new IllegalStateException("expected a JSON array");
        return (List<Object>) value;
    }

    /**
     * A reader of the JSON the vector file uses: objects, arrays, strings
     * with the common escapes, numbers, true, false and null. Numbers become
     * Double; nothing of the file needs more.
     */
    static final class JsonReader {
        private final String text;
        private int at;

        JsonReader(String text) {
            this.text = text;
        }

        Object value() {
            skipSpace();
            if (at >= text.length()) throw error("unexpected end");
            char c = text.charAt(at);
            switch (c) {
                case '{': return object();
                case '[': return array();
                case '"': return string();
                case 't': return literal("true", Boolean.TRUE);
                case 'f': return literal("false", Boolean.FALSE);
                case 'n': return literal("null", null);
                default: return number();
            }
        }

        private Map<String, Object> object() {
            Map<String, Object> object = new LinkedHashMap<>();
            at++;
            if (peek() == '}') { at++; return object; }
            while (true) {
                skipSpace();
                String key = string();
                expect(':');
                object.put(key, value());
                if (separatorOr('}')) return object;
            }
        }

        private List<Object> array() {
            List<Object> array = new ArrayList<>();
            at++;
            if (peek() == ']') { at++; return array; }
            while (true) {
                array.add(value());
                if (separatorOr(']')) return array;
            }
        }

        // separatorOr consumes a comma (false) or the closing bracket (true).
        private boolean separatorOr(char close) {
            char c = peek();
            at++;
            if (c == close) return true;
            if (c != ',') throw error("expected ',' or '" + close + "'");
            return false;
        }

        private String string() {
            if (peek() != '"') throw error("expected a string");
            StringBuilder out = new StringBuilder();
            for (at++; ; at++) {
                if (at >= text.length()) throw error("unterminated string");
                char c = text.charAt(at);
                if (c == '"') { at++; return out.toString(); }
                if (c != '\\') { out.append(c); continue; }
                char escaped = text.charAt(++at);
                switch (escaped) {
                    case 'n' -> out.append('\n');
                    case 't' -> out.append('\t');
                    case 'r' -> out.append('\r');
                    case 'b' -> out.append('\b');
                    case 'f' -> out.append('\f');
                    case 'u' -> { out.append((char) Integer.parseInt(text.substring(at + 1, at + 5), 16)); at += 4; }
                    default -> out.append(escaped);  // \" \\ \/
                }
            }
        }

        private Double number() {
            int start = at;
            while (at < text.length() && "+-0123456789.eE".indexOf(text.charAt(at)) >= 0) at++;
            if (start == at) throw error("unexpected character");
            return Double.valueOf(text.substring(start, at));
        }

        private Object literal(String word, Object value) {
            if (!text.startsWith(word, at)) throw error("expected " + word);
            at += word.length();
            return value;
        }

        private void expect(char c) {
            if (peek() != c) throw error("expected '" + c + "'");
            at++;
        }

        private char peek() {
            skipSpace();
            if (at >= text.length()) throw error("unexpected end");
            return text.charAt(at);
        }

        private void skipSpace() {
            while (at < text.length() && Character.isWhitespace(text.charAt(at))) at++;
        }

        private IllegalStateException error(String what) {
            return new IllegalStateException("vector file, offset " + at + ": " + what);
        }
    }
}
