#!/usr/bin/python3
"""Writes tests/data/dissononce_transcripts.json: one KK and one NK session,
prologue "tovan-sync-v1", computed by python3-dissononce from fixed static and
ephemeral keys, so that our library can be checked against an independent
Noise implementation byte for byte.

Usage: /usr/bin/python3 make_transcripts.py [--check] [output]
  output defaults to ../data/dissononce_transcripts.json next to this script;
  --check writes nothing and exits 1 if that file differs from what this
  script produces (the output is deterministic).

File format. One JSON object {"KK": transcript, "NK": transcript}. Every
value is a string of ASCII letters, digits and underscores (byte strings are
lowercase hex, "" for none), except "secrets", an array of such strings, and
"steps", an array of objects. Each
transcript has:
  protocol_name                 "Noise_KK_25519_ChaChaPoly_BLAKE2s" or the NK name
  prologue                      hex of "tovan-sync-v1"
  initiator_static_private      "" for NK
  initiator_static_public       "" for NK
  responder_static_private
  responder_static_public
  initiator_ephemeral_private   the fixed ephemeral keys (test variants)
  initiator_ephemeral_public
  responder_ephemeral_private
  responder_ephemeral_public
  handshake_hash                equal on both sides after the handshake
  secrets                       an array: every chaining key and cipher key the
                                session held, in the order dissononce first
                                held them (each MixKey's pair, the two keys of
                                Split, each rekey's new key): what must not
                                outlive the session in memory
  steps                         the session in order, one step per line:
    {"op": OP, "side": "initiator"|"responder", "payload": HEX, "message": HEX}
    OP               input     expected result
    write_handshake  payload   message
    read_handshake   message   payload
    encrypt          payload   message (the transport ciphertext)
    decrypt          message   payload
    rekey_outgoing   -         - (payload and message are "")
    rekey_incoming   -         -
Each write or encrypt is followed by the peer's read or decrypt of the same
message. Order: the two handshake messages; three transport messages each
way, alternating, initiator first; the initiator's outgoing rekey with the
responder's incoming rekey, then the responder's outgoing rekey with the
initiator's incoming rekey; two more messages each way, alternating. Nonces
are not reset by a rekey, so the messages after it use nonces 3 and 4.
"""

import hashlib
import json
import os
import sys

from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.symmetricstate import SymmetricState

from noise_session import PROLOGUE, NoiseSession, has_static, key_pair

HANDSHAKE_PAYLOADS = {"KK": (b"", b"kk responder hello"), "NK": (b"nk initiator hello", b"nk responder hello")}
TRANSPORT_BEFORE_REKEY = [b"first from initiator", b"first from responder", b"",
                          bytes(range(100)), b"third from initiator", b"third from responder"]
TRANSPORT_AFTER_REKEY = [b"after rekey from initiator", b"after rekey from responder",
                         b"last from initiator", b"\x00" * 33]
KEY_NAMES = ["initiator_static", "responder_static", "initiator_ephemeral", "responder_ephemeral"]


def fixed_key(pattern, name):
    """fixed_key: a private key that depends only on its label."""
    return hashlib.blake2s(f"vorn noise transcript {pattern} {name}".encode()).digest()


class SecretsHeld:
    """SecretsHeld: while active, records every chaining key and cipher key
    that dissononce installs, once each, in order. Both sides install the
    same values, so one list serves the session."""

    def __init__(self):
        self.held = []

    def _note(self, value):
        if value is not None and value not in self.held:
            self.held.append(bytes(value))

    def __enter__(self):
        self._mix_key, self._initialize_key = SymmetricState.mix_key, CipherState.initialize_key
        secrets = self

        def mix_key(state, input_key_material):
            secrets._mix_key(state, input_key_material)
            secrets._note(state._ck)

        def initialize_key(state, key):
            secrets._initialize_key(state, key)
            secrets._note(key)

        SymmetricState.mix_key, CipherState.initialize_key = mix_key, initialize_key
        return self

    def __exit__(self, *exc):
        SymmetricState.mix_key, CipherState.initialize_key = self._mix_key, self._initialize_key


def transcript(pattern):
    """transcript: the fields and steps of one session of pattern, as described above."""
    with SecretsHeld() as secrets:
        fields, steps = session(pattern)
    fields["secrets"] = [secret.hex() for secret in secrets.held]
    return fields, steps


def session(pattern):
    """session: the fields but the secrets, and the steps, of one session of pattern."""
    keys = {}
    for name in KEY_NAMES:
        owned = has_static(pattern, name.startswith("initiator")) or name.endswith("ephemeral")
        private = fixed_key(pattern, name) if owned else b""
        keys[name + "_private"] = private
        keys[name + "_public"] = key_pair(private).public.data if owned else b""
    remote_of_initiator = keys["responder_static_public"]
    remote_of_responder = keys["initiator_static_public"] if pattern == "KK" else None
    sides = {
        "initiator": NoiseSession(pattern, True, keys["initiator_static_private"] or None,
                                  remote_of_initiator, keys["initiator_ephemeral_private"]),
        "responder": NoiseSession(pattern, False, keys["responder_static_private"],
                                  remote_of_responder, keys["responder_ephemeral_private"]),
    }
    peer = {"initiator": "responder", "responder": "initiator"}
    steps = []

    def record(op, side, payload=b"", message=b""):
        steps.append({"op": op, "side": side, "payload": payload.hex(), "message": message.hex()})

    def exchange(sender, payload, handshake):
        receiver = peer[sender]
        if handshake:
            message = sides[sender].write_handshake(payload)
            record("write_handshake", sender, payload, message)
            record("read_handshake", receiver, sides[receiver].read_handshake(message), message)
        else:
            message = sides[sender].encrypt(payload)
            record("encrypt", sender, payload, message)
            record("decrypt", receiver, sides[receiver].decrypt(message), message)

    def alternate(payloads, handshake=False):
        for i, payload in enumerate(payloads):
            exchange("initiator" if i % 2 == 0 else "responder", payload, handshake)

    alternate(HANDSHAKE_PAYLOADS[pattern], handshake=True)
    alternate(TRANSPORT_BEFORE_REKEY)
    for sender in ("initiator", "responder"):
        sides[sender].rekey_outgoing()
        record("rekey_outgoing", sender)
        sides[peer[sender]].rekey_incoming()
        record("rekey_incoming", peer[sender])
    alternate(TRANSPORT_AFTER_REKEY)

    assert sides["initiator"].hash == sides["responder"].hash
    fields = {"protocol_name": sides["initiator"].protocol.protocol_name, "prologue": PROLOGUE.hex()}
    fields.update({name: value.hex() for name, value in keys.items()})
    fields["handshake_hash"] = sides["initiator"].hash.hex()
    return fields, steps


def render():
    """render: the whole file, one field or step per line."""
    blocks = []
    for pattern in ("KK", "NK"):
        fields, steps = transcript(pattern)
        lines = [f"    {json.dumps(name)}: {json.dumps(value)}," for name, value in fields.items()]
        step_lines = ",\n".join("      " + json.dumps(step) for step in steps)
        blocks.append(f'  "{pattern}": {{\n' + "\n".join(lines) + '\n    "steps": [\n' + step_lines + "\n    ]\n  }")
    return "{\n" + ",\n".join(blocks) + "\n}\n"


def main(argv):
    check = "--check" in argv
    paths = [a for a in argv if a != "--check"]
    path = paths[0] if paths else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                               "..", "data", "dissononce_transcripts.json")
    text = render()
    if check:
        with open(path) as f:
            if f.read() != text:
                print(f"{path} is not what make_transcripts.py produces; regenerate it", file=sys.stderr)
                return 1
        return 0
    with open(path, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
