package com.tovanpasswords.sync.demo;

import java.io.IOException;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.GeneralSecurityException;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.interfaces.XECPrivateKey;
import java.security.interfaces.XECPublicKey;
import java.util.Arrays;
import java.util.HexFormat;

/**
 * StaticKeys makes X25519 static key pairs with the JDK and moves them between
 * the launcher and the endpoints as hex text files in a private folder. The
 * library takes raw 32-byte keys: the private key is the scalar as RFC 7748
 * encodes it, the public key the little-endian u-coordinate.
 */
final class StaticKeys {
    static final int KEY_BYTES = 32;

    private StaticKeys() {}

    /** A raw key pair; the caller wipes {@code privateKey} once it has been used. */
    record Pair(byte[] privateKey, byte[] publicKey) {}

    /**
     * generate gives a fresh key pair from the JDK's X25519 generator. Throws
     * when the JDK offers no X25519 (it always does from Java 11 on).
     */
    static Pair generate() throws GeneralSecurityException {
        KeyPair pair = KeyPairGenerator.getInstance("X25519").generateKeyPair();
        byte[] scalar = ((XECPrivateKey) pair.getPrivate()).getScalar()
                .orElseThrow(() -> new GeneralSecurityException("the X25519 private key has no raw scalar"));
        BigInteger u = ((XECPublicKey) pair.getPublic()).getU();
        return new Pair(scalar, littleEndian(u));
    }

    /** littleEndian encodes a u-coordinate (below 2^255) as 32 bytes, least significant first. */
    static byte[] littleEndian(BigInteger u) {
        byte[] bigEndian = u.toByteArray();
        byte[] out = new byte[KEY_BYTES];
        for (int i = 0; i < KEY_BYTES && i < bigEndian.length; i++) {
            out[i] = bigEndian[bigEndian.length - 1 - i];
        }
        return out;
    }

    /**
     * write stores a pair as {@code name.private} (owner-only) and
     * {@code name.public} in {@code folder}. Throws on any I/O failure.
     */
    static void write(Path folder, String name, Pair pair) throws IOException {
        Path secret = folder.resolve(name + ".private");
        Files.createFile(secret, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        Files.writeString(secret, HexFormat.of().formatHex(pair.privateKey()));
        Files.writeString(folder.resolve(name + ".public"), HexFormat.of().formatHex(pair.publicKey()));
    }

    /** readPair reads what {@link #write} stored, or throws a DemoFailure naming the file. */
    static Pair readPair(Path folder, String name) throws DemoFailure {
        return new Pair(readKey(folder.resolve(name + ".private")), readPublic(folder, name));
    }

    /** readPublic reads {@code name.public}, or throws a DemoFailure naming the file. */
    static byte[] readPublic(Path folder, String name) throws DemoFailure {
        return readKey(folder.resolve(name + ".public"));
    }

    private static byte[] readKey(Path file) throws DemoFailure {
        byte[] text = null;
        try {
            text = Files.readAllBytes(file);
            byte[] key = HexFormat.of().parseHex(new String(text, StandardCharsets.US_ASCII).strip());
            if (key.length != KEY_BYTES) {
                throw DemoFailure.failed("key file " + file + " holds " + key.length + " bytes, not " + KEY_BYTES);
            }
            return key;
        } catch (NoSuchFileException e) {
            throw DemoFailure.failed("key file " + file + " does not exist");
        } catch (IOException e) {
            throw DemoFailure.failed("cannot read key file " + file + ": " + e.getMessage());
        } catch (IllegalArgumentException e) {
            throw DemoFailure.failed("key file " + file + " is not hex text");
        } finally {
            if (text != null) Arrays.fill(text, (byte) 0);
        }
    }
}
