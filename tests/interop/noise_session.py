"""One Noise session run by python3-dissononce, the independent peer our
library is checked against. Shared by the transcript generator and the live
peer so that both drive dissononce the same way.

Run with the system interpreter (/usr/bin/python3), where Debian installs
python3-dissononce and python3-cryptography.

Two places where dissononce is driven around its defaults, both so that it
behaves as the Noise Protocol Framework says:
- dissononce's CipherState.rekey() keeps the whole output of ENCRYPT, tag
  included, as the new key (48 bytes, which ChaChaPoly then refuses), and
  sets n back to 0. The framework's REKEY(k) is the first 32 bytes of
  ENCRYPT(k, 2^64 - 1, empty, 32 zero bytes), and Rekey() leaves n alone;
  rekey() below does that with dissononce's own ENCRYPT.
- dissononce consumes a message pattern before it knows whether the message
  is genuine, which leaves a HandshakeState unusable after a failed read.
  Each handshake step here works on a copy and keeps it only on success, so
  a refused message can be followed by the genuine one.
A fixed ephemeral key is given through dissononce's NoGenDH wrapper: its
HandshakeState refuses an e passed to initialize() when it writes the e token.
"""

import copy

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.private import PrivateKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.extras.dh.dangerous.dh_nogen import NoGenDH
from dissononce.hash.blake2s import Blake2sHash
from dissononce.processing.handshakepatterns.interactive.KK import KKHandshakePattern
from dissononce.processing.handshakepatterns.interactive.NK import NKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState

PROLOGUE = b"tovan-sync-v1"
PATTERNS = {"KK": KKHandshakePattern, "NK": NKHandshakePattern}


def has_static(pattern, initiator):
    """has_static: True when this role of the pattern owns a static key pair."""
    return pattern == "KK" or not initiator


def knows_remote(pattern, initiator):
    """knows_remote: True when this role starts with the peer's static public key."""
    return pattern == "KK" or initiator


def key_pair(private=None):
    """key_pair: the X25519 key pair of a 32-byte private key, or a fresh
    random pair when private is None."""
    return X25519DH().generate_keypair(None if private is None else PrivateKey(private))


def rekey(cipherstate):
    """rekey: replaces k of the CipherState by REKEY(k) and keeps its n."""
    nonce = cipherstate._nonce
    cipherstate.initialize_key(cipherstate.cipher.rekey(cipherstate._key)[:32])
    cipherstate.set_nonce(nonce)


class NoiseSession:
    """NoiseSession: one side of a Noise_{KK,NK}_25519_ChaChaPoly_BLAKE2s
    session with the prologue "tovan-sync-v1". Every step returns its bytes
    or raises; a step that raises leaves the session as it was."""

    def __init__(self, pattern, initiator, static=None, remote=None, ephemeral=None):
        dh = X25519DH() if ephemeral is None else NoGenDH(X25519DH(), PrivateKey(ephemeral))
        self.protocol = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2sHash()), dh)
        self.static = key_pair(static) if has_static(pattern, initiator) else None
        self.protocol.initialize(
            PATTERNS[pattern](), initiator, PROLOGUE, s=self.static,
            rs=None if remote is None else dh.create_public(remote))
        self.initiator = initiator
        self.my_turn = initiator
        self.send = self.receive = None
        self.hash = None

    def _step(self, writing, data):
        if self.hash is not None:
            raise RuntimeError("handshake already complete")
        if writing != self.my_turn:
            raise RuntimeError("handshake step out of turn")
        trial = copy.deepcopy(self.protocol)
        out = bytearray()
        split = (trial.write_message if writing else trial.read_message)(data, out)
        self.protocol = trial
        self.my_turn = not writing
        if split is not None:
            self.hash = trial.symmetricstate.get_handshake_hash()
            self.send, self.receive = split if self.initiator else reversed(split)
        return bytes(out)

    def write_handshake(self, payload):
        """write_handshake: the next handshake message carrying payload."""
        return self._step(True, payload)

    def read_handshake(self, message):
        """read_handshake: the payload of the peer's next handshake message."""
        return self._step(False, message)

    def _transport(self):
        if self.hash is None:
            raise RuntimeError("handshake not complete")
        return self.send, self.receive

    def handshake_hash(self):
        """handshake_hash: h of the completed handshake, the same on both sides."""
        self._transport()
        return self.hash

    def encrypt(self, plaintext):
        """encrypt: the transport message for plaintext (empty associated data)."""
        return self._transport()[0].encrypt_with_ad(b"", plaintext)

    def decrypt(self, ciphertext):
        """decrypt: the plaintext of the peer's next transport message; the
        receiving nonce advances only on success."""
        return self._transport()[1].decrypt_with_ad(b"", ciphertext)

    def rekey_outgoing(self):
        """rekey_outgoing: renews the key this side encrypts with."""
        rekey(self._transport()[0])

    def rekey_incoming(self):
        """rekey_incoming: renews the key this side decrypts with."""
        rekey(self._transport()[1])
