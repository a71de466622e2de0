#!/usr/bin/python3
"""Runs two noise_peer.py processes against each other, KK and NK, relaying
their messages, so that the peer the JVM interop tests drive is known to
work: handshake with payloads, refused tampered messages followed by the
genuine ones, equal handshake hashes, messages both ways, and rekeys of each
direction, unmatched first and then matched. Exits non-zero on the first
mismatch."""

import os
import subprocess
import sys

from noise_session import key_pair

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "noise_peer.py")


class Peer:
    """Peer: one noise_peer.py process; send() returns the bytes of an OK answer."""

    def __init__(self, pattern, role, static="-", remote=None):
        args = [sys.executable, PEER, "--pattern", pattern, "--role", role, "--static", static]
        args += ["--remote", remote] if remote else []
        self.name = f"{pattern} {role}"
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self.process.stdout.readline().split()
        assert ready[0] == "READY", f"{self.name} started with {ready}"
        self.static = ready[1]

    def answer(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def send(self, command, argument=b""):
        line = self.answer(f"{command} {argument.hex()}".strip())
        assert line == "OK" or line.startswith("OK "), f"{self.name} {command}: {line}"
        return bytes.fromhex(line[3:])

    def refuse(self, command, argument):
        line = self.answer(f"{command} {argument.hex()}")
        assert line.startswith("ERR "), f"{self.name} accepted a {command} it must refuse: {line}"

    def quit(self):
        assert self.answer("QUIT") == "OK"
        assert self.process.wait(timeout=10) == 0, f"{self.name} exited with {self.process.returncode}"


def tampered(message):
    return message[:-1] + bytes([message[-1] ^ 0x01])


def relay(sender, receiver, payload, handshake=False):
    """relay: carries one message; a tampered copy is refused first, and the
    genuine message then still opens with the payload intact."""
    write, read, overhead = ("WRITE", "READ", 48) if handshake else ("ENC", "DEC", 16)
    message = sender.send(write, payload)
    assert len(message) == len(payload) + overhead, f"{sender.name} {write}: {len(message)} bytes"
    receiver.refuse(read, tampered(message))
    assert receiver.send(read, message) == payload, f"{receiver.name} {read} changed the payload"


def session(pattern):
    if pattern == "KK":
        keys = [os.urandom(32), os.urandom(32)]
        publics = [key_pair(k).public.data.hex() for k in keys]
        initiator = Peer(pattern, "initiator", keys[0].hex(), publics[1])
        responder = Peer(pattern, "responder", keys[1].hex(), publics[0])
        assert [initiator.static, responder.static] == publics, "READY does not show the static public key"
    else:
        responder = Peer(pattern, "responder")
        initiator = Peer(pattern, "initiator", remote=responder.static)
        assert initiator.static == "-"

    relay(initiator, responder, b"hello from initiator", handshake=True)
    relay(responder, initiator, b"", handshake=True)
    hashes = [initiator.send("HASH"), responder.send("HASH")]
    assert len(hashes[0]) == 32 and hashes[0] == hashes[1], f"{pattern} handshake hashes differ: {hashes}"

    for i, payload in enumerate([b"one", b"", b"three" * 20]):
        relay(initiator, responder, payload + b" i->r %d" % i)
        relay(responder, initiator, payload + b" r->i %d" % i)

    for sender, receiver in ((initiator, responder), (responder, initiator)):
        sender.send("REKEY_OUT")
        message = sender.send("ENC", b"first under the new key")
        receiver.refuse("DEC", message)
        receiver.send("REKEY_IN")
        assert receiver.send("DEC", message) == b"first under the new key", f"{receiver.name} rekey"
    for i in range(2):
        relay(initiator, responder, b"after rekey i->r %d" % i)
        relay(responder, initiator, b"after rekey r->i %d" % i)

    assert [initiator.send("HASH"), responder.send("HASH")] == hashes, "handshake hash changed"
    initiator.quit()
    responder.quit()
    print(f"{pattern}: peers agree")


if __name__ == "__main__":
    for pattern in ("KK", "NK"):
        session(pattern)
