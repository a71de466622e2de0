package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.NoiseFixture.*;
import static com.tovanpasswords.sync.VornNoiseNative.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * Replays the KK and NK sessions that python3-dissononce computed from fixed
 * keys (tests/data/dissononce_transcripts.json) through the test-variant
 * creation methods: every handshake message, the handshake hash and every
 * transport ciphertext, rekeys and the nonces after them included, must come
 * out byte for byte.
 */
class DissononceTranscriptTest {
    @ParameterizedTest
    @EnumSource(Protocol.class)
    void libraryReproducesTheDissononceTranscript(Protocol protocol) throws IOException {
        Map<String, Object> transcript = object(transcripts().get(protocol.name()));
        assertArrayEquals("tovan-sync-v1".getBytes(StandardCharsets.US_ASCII), bytes(transcript, "prologue"));

        byte[] responderPrivate = bytes(transcript, "responder_static_private");
        byte[] responderPublic = bytes(transcript, "responder_static_public");
        byte[] initiatorEphemeral = bytes(transcript, "initiator_ephemeral_private");
        byte[] responderEphemeral = bytes(transcript, "responder_ephemeral_private");
        // The JDK's X25519 agrees on the public halves of the fixed keys.
        assertArrayEquals(responderPublic, KeyPair.of(responderPrivate).publicKey());
        assertArrayEquals(bytes(transcript, "initiator_ephemeral_public"), KeyPair.of(initiatorEphemeral).publicKey());
        assertArrayEquals(bytes(transcript, "responder_ephemeral_public"), KeyPair.of(responderEphemeral).publicKey());

        Peers peers = switch (protocol) {
            case KK -> {
                byte[] initiatorPrivate = bytes(transcript, "initiator_static_private");
                byte[] initiatorPublic = bytes(transcript, "initiator_static_public");
                yield new Peers(
                        nativeCreateKkInitiatorForTest(initiatorPrivate, initiatorPublic, responderPublic,
                                initiatorEphemeral),
                        nativeCreateKkResponderForTest(responderPrivate, responderPublic, initiatorPublic,
                                responderEphemeral));
            }
            case NK -> new Peers(
                    nativeCreateNkInitiatorForTest(responderPublic, initiatorEphemeral),
                    nativeCreateNkResponderForTest(responderPrivate, responderPublic, responderEphemeral));
        };

        try (peers) {
            List<Object> steps = list(transcript.get("steps"));
            for (int i = 0; i < steps.size(); i++) {
                Map<String, Object> step = object(steps.get(i));
                long side = step.get("side").equals("initiator") ? peers.initiator() : peers.responder();
                byte[] payload = bytes(step, "payload");
                byte[] message = bytes(step, "message");
                String where = "step " + i + " (" + step.get("op") + " by " + step.get("side") + ")";
                switch ((String) step.get("op")) {
                    case "write_handshake" -> assertArrayEquals(message, nativeWriteHandshake(side, payload), where);
                    case "read_handshake" -> assertArrayEquals(payload, nativeReadHandshake(side, message), where);
                    case "encrypt" -> assertArrayEquals(message, nativeEncrypt(side, payload), where);
                    case "decrypt" -> assertArrayEquals(payload, nativeDecrypt(side, message), where);
                    case "rekey_outgoing" -> nativeRekeyOutgoing(side);
                    case "rekey_incoming" -> nativeRekeyIncoming(side);
                    default -> fail("unknown operation in " + where);
                }
            }
            byte[] hash = bytes(transcript, "handshake_hash");
            assertArrayEquals(hash, nativeHandshakeHash(peers.initiator()));
            assertArrayEquals(hash, nativeHandshakeHash(peers.responder()));
        }
    }

    private static Map<String, Object> transcripts() throws IOException {
        String path = System.getProperty("vorn.transcripts");
        assertNotNull(path, "the test runner passes -Dvorn.transcripts=<path of the transcripts file>");
        return object(new FlatJson(Files.readString(Path.of(path), StandardCharsets.US_ASCII)).value());
    }

    private static byte[] bytes(Map<String, Object> object, String key) {
        Object value = object.get(key);
        assertNotNull(value, "missing \"" + key + "\"");
        return hex((String) value);
    }

    @SuppressWarnings("unchecked")
    private static Map<String, Object> object(Object value) {
        return (Map<String, Object>) value;
    }

    @SuppressWarnings("unchecked")
    private static List<Object> list(Object value) {
        return (List<Object>) value;
    }

    /**
     * FlatJson reads the transcript format: objects, arrays and strings
     * without escapes, which is all the generator writes.
     */
    private static final class FlatJson {
        private final String text;
        private int at;

        FlatJson(String text) {
            this.text = text;
        }

        Object value() {
            skipSpace();
            char c = text.charAt(at);
            if (c == '{') return readObject();
            if (c == '[') return readArray();
            if (c == '"') return readString();
            throw new IllegalArgumentException("unexpected '" + c + "' at offset " + at);
        }

        private Map<String, Object> readObject() {
            Map<String, Object> object = new LinkedHashMap<>();
            expect('{');
            if (peek() == '}') {
                at++;
                return object;
            }
            do {
                skipSpace();
                String key = readString();
                expect(':');
                object.put(key, value());
            } while (separator('}'));
            return object;
        }

        private List<Object> readArray() {
            List<Object> array = new ArrayList<>();
            expect('[');
            if (peek() == ']') {
                at++;
                return array;
            }
            do {
                array.add(value());
            } while (separator(']'));
            return array;
        }

        private String readString() {
            expect('"');
            int end = text.indexOf('"', at);
            String value = text.substring(at, end);
            if (value.indexOf('\\') >= 0) throw new IllegalArgumentException("escapes are not expected: " + value);
            at = end + 1;
            return value;
        }

        /** separator consumes a ',' (more to come) or `close` (done). */
        private boolean separator(char close) {
            char c = peek();
            at++;
            if (c == ',') return true;
            assertEquals(close, c, "at offset " + (at - 1));
            return false;
        }

        private void expect(char c) {
            assertEquals(c, peek(), "at offset " + at);
            at++;
        }

        private char peek() {
            skipSpace();
            return text.charAt(at);
        }

        private void skipSpace() {
            while (at < text.length() && Character.isWhitespace(text.charAt(at))) at++;
        }
    }
}
