package com.tovanpasswords.sync.bench;

import org.bouncycastle.crypto.InvalidCipherTextException;
import org.bouncycastle.crypto.digests.Blake2sDigest;
import org.bouncycastle.crypto.macs.HMac;
import org.bouncycastle.crypto.modes.ChaCha20Poly1305;
import org.bouncycastle.crypto.params.AEADParameters;
import org.bouncycastle.crypto.params.KeyParameter;
import org.bouncycastle.crypto.params.X25519PrivateKeyParameters;
import org.bouncycastle.crypto.params.X25519PublicKeyParameters;

import java.security.SecureRandom;
import java.util.Arrays;

/**
 * BcNoise is Noise_KK_25519_ChaChaPoly_BLAKE2s and
 * Noise_NK_25519_ChaChaPoly_BLAKE2s in plain Java over BouncyCastle's
 * lightweight API (X25519, ChaCha20Poly1305, Blake2sDigest, HMac): what an
 * app would write without the native library, kept as small as the two
 * patterns allow. The benchmark times it beside the library after checking
 * it against the public vectors and, byte for byte, against the library.
 *
 * <p>It does the same cryptographic work as the library, the check that a
 * local public key belongs to its private key included, but none of the
 * rest: no rekey, no wiping, no handle registry, no thread safety.
 */
final class BcNoise {
    static final int DHLEN = 32;
    static final int HASHLEN = 32;
    static final int TAGLEN = 16;
    static final int MAX_MESSAGE = 65535;
    private static final byte[] EMPTY = new byte[0];

    private BcNoise() {}

    /** The tokens KK and NK use; s never travels, both patterns pre-share it. */
    private enum Token { E, EE, ES, SE, SS }

    /** A handshake pattern: its pre-messages and its two messages. */
    enum Pattern {
        KK("Noise_KK_25519_ChaChaPoly_BLAKE2s", true,
                new Token[][] {{Token.E, Token.ES, Token.SS}, {Token.E, Token.EE, Token.SE}}),
        NK("Noise_NK_25519_ChaChaPoly_BLAKE2s", false,
                new Token[][] {{Token.E, Token.ES}, {Token.E, Token.EE}});

        final String protocolName;
        /** Whether the initiator has a static key ("-> s" before the messages); the responder always has. */
        final boolean initiatorStatic;
        private final Token[][] messages;

        Pattern(String protocolName, boolean initiatorStatic, Token[][] messages) {
            this.protocolName = protocolName;
            this.initiatorStatic = initiatorStatic;
            this.messages = messages;
        }
    }

    /** The X25519 public key of a raw 32-byte private key. */
    static byte[] publicKey(byte[] privateKey) {
        return new X25519PrivateKeyParameters(privateKey).generatePublicKey().getEncoded();
    }

    /** A key k, possibly empty, and its nonce n. */
    static final class CipherState {
        private final ChaCha20Poly1305 aead = new ChaCha20Poly1305();
        private final byte[] nonce = new byte[12];
        private KeyParameter key;
        private long n;

        void initializeKey(byte[] k) {
            key = new KeyParameter(k);
            n = 0;
        }

        boolean hasKey() {
            return key != null;
        }

        /** k itself, for keying another implementation with the same transport keys. */
        byte[] key() {
            return key.getKey().clone();
        }

        byte[] encryptWithAd(byte[] ad, byte[] plaintext) {
            if (key == null) return plaintext.clone();
            start(true, ad);
            byte[] out = new byte[plaintext.length + TAGLEN];
            int written = aead.processBytes(plaintext, 0, plaintext.length, out, 0);
            try {
                aead.doFinal(out, written);
            } catch (InvalidCipherTextException impossible) {
                throw new IllegalStateException(impossible);
            }
            n++;
            return out;
        }

        byte[] decryptWithAd(byte[] ad, byte[] ciphertext) throws InvalidCipherTextException {
            if (key == null) return ciphertext.clone();
            if (ciphertext.length < TAGLEN) throw new InvalidCipherTextException("ciphertext shorter than its tag");
            start(false, ad);
            byte[] out = new byte[ciphertext.length - TAGLEN];
            int written = aead.processBytes(ciphertext, 0, ciphertext.length, out, 0);
            aead.doFinal(out, written);
            // n moves only past a message that authenticated.
            n++;
            return out;
        }

        // start sets the nonce, 4 zero bytes and then n little-endian; the
        // reserved value 2^64 - 1 is never a message nonce.
        private void start(boolean encrypt, byte[] ad) {
            if (n == -1L) throw new IllegalStateException("nonce exhausted");
            for (int i = 0; i < 8; i++) nonce[4 + i] = (byte) (n >>> (8 * i));
            aead.init(encrypt, new AEADParameters(key, 8 * TAGLEN, nonce, ad));
        }
    }

    /** The chaining key ck, the hash h and the handshake's CipherState. */
    static final class SymmetricState {
        private final CipherState cipher = new CipherState();
        private final Blake2sDigest digest = new Blake2sDigest();
        private final HMac hmac = new HMac(new Blake2sDigest());
        private byte[] ck;
        private byte[] h;

        SymmetricState(String protocolName) {
            byte[] name = protocolName.getBytes(java.nio.charset.StandardCharsets.US_ASCII);
            h = name.length <= HASHLEN ? Arrays.copyOf(name, HASHLEN) : hash(name);
            ck = h.clone();
        }

        void mixKey(byte[] inputKeyMaterial) {
            byte[][] outputs = hkdf(inputKeyMaterial);
            ck = outputs[0];
            cipher.initializeKey(outputs[1]);
        }

        void mixHash(byte[] data) {
            h = hash(h, data);
        }

        byte[] encryptAndHash(byte[] plaintext) {
            byte[] ciphertext = cipher.encryptWithAd(h, plaintext);
            mixHash(ciphertext);
            return ciphertext;
        }

        byte[] decryptAndHash(byte[] ciphertext) throws InvalidCipherTextException {
            byte[] plaintext = cipher.decryptWithAd(h, ciphertext);
            mixHash(ciphertext);
            return plaintext;
        }

        /** The initiator's sending state first, the responder's second. */
        CipherState[] split() {
            byte[][] keys = hkdf(EMPTY);
            CipherState first = new CipherState();
            CipherState second = new CipherState();
            first.initializeKey(keys[0]);
            second.initializeKey(keys[1]);
            return new CipherState[] {first, second};
        }

        byte[] handshakeHash() {
            return h.clone();
        }

        private byte[] hash(byte[]... parts) {
            for (byte[] part : parts) digest.update(part, 0, part.length);
            byte[] out = new byte[HASHLEN];
            digest.doFinal(out, 0);
            return out;
        }

        // hkdf gives the framework's two outputs from ck and the input key
        // material: the HMAC of ck over the input is the key of both output
        // HMACs, the second of which also covers the first output.
        private byte[][] hkdf(byte[] inputKeyMaterial) {
            byte[] tempKey = hmac(ck, inputKeyMaterial);
            byte[] first = hmac(tempKey, new byte[] {1});
            byte[] second = hmac(tempKey, first, new byte[] {2});
            return new byte[][] {first, second};
        }

        private byte[] hmac(byte[] key, byte[]... parts) {
            hmac.init(new KeyParameter(key));
            for (byte[] part : parts) hmac.update(part, 0, part.length);
            byte[] out = new byte[HASHLEN];
            hmac.doFinal(out, 0);
            return out;
        }
    }

    /** The two CipherStates of a finished handshake, one per direction. */
    static final class Transport {
        final CipherState send;
        final CipherState receive;

        Transport(CipherState send, CipherState receive) {
            this.send = send;
            this.receive = receive;
        }

        byte[] encrypt(byte[] plaintext) {
            if (plaintext.length > MAX_MESSAGE - TAGLEN) throw new IllegalArgumentException("plaintext too long");
            return send.encryptWithAd(EMPTY, plaintext);
        }

        byte[] decrypt(byte[] ciphertext) throws InvalidCipherTextException {
            if (ciphertext.length > MAX_MESSAGE) throw new IllegalArgumentException("ciphertext too long");
            return receive.decryptWithAd(EMPTY, ciphertext);
        }
    }

    /** One side of a KK or NK handshake, from Initialize to Split. */
    static final class HandshakeState {
        private final Pattern pattern;
        private final boolean initiator;
        private final SymmetricState symmetric;
        private final X25519PrivateKeyParameters s;
        private final X25519PublicKeyParameters rs;
        private final SecureRandom random;
        private X25519PrivateKeyParameters e;
        private X25519PublicKeyParameters re;
        private int next;
        private Transport transport;
        private byte[] handshakeHash;

        /**
         * localPrivate and localPublic are null for the NK initiator, and
         * the public key must be the private key's; remotePublic is null
         * for the NK responder. fixedEphemeral is null unless a test fixes
         * the ephemeral key; random draws it otherwise.
         */
        HandshakeState(Pattern pattern, boolean initiator, byte[] prologue, byte[] localPrivate, byte[] localPublic,
                       byte[] remotePublic, byte[] fixedEphemeral, SecureRandom random) {
            boolean hasStatic = !initiator || pattern.initiatorStatic;
            boolean knowsRemote = initiator || pattern.initiatorStatic;
            if (hasStatic != (localPrivate != null) || knowsRemote != (remotePublic != null)) {
                throw new IllegalArgumentException(pattern + " " + (initiator ? "initiator" : "responder")
                        + " needs " + (hasStatic ? "a" : "no") + " static key and " + (knowsRemote ? "a" : "no")
                        + " remote static key");
            }
            this.pattern = pattern;
            this.initiator = initiator;
            this.random = random;
            s = localPrivate == null ? null : new X25519PrivateKeyParameters(localPrivate);
            if (s != null && !org.bouncycastle.util.Arrays.constantTimeAreEqual(
                    s.generatePublicKey().getEncoded(), localPublic)) {
                throw new IllegalArgumentException("local public key does not belong to the private key");
            }
            rs = remotePublic == null ? null : new X25519PublicKeyParameters(remotePublic);
            e = fixedEphemeral == null ? null : new X25519PrivateKeyParameters(fixedEphemeral);

            symmetric = new SymmetricState(pattern.protocolName);
            symmetric.mixHash(prologue);
            // Pre-messages: the initiator's static key first (KK only), then
            // the responder's.
            if (pattern.initiatorStatic) symmetric.mixHash(initiator ? localPublic : remotePublic);
            symmetric.mixHash(initiator ? remotePublic : localPublic);
        }

        byte[] writeMessage(byte[] payload) {
            checkTurn(true);
            byte[] ephemeralPublic = null;
            for (Token token : pattern.messages[next]) {
                if (token == Token.E) {
                    if (e == null) e = new X25519PrivateKeyParameters(random);
                    ephemeralPublic = e.generatePublicKey().getEncoded();
                    symmetric.mixHash(ephemeralPublic);
                } else {
                    symmetric.mixKey(dh(token));
                }
            }
            byte[] sealed = symmetric.encryptAndHash(payload);
            byte[] message = Arrays.copyOf(ephemeralPublic, DHLEN + sealed.length);
            System.arraycopy(sealed, 0, message, DHLEN, sealed.length);
            if (message.length > MAX_MESSAGE) throw new IllegalArgumentException("handshake message too long");
            advance();
            return message;
        }

        byte[] readMessage(byte[] message) throws InvalidCipherTextException {
            checkTurn(false);
            if (message.length > MAX_MESSAGE || message.length < DHLEN + TAGLEN) {
                throw new InvalidCipherTextException("handshake message of " + message.length + " bytes");
            }
            for (Token token : pattern.messages[next]) {
                if (token == Token.E) {
                    byte[] ephemeralPublic = Arrays.copyOf(message, DHLEN);
                    re = new X25519PublicKeyParameters(ephemeralPublic);
                    symmetric.mixHash(ephemeralPublic);
                } else {
                    symmetric.mixKey(dh(token));
                }
            }
            byte[] payload = symmetric.decryptAndHash(Arrays.copyOfRange(message, DHLEN, message.length));
            advance();
            return payload;
        }

        boolean finished() {
            return transport != null;
        }

        Transport transport() {
            if (transport == null) throw new IllegalStateException("handshake not finished");
            return transport;
        }

        byte[] handshakeHash() {
            if (handshakeHash == null) throw new IllegalStateException("handshake not finished");
            return handshakeHash.clone();
        }

        // The initiator writes the even messages, the responder the odd ones.
        private void checkTurn(boolean writing) {
            if (transport != null) throw new IllegalStateException("handshake already finished");
            if (writing != (initiator == (next % 2 == 0))) {
                throw new IllegalStateException("not this side's turn to " + (writing ? "write" : "read"));
            }
        }

        private void advance() {
            if (++next < pattern.messages.length) return;
            handshakeHash = symmetric.handshakeHash();
            CipherState[] states = symmetric.split();
            transport = initiator ? new Transport(states[0], states[1]) : new Transport(states[1], states[0]);
        }

        // dh names the local key first: es is the initiator's e with the
        // responder's s, so the responder computes it as its s with re.
        private byte[] dh(Token token) {
            X25519PrivateKeyParameters local;
            X25519PublicKeyParameters remote;
            switch (token) {
                case EE -> { local = e; remote = re; }
                case SS -> { local = s; remote = rs; }
                case ES -> { local = initiator ? e : s; remote = initiator ? rs : re; }
                case SE -> { local = initiator ? s : e; remote = initiator ? re : rs; }
                default -> throw new IllegalArgumentException(token.toString());
            }
            byte[] shared = new byte[DHLEN];
            // BouncyCastle refuses an all-zero result with IllegalStateException.
            local.generateSecret(remote, shared, 0);
            return shared;
        }
    }
}
