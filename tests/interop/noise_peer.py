#!/usr/bin/python3
"""A Noise peer for live interop tests: one session of python3-dissononce
(Noise_KK or Noise_NK _25519_ChaChaPoly_BLAKE2s, prologue "tovan-sync-v1",
random ephemeral keys), driven over standard input and output.

Usage: /usr/bin/python3 noise_peer.py --pattern KK|NK --role initiator|responder
                                      [--static HEX|-] [--remote HEX]
  --static  this side's static private key; "-" (the default) makes a fresh
            random one. Ignored by an NK initiator, which has none.
  --remote  the peer's static public key; required for KK and for an NK
            initiator.

Line protocol (ASCII, one line per command and per answer, flushed at once).
Byte strings are hex (either case in, lowercase out); an empty byte string
is written by leaving the argument out.
  start            -> READY <static public key hex>, or READY - without one
  WRITE [payload]  -> OK <handshake message>
  READ <message>   -> OK [payload]
  HASH             -> OK <handshake hash>
  ENC [plaintext]  -> OK <transport message>
  DEC <message>    -> OK [plaintext]
  REKEY_OUT        -> OK   (renews the key this side encrypts with)
  REKEY_IN         -> OK   (renews the key this side decrypts with)
  QUIT             -> OK, then exit 0 (end of input also ends the peer)
Any failure answers ERR <text> on one line and leaves the session as it was,
so a refused handshake or transport message can be followed by the genuine
one. "decrypt error" is the text for a message that does not authenticate.
"""

import argparse
import sys

from dissononce.exceptions.decrypt import DecryptFailedException

from noise_session import NoiseSession, has_static, knows_remote

COMMANDS = {
    "WRITE": NoiseSession.write_handshake,
    "READ": NoiseSession.read_handshake,
    "HASH": NoiseSession.handshake_hash,
    "ENC": NoiseSession.encrypt,
    "DEC": NoiseSession.decrypt,
    "REKEY_OUT": NoiseSession.rekey_outgoing,
    "REKEY_IN": NoiseSession.rekey_incoming,
}


def answer(session, line):
    """answer: the reply line to one command line; never raises."""
    name, _, argument = line.strip().partition(" ")
    if name not in COMMANDS:
        return f"ERR unknown command {name!r}"
    try:
        arguments = [] if name in ("HASH", "REKEY_OUT", "REKEY_IN") else [bytes.fromhex(argument)]
        result = COMMANDS[name](session, *arguments)
    except DecryptFailedException:
        return "ERR decrypt error"
    except Exception as failure:  # every refusal is an answer, never the end of the peer
        return "ERR " + " ".join(f"{type(failure).__name__}: {failure}".split())
    return "OK " + result.hex() if result else "OK"


def main():
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--pattern", choices=["KK", "NK"], required=True)
    options.add_argument("--role", choices=["initiator", "responder"], required=True)
    options.add_argument("--static", default="-")
    options.add_argument("--remote")
    args = options.parse_args()
    initiator = args.role == "initiator"
    if knows_remote(args.pattern, initiator) != (args.remote is not None):
        options.error("--remote is required exactly when this role knows the peer's static key")
    session = NoiseSession(args.pattern, initiator,
                           None if args.static == "-" else bytes.fromhex(args.static),
                           None if args.remote is None else bytes.fromhex(args.remote))
    static = session.static.public.data.hex() if has_static(args.pattern, initiator) else "-"
    print("READY", static, flush=True)
    for line in sys.stdin:
        if line.strip() == "QUIT":
            print("OK", flush=True)
            return
        print(answer(session, line), flush=True)


if __name__ == "__main__":
    main()
