package com.tovanpasswords.sync.demo;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Options holds the demo's command line. The launcher accepts the user's
 * options and hands the same ones, plus the endpoint's own (role, key folder,
 * port), to each endpoint process, so both sides agree on the pattern, the
 * message count and the point of the rekey.
 */
final class Options {
    enum Pattern {
        KK("Noise_KK_25519_ChaChaPoly_BLAKE2s"),
        NK("Noise_NK_25519_ChaChaPoly_BLAKE2s");

        final String protocolName;

        Pattern(String protocolName) {
            this.protocolName = protocolName;
        }
    }

    enum Role {
        INITIATOR, RESPONDER;

        String label() {
            return name().toLowerCase(Locale.ROOT);
        }
    }

    /** Largest plaintext one transport message can carry: 65535 minus the 16-byte tag. */
    static final int MAX_PLAINTEXT = 65519;
    static final int MAX_MESSAGES = 1_000_000;

    static final String USAGE =
            "usage: scripts/demo.sh [--pattern KK|NK] [--messages N] [--size BYTES] [--corrupt K]";
    static final String HELP = String.join(System.lineSeparator(),
            USAGE,
            "  --pattern KK|NK  handshake pattern (default KK: both sides have static keys)",
            "  --messages N     messages each way before the rekey and again after it, 1 to "
                    + MAX_MESSAGES + " (default 3)",
            "  --size BYTES     plaintext bytes per message, 0 to " + MAX_PLAINTEXT + " (default 64)",
            "  --corrupt K      flip one bit of the initiator's K-th transport message on the wire,",
            "                   to show the responder refusing it (default: off)");

    /** The options a user gives; an endpoint process takes ENDPOINT_OPTIONS too. */
    private static final List<String> OPTIONS = List.of("--pattern", "--messages", "--size", "--corrupt");
    private static final List<String> ENDPOINT_OPTIONS = List.of("--role", "--keys", "--port");

    Pattern pattern = Pattern.KK;
    int messages = 3;
    int size = 64;
    /** 1-based index of the initiator's transport message to damage; 0 for none. */
    int corrupt = 0;
    boolean help = false;

    // Set by the launcher for each endpoint process.
    Role role;
    Path keyFolder;
    int port = 0;

    /**
     * parse reads a launcher command line or, with {@code endpoint}, an
     * endpoint's. Throws a usage DemoFailure naming the first argument it
     * cannot use; nothing is partially applied that matters, since the caller
     * stops.
     */
    static Options parse(String[] args, boolean endpoint) throws DemoFailure {
        Options options = new Options();
        for (int i = 0; i < args.length; i++) {
            String name = args[i];
            if (name.equals("--help") || name.equals("-h")) {
                options.help = true;
                continue;
            }
            if (!name.startsWith("--")) throw DemoFailure.usage("unexpected argument '" + name + "'");
            if (!OPTIONS.contains(name) && !(endpoint && ENDPOINT_OPTIONS.contains(name))) {
                throw DemoFailure.usage("unknown option " + name);
            }
            if (i + 1 == args.length) throw DemoFailure.usage(name + " needs a value");
            String value = args[++i];
            switch (name) {
                case "--pattern" -> options.pattern = pattern(value);
                case "--messages" -> options.messages = number(name, value, 1, MAX_MESSAGES);
                case "--size" -> options.size = number(name, value, 0, MAX_PLAINTEXT);
                case "--corrupt" -> options.corrupt = number(name, value, 0, 2 * MAX_MESSAGES);
                case "--role" -> options.role = role(value);
                case "--keys" -> options.keyFolder = Path.of(value);
                case "--port" -> options.port = number(name, value, 0, 65535);
            }
        }
        if (options.corrupt > 2 * options.messages) {
            throw DemoFailure.usage("--corrupt must be at most " + 2 * options.messages
                    + ", the number of messages the initiator sends");
        }
        if (endpoint && !options.help) {
            if (options.role == null) throw DemoFailure.usage("--role is required");
            if (options.keyFolder == null) throw DemoFailure.usage("--keys is required");
            if (options.role == Role.INITIATOR && options.port == 0) {
                throw DemoFailure.usage("--port is required for the initiator");
            }
        }
        return options;
    }

    /** endpointArguments gives the command line of one endpoint process. */
    List<String> endpointArguments(Role endpointRole, Path keys, int endpointPort) {
        List<String> args = new ArrayList<>(List.of(
                "--role", endpointRole.label(),
                "--keys", keys.toString(),
                "--port", Integer.toString(endpointPort),
                "--pattern", pattern.name(),
                "--messages", Integer.toString(messages),
                "--size", Integer.toString(size)));
        if (corrupt > 0) args.addAll(List.of("--corrupt", Integer.toString(corrupt)));
        return args;
    }

    private static Pattern pattern(String value) throws DemoFailure {
        try {
            return Pattern.valueOf(value.toUpperCase(Locale.ROOT));
        } catch (IllegalArgumentException e) {
            throw DemoFailure.usage("--pattern must be KK or NK, not '" + value + "'");
        }
    }

    private static Role role(String value) throws DemoFailure {
        try {
            return Role.valueOf(value.toUpperCase(Locale.ROOT));
        } catch (IllegalArgumentException e) {
            throw DemoFailure.usage("--role must be initiator or responder, not '" + value + "'");
        }
    }

    private static int number(String name, String value, int min, int max) throws DemoFailure {
        try {
            int n = Integer.parseInt(value);
            if (n >= min && n <= max) return n;
        } catch (NumberFormatException e) {
            // Reported below together with the range.
        }
        throw DemoFailure.usage(name + " must be a whole number from " + min + " to " + max + ", not '" + value + "'");
    }
}
