package com.tovanpasswords.sync;

import static com.tovanpasswords.sync.NoiseFixture.*;
import static com.tovanpasswords.sync.VornNoiseNative.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.IntStream;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The native boundary and the registry: conversion, handles, exceptions, threads. */
class BoundaryTest {
    private static final KeyPair KEYS = KeyPair.generate();

    interface Creation {
        long create(byte[][] arguments);
    }

    interface HandleCall {
        void call(long handle);
    }

    interface ArrayCall {
        byte[] call(long handle, byte[] array);
    }

    /** Every creation method with the labels of its array arguments, in order. */
    static Stream<Arguments> nullArrayPositions() {
        String lpriv = "local private key", lpub = "local public key", rpub = "responder public key",
                ipub = "initiator public key", ieph = "initiator ephemeral private key",
                reph = "responder ephemeral private key";
        Stream<Arguments> creations = Stream.of(
                Arguments.of("nativeCreateKkInitiator", List.of(lpriv, lpub, rpub),
                        (Creation) a -> nativeCreateKkInitiator(a[0], a[1], a[2])),
                Arguments.of("nativeCreateKkInitiatorForTest", List.of(lpriv, lpub, rpub, ieph),
                        (Creation) a -> nativeCreateKkInitiatorForTest(a[0], a[1], a[2], a[3])),
                Arguments.of("nativeCreateKkResponder", List.of(lpriv, lpub, ipub),
                        (Creation) a -> nativeCreateKkResponder(a[0], a[1], a[2])),
                Arguments.of("nativeCreateKkResponderForTest", List.of(lpriv, lpub, ipub, reph),
                        (Creation) a -> nativeCreateKkResponderForTest(a[0], a[1], a[2], a[3])),
                Arguments.of("nativeCreateNkInitiator", List.of(rpub),
                        (Creation) a -> nativeCreateNkInitiator(a[0])),
                Arguments.of("nativeCreateNkInitiatorForTest", List.of(rpub, ieph),
                        (Creation) a -> nativeCreateNkInitiatorForTest(a[0], a[1])),
                Arguments.of("nativeCreateNkResponder", List.of(lpriv, lpub),
                        (Creation) a -> nativeCreateNkResponder(a[0], a[1])),
                Arguments.of("nativeCreateNkResponderForTest", List.of(lpriv, lpub, reph),
                        (Creation) a -> nativeCreateNkResponderForTest(a[0], a[1], a[2])));
        return creations.flatMap(c -> {
            @SuppressWarnings("unchecked")
            List<String> labels = (List<String>) c.get()[1];
            return IntStream.range(0, labels.size())
                    .mapToObj(i -> Arguments.of(c.get()[0], i, labels.get(i), c.get()[2], labels.size()));
        });
    }

    @ParameterizedTest(name = "{0}, argument {1}")
    @MethodSource("nullArrayPositions")
    void nullCreationArgumentIsReportedFirstAndUsesNoHandle(
            String method, int position, String label, Creation creation, int arity) {
        // The arrays to the left convert but would fail their key checks, and
        // those to the right are null too: only conversion, left to right, can
        // name this argument.
        byte[][] arguments = new byte[arity][];
        for (int i = 0; i < position; i++) arguments[i] = new byte[1];

        long before = nativeCreateNkInitiator(KEYS.publicKey());
        expectFailure("Null pointer in " + label, () -> creation.create(arguments));
        long after = nativeCreateNkInitiator(KEYS.publicKey());
        assertEquals(before + 1, after);
        nativeClose(before);
        nativeClose(after);
    }

    static Stream<Arguments> handleCalls() {
        Stream<Arguments> calls = Stream.of(
                Arguments.of("nativeWriteHandshake", (HandleCall) h -> nativeWriteHandshake(h, new byte[4])),
                Arguments.of("nativeReadHandshake", (HandleCall) h -> nativeReadHandshake(h, new byte[48])),
                Arguments.of("nativeHandshakeHash", (HandleCall) VornNoiseNative::nativeHandshakeHash),
                Arguments.of("nativeEncrypt", (HandleCall) h -> nativeEncrypt(h, new byte[4])),
                Arguments.of("nativeDecrypt", (HandleCall) h -> nativeDecrypt(h, new byte[20])),
                Arguments.of("nativeRekeyIncoming", (HandleCall) VornNoiseNative::nativeRekeyIncoming),
                Arguments.of("nativeRekeyOutgoing", (HandleCall) VornNoiseNative::nativeRekeyOutgoing));
        return calls.flatMap(c -> Stream.of(0L, -1L, Long.MIN_VALUE, Long.MAX_VALUE, closedHandle())
                .map(handle -> Arguments.of(c.get()[0], handle, c.get()[1])));
    }

    private static long closedHandle() {
        long handle = nativeCreateNkInitiator(KEYS.publicKey());
        nativeClose(handle);
        return handle;
    }

    @ParameterizedTest(name = "{0}({1})")
    @MethodSource("handleCalls")
    void unknownHandleIsRefused(String method, long handle, HandleCall call) {
        expectFailure(INVALID_HANDLE, () -> call.call(handle));
    }

    @ParameterizedTest
    @ValueSource(longs = {0, -1, Long.MIN_VALUE, Long.MAX_VALUE})
    void closeNeverThrows(long handle) {
        assertDoesNotThrow(() -> nativeClose(handle));
        long closed = closedHandle();
        assertDoesNotThrow(() -> nativeClose(closed));
    }

    static Stream<Arguments> arrayCalls() {
        return Stream.of(
                Arguments.of("payload", (ArrayCall) VornNoiseNative::nativeWriteHandshake),
                Arguments.of("handshake message", (ArrayCall) VornNoiseNative::nativeReadHandshake),
                Arguments.of("plaintext", (ArrayCall) VornNoiseNative::nativeEncrypt),
                Arguments.of("ciphertext", (ArrayCall) VornNoiseNative::nativeDecrypt));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("arrayCalls")
    void nullArrayIsReportedBeforeTheHandle(String label, ArrayCall call) {
        expectFailure("Null pointer in " + label, () -> call.call(0, null));
        try (Peers peers = established(Protocol.NK)) {
            expectFailure("Null pointer in " + label, () -> call.call(peers.initiator(), null));
        }
    }

    @Test
    void failuresAreIndependentExceptions() {
        try (Peers peers = peers(Protocol.KK)) {
            IllegalStateException first = expectFailure(NOT_COMPLETE, () -> nativeEncrypt(peers.initiator(), EMPTY));
            IllegalStateException second = expectFailure(NOT_COMPLETE, () -> nativeEncrypt(peers.initiator(), EMPTY));
            assertNotSame(first, second);
            // Nothing of the failures stuck to the session.
            handshake(peers, EMPTY, EMPTY);
        }
    }

    @Test
    void closingOneSessionLeavesTheOthersUsable() {
        try (Peers closed = established(Protocol.KK); Peers open = established(Protocol.KK)) {
            byte[] hash = nativeHandshakeHash(closed.responder());
            nativeClose(closed.initiator());
            expectFailure(INVALID_HANDLE, () -> nativeEncrypt(closed.initiator(), EMPTY));
            assertArrayEquals(hash, nativeHandshakeHash(closed.responder()));
            byte[] message = nativeEncrypt(open.initiator(), new byte[] {7});
            assertArrayEquals(new byte[] {7}, nativeDecrypt(open.responder(), message));
        }
    }

    @Test
    void concurrentCreationsReceiveDistinctHandles() throws Exception {
        int threads = 8;
        int perThread = 200;
        List<long[]> results = runConcurrently(threads, () -> {
            long[] handles = new long[perThread];
            for (int i = 0; i < perThread; i++) handles[i] = nativeCreateNkInitiator(KEYS.publicKey());
            return handles;
        });
        Set<Long> distinct = new HashSet<>();
        for (long[] handles : results) {
            for (long handle : handles) {
                assertTrue(handle > 0);
                distinct.add(handle);
                nativeClose(handle);
            }
        }
        assertEquals(threads * perThread, distinct.size());
    }

    @Test
    void concurrentEncryptionsOnOneSessionGetConsecutiveNonces() throws Exception {
        int threads = 8;
        int perThread = 8;
        try (Peers peers = established(Protocol.KK)) {
            List<byte[][]> sealed = runConcurrently(threads, () -> {
                byte[][] messages = new byte[perThread][];
                for (int i = 0; i < perThread; i++) messages[i] = nativeEncrypt(peers.initiator(), randomBytes(8));
                return messages;
            });
            // Served one after the other, the calls used each nonce once: at
            // every point one of the remaining messages opens next. Two calls
            // sharing a nonce would leave one message that never opens.
            List<byte[]> pending = new ArrayList<>();
            sealed.forEach(batch -> pending.addAll(List.of(batch)));
            while (!pending.isEmpty()) {
                byte[] next = pending.stream()
                        .filter(m -> opens(peers.responder(), m))
                        .findFirst()
                        .orElseThrow(() -> new AssertionError(pending.size() + " messages left, none opens"));
                pending.remove(next);
            }
        }
    }

    private static boolean opens(long handle, byte[] message) {
        try {
            nativeDecrypt(handle, message);
            return true;
        } catch (IllegalStateException e) {
            assertEquals(DECRYPT_ERROR, e.getMessage());
            return false;
        }
    }

    private static <T> List<T> runConcurrently(int threads, Callable<T> task) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            CountDownLatch start = new CountDownLatch(1);
            List<Future<T>> futures = new ArrayList<>();
            for (int i = 0; i < threads; i++) {
                futures.add(pool.submit(() -> {
                    start.await();
                    return task.call();
                }));
            }
            start.countDown();
            List<T> results = new ArrayList<>();
            for (Future<T> future : futures) results.add(future.get());
            return results;
        } finally {
            pool.shutdown();
        }
    }
}
