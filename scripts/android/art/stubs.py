#!/usr/bin/python3
"""Writes the Java sources of the boot class path the ART stage starts ART
on, derived from the runtime sources of the ART version installed:

  stubs.py ART_SOURCE OUTPUT_DIR

ART 11 starts on no libcore that Debian has, but on a class path of stub
classes holding what the runtime itself asks of its boot classes: the
classes of class_root.h, the classes, methods and fields of
well_known_classes.cc, the String constructors and their StringFactory
methods, every native method the runtime registers (runtime/native/*.cc,
static or not as its C function takes a jclass or an object, annotated
@FastNative or @CriticalNative as it is registered), every intrinsic of
intrinsics_list.h with the invocation type ART checks, the classes the
runtime finds or throws by name, and the instance fields of every class ART mirrors
in C++ (runtime/mirror/*.h), laid out as ART lays them out, which this
script checks against the C++ layout. The classes whose size ART checks
against a figure of its own (mirror::*::ClassSize) get as many virtual
methods and static fields as that figure counts, padded where the lists
above give fewer.

Beside that, a few classes carry bodies (BEHAVIOUR below): what starting
the runtime runs (thread groups, the system class loader over the class
path), what the driver uses (printing, string building, threads,
System.loadLibrary) and nothing else. The methods the runtime calls itself
(well_known_classes.cc) get empty bodies; every other method without a
body is native, so that a call nobody foresaw ends in UnsatisfiedLinkError
rather than in a silent wrong answer.

It prints the number of classes written.
"""
import re
import sys
from pathlib import Path

PRIMITIVES = {"Z": "boolean", "B": "byte", "C": "char", "S": "short", "I": "int", "J": "long", "F": "float",
              "D": "double", "V": "void"}
JAVA_PRIMITIVES = {v: k for k, v in PRIMITIVES.items()}
# The size class of each field type, as Class::ComputeClassSize counts
# static fields; a reference counts as "ref".
SIZE_OF = {"Z": 1, "B": 1, "C": 2, "S": 2, "I": 4, "F": 4, "J": 8, "D": 8}
# ART's order of primitive types of one size (Primitive::Type).
TYPE_RANK = {"Z": 1, "B": 2, "C": 3, "S": 4, "I": 5, "J": 6, "F": 7, "D": 8}
# The C++ member types of runtime/mirror, as Java field descriptors.
CPP_TYPES = {"bool": "Z", "uint8_t": "B", "int8_t": "B", "uint16_t": "C", "int16_t": "S", "int32_t": "I",
             "uint32_t": "I", "pid_t": "I", "float": "F", "int64_t": "J", "uint64_t": "J", "double": "D"}

# What the Java language, not ART's sources, says of the classes involved:
# which are interfaces, and the superclasses ART relies on (a Throwable
# must be one to be thrown and caught; the class loaders ART walks itself
# must be what it tests them for). Every other class extends Object, and a
# class named as an error or exception extends Error or RuntimeException.
INTERFACES = {"java/lang/Cloneable", "java/io/Serializable", "java/lang/Runnable", "java/lang/annotation/Annotation",
              "java/lang/reflect/InvocationHandler", "java/lang/reflect/Member", "java/util/List",
              "java/util/function/Consumer", "java/lang/CharSequence", "java/lang/Comparable",
              "java/lang/reflect/Type", "java/lang/reflect/AnnotatedElement", "java/util/Collection",
              "java/util/Map", "java/lang/Iterable", "java/lang/AutoCloseable", "java/lang/Appendable"}
ANNOTATIONS = {"dalvik/annotation/optimization/FastNative", "dalvik/annotation/optimization/CriticalNative"}
SUPERCLASSES = {
    "java/lang/Exception": "java/lang/Throwable",
    "java/lang/Error": "java/lang/Throwable",
    "java/lang/RuntimeException": "java/lang/Exception",
    "java/lang/ReflectiveOperationException": "java/lang/Exception",
    "java/lang/ClassNotFoundException": "java/lang/ReflectiveOperationException",
    "java/lang/reflect/InvocationTargetException": "java/lang/ReflectiveOperationException",
    "java/lang/IllegalAccessException": "java/lang/ReflectiveOperationException",
    "java/lang/InstantiationException": "java/lang/ReflectiveOperationException",
    "java/lang/NoSuchFieldException": "java/lang/ReflectiveOperationException",
    "java/lang/InterruptedException": "java/lang/Exception",
    "java/io/IOException": "java/lang/Exception",
    "java/lang/VirtualMachineError": "java/lang/Error",
    "java/lang/OutOfMemoryError": "java/lang/VirtualMachineError",
    "java/lang/StackOverflowError": "java/lang/VirtualMachineError",
    "java/lang/InternalError": "java/lang/VirtualMachineError",
    "java/lang/LinkageError": "java/lang/Error",
    "java/lang/NoClassDefFoundError": "java/lang/LinkageError",
    "java/lang/UnsatisfiedLinkError": "java/lang/LinkageError",
    "java/lang/IncompatibleClassChangeError": "java/lang/LinkageError",
    "java/lang/ref/FinalizerReference": "java/lang/ref/Reference",
    "java/lang/ref/PhantomReference": "java/lang/ref/Reference",
    "java/lang/ref/SoftReference": "java/lang/ref/Reference",
    "java/lang/ref/WeakReference": "java/lang/ref/Reference",
    "java/lang/BootClassLoader": "java/lang/ClassLoader",
    "dalvik/system/BaseDexClassLoader": "java/lang/ClassLoader",
    "dalvik/system/PathClassLoader": "dalvik/system/BaseDexClassLoader",
    "dalvik/system/DexClassLoader": "dalvik/system/BaseDexClassLoader",
    "dalvik/system/InMemoryDexClassLoader": "dalvik/system/BaseDexClassLoader",
    "dalvik/system/DelegateLastClassLoader": "dalvik/system/PathClassLoader",
    "java/nio/ByteBuffer": "java/nio/Buffer",
    "java/nio/DirectByteBuffer": "java/nio/ByteBuffer",
}

# Fields the runtime looks up outside well_known_classes.cc, on a class it
# holds in a variable: the file, the class, the field. The descriptor comes
# from the call in that file.
RUNTIME_FIELDS = [("runtime.cc", "java/lang/Thread", "contextClassLoader")]

# The bodies, in Java, of what runs: each entry a class's members, merged
# with what the lists ask of that class. Types are written in full unless
# they are primitives or in java.lang.
BEHAVIOUR = {
    "java/lang/Object": """
        public final Class getClass() { return klass; }
        public int hashCode() { return identityHashCodeNative(this); }
        public boolean equals(Object other) { return this == other; }
        public String toString() { return getClass().getName(); }
        protected Object clone() { return internalClone(); }
        protected void finalize() throws Throwable {}
        public final void wait() throws InterruptedException { wait(0, 0); }
        public final void wait(long millis) throws InterruptedException { wait(millis, 0); }
        @dalvik.annotation.optimization.FastNative public final native void wait(long ms, int ns) throws InterruptedException;
        @dalvik.annotation.optimization.FastNative public final native void notify();
        @dalvik.annotation.optimization.FastNative public final native void notifyAll();
    """,
    "dalvik/system/VMRuntime": """
        public native String[] properties();
    """,
    "java/lang/Class": """
        public String getName() {
            if (name == null) name = getNameNative();
            return name;
        }
    """,
    "java/lang/String": """
        public int length() { return %(length)s; }
        public boolean isEmpty() { return length() == 0; }
        public String toString() { return this; }
        public boolean equals(Object other) {
            if (this == other) return true;
            if (!(other instanceof String)) return false;
            String that = (String) other;
            int n = length();
            if (n != that.length()) return false;
            for (int i = 0; i < n; i++) {
                if (charAt(i) != that.charAt(i)) return false;
            }
            return true;
        }
        public boolean startsWith(String prefix) {
            int n = prefix.length();
            if (n > length()) return false;
            for (int i = 0; i < n; i++) {
                if (charAt(i) != prefix.charAt(i)) return false;
            }
            return true;
        }
        public String substring(int begin) { return fastSubstring(begin, length() - begin); }
        public static String valueOf(Object value) { return value == null ? "null" : value.toString(); }
    """,
    "java/lang/StringFactory": """
        public static String newStringFromChars(char[] data, int offset, int charCount) {
            return newStringFromChars(offset, charCount, data);
        }
    """,
    "java/lang/StringBuilder": """
        private char[] value = new char[16];
        private int count;
        public StringBuilder() {}
        public StringBuilder(String start) { append(start); }
        public int length() { return count; }
        private void grow(int more) {
            if (count + more <= value.length) return;
            char[] larger = new char[(count + more) * 2];
            // The registered arraycopy: the char[] one is an intrinsic only.
            System.arraycopy((Object) value, 0, (Object) larger, 0, count);
            value = larger;
        }
        public StringBuilder append(char c) {
            grow(1);
            value[count++] = c;
            return this;
        }
        public StringBuilder append(String s) {
            if (s == null) s = "null";
            int n = s.length();
            grow(n);
            for (int i = 0; i < n; i++) value[count++] = s.charAt(i);
            return this;
        }
        public StringBuilder append(Object o) { return append(String.valueOf(o)); }
        public StringBuilder append(boolean b) { return append(b ? "true" : "false"); }
        public StringBuilder append(int i) { return append((long) i); }
        public StringBuilder append(long l) {
            if (l == -9223372036854775808L) return append("-9223372036854775808");
            if (l < 0) {
                append('-');
                l = -l;
            }
            char[] digits = new char[19];
            int n = 0;
            do {
                digits[n++] = (char) ('0' + l % 10);
                l /= 10;
            } while (l != 0);
            grow(n);
            while (n > 0) value[count++] = digits[--n];
            return this;
        }
        public String toString() { return new String(value, 0, count); }
    """,
    "java/lang/Throwable": """
        public Throwable() { cause = this; }
        public Throwable(String message) { cause = this; detailMessage = message; }
        public Throwable(String message, Throwable cause) { this.cause = cause; detailMessage = message; }
        public Throwable(Throwable cause) {
            this.cause = cause;
            detailMessage = cause == null ? null : cause.toString();
        }
        public String getMessage() { return detailMessage; }
        public Throwable getCause() { return cause == this ? null : cause; }
        public String toString() {
            String message = getMessage();
            return message == null ? getClass().getName() : getClass().getName() + ": " + message;
        }
    """,
    "java/lang/System": """
        public static final java.io.PrintStream out = new java.io.PrintStream(1);
        public static final java.io.PrintStream err = new java.io.PrintStream(2);
        public static String getProperty(String key) {
            String[] properties = new dalvik.system.VMRuntime().properties();
            String prefix = key + "=";
            for (int i = 0; i < properties.length; i++) {
                if (properties[i].startsWith(prefix)) return properties[i].substring(prefix.length());
            }
            return null;
        }
        // java.library.path names one folder here.
        public static void loadLibrary(String name) {
            String path = getProperty("java.library.path") + "/lib" + name + ".so";
            String error = Runtime.nativeLoad(path, dalvik.system.VMStack.getCallingClassLoader(), null);
            if (error != null) throw new UnsatisfiedLinkError(error);
        }
    """,
    "java/lang/Runtime": """
        static native String nativeLoad(String filename, ClassLoader loader, Class caller);
    """,
    "java/io/PrintStream": """
        private int fd;
        public PrintStream(int fd) { this.fd = fd; }
        public void print(String text) { write(fd, String.valueOf(text)); }
        public void println(String text) { write(fd, String.valueOf(text) + "\\n"); }
        private static native void write(int fd, String text);
    """,
    "java/lang/ClassLoader": """
        private static ClassLoader systemLoader;
        protected ClassLoader() {}
        protected ClassLoader(ClassLoader parent) { this.parent = parent; }
        // Called once, as the runtime starts, before any other thread runs.
        public static ClassLoader getSystemClassLoader() {
            if (systemLoader == null) {
                systemLoader = new dalvik.system.PathClassLoader(System.getProperty("java.class.path"),
                                                                  BootClassLoader.instance);
            }
            return systemLoader;
        }
        // The runtime finds every class of a PathClassLoader over the boot
        // class loader itself; it asks here only for one that is not there.
        public Class loadClass(String name) throws ClassNotFoundException {
            throw new ClassNotFoundException(name, null);
        }
    """,
    "java/lang/BootClassLoader": """
        static final BootClassLoader instance = new BootClassLoader();
    """,
    "dalvik/system/BaseDexClassLoader": """
        public BaseDexClassLoader(String dexPath, ClassLoader parent) {
            super(parent);
            pathList = new dalvik.system.DexPathList(this, dexPath);
        }
        public String getLdLibraryPath() { return System.getProperty("java.library.path"); }
    """,
    "dalvik/system/PathClassLoader": """
        public PathClassLoader(String dexPath, ClassLoader parent) { super(dexPath, parent); }
    """,
    "dalvik/system/DexPathList": """
        DexPathList(ClassLoader loader, String dexPath) {
            dexElements = new dalvik.system.DexPathList$Element[1];
            dexElements[0] = new dalvik.system.DexPathList$Element(new dalvik.system.DexFile(dexPath, loader, dexElements));
        }
    """,
    "dalvik/system/DexPathList$Element": """
        DexPathList$Element(dalvik.system.DexFile dexFile) { this.dexFile = dexFile; }
    """,
    "dalvik/system/DexFile": """
        DexFile(String fileName, ClassLoader loader, dalvik.system.DexPathList$Element[] elements) {
            mCookie = openDexFileNative(fileName, null, 0, loader, elements);
            mFileName = fileName;
        }
    """,
    "java/lang/Thread": """
        private Runnable target;
        // The runtime's constructor, for the threads it attaches.
        Thread(ThreadGroup group, String name, int priority, boolean daemon) {
            this.group = group;
            this.name = name;
            this.priority = priority;
            this.daemon = daemon;
            this.lock = new Object();
        }
        public Thread(Runnable target) {
            this(currentThread().group, "Thread", 5, false);
            this.target = target;
        }
        public void start() { nativeCreate(this, 0, daemon); }
        public void run() {
            if (target != null) target.run();
        }
        // The runtime clears nativePeer and notifies lock as the thread ends.
        public final void join() throws InterruptedException {
            synchronized (lock) {
                while (nativePeer != 0) lock.wait();
            }
        }
        public final void dispatchUncaughtException(Throwable thrown) {
            System.err.println("uncaught in " + name + ": " + thrown);
        }
        private static native void nativeCreate(Thread thread, long stackSize, boolean daemon);
    """,
    "java/lang/ThreadGroup": """
        static final ThreadGroup systemThreadGroup = new ThreadGroup(null, "system");
        static final ThreadGroup mainThreadGroup = new ThreadGroup(systemThreadGroup, "main");
        ThreadGroup(ThreadGroup parent, String name) {
            this.parent = parent;
            this.name = name;
        }
        void add(Thread thread) {}
        void threadTerminated(Thread thread) {}
    """,
    "java/lang/Daemons": """
        public static void start() {}
        public static void stop() {}
        public static void waitForDaemonStart() {}
    """,
    "java/lang/ref/FinalizerReference": """
        public static void add(Object referent) {}
    """,
    "java/lang/ref/ReferenceQueue": """
        static void add(java.lang.ref.Reference reference) {}
    """,
    "java/lang/Runnable": """
        void run();
    """,
}


def die(message):
    raise SystemExit(f"stubs.py: {message}")


# The macros ART was built with: those its Debian build passes
# (debian/libart.mk) and those the compiler defines for x86_64 Linux.
DEFINES = {"__x86_64__", "__LP64__", "__linux__"}


def read_defines(source):
    makefile = source / "debian/libart.mk"
    if makefile.is_file():
        DEFINES.update(re.findall(r"-D(\w+)", makefile.read_text()))


def preprocess(text):
    """The lines the build compiles: #if, #ifdef and #ifndef of a macro,
    with their #else, decided by DEFINES; any other condition counts as
    false."""
    kept, stack = [], []  # each open #if: [its branch is compiled, a branch was]
    for line in text.splitlines():
        directive = re.match(r"\s*#\s*(ifdef|ifndef|if|elif|else|endif)\b(.*)", line)
        if not directive:
            if all(active for active, _ in stack):
                kept.append(line)
            continue
        word, condition = directive.group(1), directive.group(2).strip()
        if word in ("ifdef", "ifndef", "if", "elif"):
            name = re.fullmatch(r"(!?)\s*(?:defined\s*\(?\s*)?(\w+)\s*\)?", condition)
            value = bool(name) and name.group(2) in DEFINES
            if word == "ifndef" or (name and name.group(1)):
                value = not value
            if word == "elif":
                stack[-1] = [value and not stack[-1][1], stack[-1][1] or value]
            else:
                stack.append([value, value])
        elif word == "else":
            stack[-1] = [not stack[-1][1], True]
        else:
            stack.pop()
    return "\n".join(kept)


def flat(path):
    """A source file as one line, as the build compiles it: comments gone,
    white space folded, and adjacent string literals joined, as the
    compiler joins them."""
    text = preprocess(path.read_text())
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"\s+", " ", text)
    return re.sub(r'"\s*"', "", text)


def parse_descriptors(signature):
    """The parameter descriptors and the return descriptor of a method's."""
    match = re.fullmatch(r"\((.*)\)(.+)", signature)
    if not match:
        die(f"not a method descriptor: {signature}")
    params = re.findall(r"\[*(?:[ZBCSIJFD]|L[^;]+;)", match.group(1))
    if "".join(params) != match.group(1):
        die(f"cannot read the parameters of {signature}")
    return params, match.group(2)


def java_type(descriptor):
    dims = len(descriptor) - len(descriptor.lstrip("["))
    base = descriptor[dims:]
    name = PRIMITIVES[base] if base in PRIMITIVES else base[1:-1].replace("/", ".")
    return name + "[]" * dims


def element_class(descriptor):
    base = descriptor.lstrip("[")
    return base[1:-1] if base.startswith("L") else None


class Field:
    def __init__(self, name, descriptor, static, cpp=None, hand=False):
        self.name, self.descriptor, self.static, self.cpp, self.hand = name, descriptor, static, cpp, hand
        self.by_name = False  # the runtime looks it up by its name


class Method:
    def __init__(self, name, signature, static, native=True, annotation=None, private=False, varargs=False,
                 registered=False):
        self.name, self.signature, self.static = name, signature, static
        self.native, self.annotation, self.private, self.varargs = native, annotation, private, varargs
        self.registered = registered
        self.intrinsic = False
        self.body = ""

    @property
    def virtual(self):
        return not self.static and not self.private and self.name != "<init>"


class JavaClass:
    def __init__(self, name):
        self.name = name
        self.superclass = None
        self.interfaces = []
        self.fields = {}
        self.methods = {}
        self.abstract = False
        self.behaviour = ""  # hand-written members, Java source
        self.defined = set()  # (name, signature) of the hand-written methods
        self.cpp_layout = None  # [(java field name, C++ offset)], C++ size
        self.size_checked = False
        self.class_size = None  # (vtable entries, {size class: count}) ART checks

    @property
    def package(self):
        return self.name.rpartition("/")[0].replace("/", ".")

    @property
    def simple(self):
        return self.name.rpartition("/")[2]

    @property
    def kind(self):
        if self.name in ANNOTATIONS:
            return "@interface"
        return "interface" if self.name in INTERFACES else "class"


class Model:
    def __init__(self):
        self.classes = {}

    def get(self, name):
        if name.startswith("["):
            name = element_class(name)
            if name is None:
                return None
        if name not in self.classes:
            self.classes[name] = JavaClass(name)
        return self.classes[name]

    def method(self, owner, name, signature, static, **details):
        c = self.get(owner)
        known = c.methods.get((name, signature))
        if known:
            if known.static != static:
                die(f"{owner}.{name}{signature} is asked for as static and as not static")
            for key, value in details.items():
                if value:
                    setattr(known, key, value)
            return known
        m = c.methods[(name, signature)] = Method(name, signature, static, **details)
        return m

    def field(self, owner, name, descriptor, static):
        c = self.get(owner)
        known = c.fields.get(name)
        if known and (known.descriptor != descriptor or known.static != static):
            die(f"{owner}.{name} is asked for as {descriptor} and {known.descriptor}")
        if not known:
            c.fields[name] = Field(name, descriptor, static)
        c.fields[name].by_name = True
        return c.fields[name]


# ---------------------------------------------------------------------------
# ART's lists.

def read_class_roots(runtime, model):
    """class_root.h: every class root, and the mirror type behind each."""
    mirrors = {}
    for descriptor, mirror in re.findall(r'M\(\s*k\w+\s*,\s*"([^"]+)"\s*,\s*([\w:<>]+)\s*\)',
                                         (runtime / "class_root.h").read_text()):
        if len(descriptor) == 1:
            continue
        model.get(descriptor if descriptor.startswith("[") else descriptor[1:-1])
        if not descriptor.startswith("[") and mirror.startswith("mirror::"):
            mirrors[mirror[len("mirror::"):]] = descriptor[1:-1]
    return mirrors


def read_well_known(runtime, model):
    text = flat(runtime / "well_known_classes.cc")
    variables = {}
    for variable, name in re.findall(r'(\w+) = CacheClass\(env, "([^"]+)"\)', text):
        variables[variable] = name
        model.get(name)
    for variable, name in re.findall(r'ScopedLocalRef<jclass> (\w+)\(env, env->FindClass\("([^"]+)"\)\)', text):
        variables[variable + ".get()"] = name

    def owner(argument):
        argument = argument.strip()
        if argument.startswith('"'):
            return argument.strip('"')
        if argument not in variables:
            die(f"well_known_classes.cc names an unknown class {argument}")
        return variables[argument]

    # Every call of CacheMethod and CacheField names its member in full;
    # one this cannot read stops the generator rather than go missing.
    methods = re.findall(r'CacheMethod\(env, ([\w."/$]+(?:\(\))?), (true|false), "([^"]+)", "([^"]+)"\)', text)
    fields = re.findall(r'CacheField\(env, ([\w."/$]+(?:\(\))?), (true|false), "([^"]+)", "([^"]+)"\)', text)
    calls = len(re.findall(r"= CacheMethod\(", text)), len(re.findall(r"= CacheField\(", text))
    if calls != (len(methods), len(fields)):
        die(f"read {len(methods)} of {calls[0]} CacheMethod and {len(fields)} of {calls[1]} CacheField calls")
    for klass, static, name, signature in methods:
        model.method(owner(klass), name, signature, static == "true", native=False)
    for klass, static, name, descriptor in fields:
        model.field(owner(klass), name, descriptor, static == "true")
    for primitive, boxed in re.findall(r"CachePrimitiveBoxingMethod\(env, '(\w)', \"([^\"]+)\"\)", text):
        model.method(boxed, "valueOf", f"({primitive})L{boxed};", True, native=False)
    # STRING_INIT_LIST: each String constructor and the StringFactory method
    # the runtime calls in its place.
    for init, factory, signature in re.findall(r'V\(\w+, "([^"]+)", \w+, "(\w+)", "([^"]+)", \w+\)', text):
        model.method("java/lang/String", "<init>", init, False, native=False)
        model.method("java/lang/StringFactory", factory, signature, True, native=True)


def read_natives(runtime, model):
    """Every native method the runtime registers, as its table says."""
    count = 0
    for path in sorted((runtime / "native").glob("*.cc")):
        text = flat(path)
        owners = re.findall(r'REGISTER_NATIVE_METHODS\("([^"]+)"\)', text)
        entries = re.findall(r'(OVERLOADED_)?(FAST_|CRITICAL_)?NATIVE_METHOD\(\s*(\w+)\s*,\s*(\w+)\s*,\s*"([^"]+)"'
                             r'(?:\s*,\s*(\w+))?\s*\)', text)
        if not entries:
            continue
        if len(owners) != 1:
            die(f"{path.name} registers natives for {len(owners)} classes")
        for overloaded, kind, prefix, name, signature, identifier in entries:
            function = f"{prefix}_{identifier or name}"
            match = re.search(r"static \w+\*? ?" + re.escape(function) + r"\(([^)]*)\)", text)
            if not match:
                die(f"{path.name} has no function {function}")
            params = [p.strip() for p in match.group(1).split(",") if p.strip()]
            if kind == "CRITICAL_":
                static = True
            else:
                if len(params) < 2:
                    die(f"{function} takes no receiver")
                static = params[1].split()[0] == "jclass"
            annotation = {"FAST_": "FastNative", "CRITICAL_": "CriticalNative"}.get(kind)
            model.method(owners[0], name, signature, static, native=True, annotation=annotation, registered=True)
            count += 1
    return count


def read_intrinsics(runtime, model):
    entries = re.findall(r'V\((\w+), (k\w+), k\w+, k\w+, k\w+, "L([^"]+);", "(\w+)", "([^"]+)"\)',
                         flat(runtime / "intrinsics_list.h"))
    for _, invoke, owner, name, signature in entries:
        if invoke == "kStatic":
            m = model.method(owner, name, signature, True)
        elif invoke == "kDirect":
            m = model.method(owner, name, signature, False, private=True)
        elif invoke == "kVirtual":
            m = model.method(owner, name, signature, False)
        elif invoke == "kPolymorphic":
            m = model.method(owner, name, signature, False, varargs=True)
        else:
            die(f"intrinsic {owner}.{name} has invocation type {invoke}")
        m.intrinsic = True
    return len(entries)


def read_runtime_fields(runtime, model):
    for file, owner, name in RUNTIME_FIELDS:
        call = re.search(r'FindDeclared(Instance|Static)Field\("' + name + r'", "([^"]+)"\)', flat(runtime / file))
        if not call:
            die(f"{file} no longer looks up {owner}.{name}")
        model.field(owner, name, call.group(2), call.group(1) == "Static")


def read_named(runtime, model):
    """The classes the runtime finds by name (FindSystemClass, FindClass)
    and the Throwables it throws by name, outside its tests."""
    names = set()
    for path in runtime.rglob("*"):
        if path.suffix not in (".cc", ".h") or not path.is_file() or path.stem.endswith("_test"):
            continue
        text = path.read_text(errors="replace")
        names.update(re.findall(r'"L((?:java|dalvik|libcore|sun)/[\w/$]*(?:Error|Exception));"', text))
        names.update(re.findall(r'FindSystemClass\(\w+(?:\(\))?, "L([^"]+);"\)', text))
        names.update(re.findall(r'FindClass\("([a-z][\w/$]+)"\)', text))
    for name in names:
        model.get(name)


def camel(cpp_name):
    head, *rest = cpp_name.rstrip("_").split("_")
    return head + "".join(part[:1].upper() + part[1:] for part in rest)


def read_mirrors(runtime, model, mirrors):
    """The instance fields of every class mirrored in C++, with their C++
    offsets; the superclasses the mirrors give; the sizes ART checks."""
    bodies = {}
    for path in sorted((runtime / "mirror").glob("*.h")):
        text = path.read_text()
        for match in re.finditer(r"(?:// C\+\+ mirror of ([\w.]+?)\.?\n(?://[^\n]*\n)*)?"
                                 r"class MANAGED (?:LOCKABLE )?(\w+)(?: final)? ?(?:: ?public ([\w:]+))? \{", text):
            java, name, base = match.groups()
            depth, i = 1, match.end()
            while depth:
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                i += 1
            bodies[name] = (text[match.end():i], base)
            if name not in mirrors and java:
                package, _, simple = java.rpartition(".")
                # A nested class (MethodHandles.Lookup) is Outer$Inner.
                outer = re.match(r"(.*?)\.([A-Z]\w*)$", package)
                mirrors[name] = (f"{outer.group(1)}.{outer.group(2)}${simple}" if outer else java).replace(".", "/")
    layouts = {}

    def cpp_layout(name):
        if name in layouts:
            return layouts[name]
        body, base = bodies[name]
        offset = cpp_layout(base.split("::")[-1])[1] if base else 0
        fields = []
        for line in preprocess(body).splitlines():
            declaration = re.match(r"\s*(HeapReference<.*>|[a-z0-9_]+_t|bool|float|double)\s+(\w+_)(\[(\d*)\])?"
                                   r"(?: ATTRIBUTE_UNUSED)?;", line)
            if not declaration:
                continue
            cpp_type, member, array, length = declaration.groups()
            if array and length in ("", "0"):
                continue  # a flexible array: the object's variable part
            size = 4 if cpp_type.startswith("HeapReference") else SIZE_OF[CPP_TYPES[cpp_type]]
            if array:
                size *= int(length)
            if not member.startswith("padding_"):
                if cpp_type.startswith("HeapReference"):
                    descriptor = reference_descriptor(cpp_type[len("HeapReference<"):-1], mirrors)
                else:
                    descriptor = CPP_TYPES[cpp_type]
                fields.append((member, descriptor, offset))
            offset += size
        layouts[name] = (fields, offset)
        return layouts[name]

    for name in bodies:
        if name not in mirrors:
            continue
        fields, size = cpp_layout(name)
        c = model.get(mirrors[name])
        base = bodies[name][1]
        if base and base.split("::")[-1] != "Object" and base.split("::")[-1] in mirrors:
            c.superclass = mirrors[base.split("::")[-1]]
        c.cpp_layout = ([(camel(member), offset) for member, _, offset in fields], size)
        for member, descriptor, _ in fields:
            java = camel(member)
            if java not in c.fields:
                c.fields[java] = Field(java, descriptor, False, cpp=member)
            else:
                c.fields[java].cpp = member
    return mirrors


def reference_descriptor(cpp, mirrors):
    cpp = cpp.replace("mirror::", "").strip()
    array = re.fullmatch(r"ObjectArray<(.+)>", cpp)
    if array:
        return "[" + reference_descriptor(array.group(1), mirrors)
    if cpp in mirrors:
        return f"L{mirrors[cpp]};"
    return "Ljava/lang/Object;"


def read_class_sizes(runtime, model, mirrors):
    """The ClassSize figures: vtable entries and static fields by size."""
    base = int(re.search(r"kVTableLength = (\d+);", (runtime / "mirror/object.h").read_text()).group(1))
    sources = "".join(flat(p) for p in sorted((runtime / "mirror").iterdir()) if p.suffix in (".h", ".cc"))
    for name, body in re.findall(r"uint32_t (\w+)::Class(?:Class)?Size\(PointerSize pointer_size\) \{(.*?)\}",
                                 sources) + re.findall(r"static uint32_t (Class)ClassSize\(PointerSize pointer_size\)"
                                                       r" \{(.*?)\}", sources):
        entries = re.findall(r"vtable_entries = Object::kVTableLength(?: \+ (\d+))?;", body)
        if not entries and "kVTableLength;" in body:
            entries = [""]
        sizes = re.search(r"ComputeClassSize\((true|false), \w+, (\d+), (\d+), (\d+), (\d+), (\d+), pointer_size\)",
                          body)
        if name not in mirrors or not entries or not sizes:
            continue
        vtable = base + int(entries[0] or 0)
        embedded, n8, n16, n32, n64, nref = sizes.groups()
        c = model.get(mirrors[name])
        c.class_size = (vtable if embedded == "true" else None,
                        {1: int(n8), 2: int(n16), 4: int(n32), 8: int(n64), "ref": int(nref)})
        # Without an embedded vtable the class is not instantiable.
        c.abstract = embedded == "false"


def read_layout_checks(runtime, model, mirrors):
    """class_linker.cc: the classes whose instance size ART checks against
    the C++ one, and the fields it checks by position, name and type."""
    text = flat(runtime / "class_linker.cc")
    for mirror in re.findall(r"GetObjectSize\(\), mirror::(\w+)::InstanceSize\(\)\)", text):
        model.get(mirrors[mirror]).size_checked = True
    for variable, index, name, descriptor in re.findall(
            r"ArtField\* (\w+) = (java_lang_ref_\w+)->GetInstanceField\(\d+\); "
            r'CHECK_STREQ\(\1->GetName\(\), "(\w+)"\); CHECK_STREQ\(\1->GetTypeDescriptor\(\), "([^"]+)"\);', text):
        owner = "java/lang/ref/FinalizerReference" if "Finalizer" in index else "java/lang/ref/Reference"
        field = model.get(owner).fields.get(name)
        if field is None:
            die(f"class_linker.cc checks {owner}.{name}, which no mirror declares")
        field.descriptor = descriptor
        field.by_name = True


# ---------------------------------------------------------------------------
# The hand-written part.

def java_descriptor(java, model, context):
    dims = java.count("[]")
    base = java.replace("[]", "").strip()
    if base in JAVA_PRIMITIVES:
        return "[" * dims + JAVA_PRIMITIVES[base]
    if "." in base:
        name = base.replace(".", "/")
    elif f"java/lang/{base}" in model.classes:
        name = f"java/lang/{base}"
    else:
        name = f"{context.rpartition('/')[0]}/{base}"
    return "[" * dims + f"L{name};"


def read_behaviour(model, length_body):
    """Merges BEHAVIOUR's members into the model. Only its class-level lines
    (indented by eight) declare members; deeper ones are bodies."""
    for owner, text in BEHAVIOUR.items():
        c = model.get(owner)
        c.behaviour = text.replace("%(length)s", length_body)
        for line in c.behaviour.splitlines():
            if not re.match(r" {8}\S", line) or line.strip().startswith(("//", "}")):
                continue
            method = re.match(r"\s*(?:@[\w.]+\s+)?((?:(?:public|protected|private|static|final|native|synchronized)\s+)*)"
                              r"(?:([\w.$\[\]]+)\s+)?([\w$]+)\(([^)]*)\)", line)
            if method:
                mods, result, name, params = method.groups()
                mods = mods.split()
                if not result and name != c.simple:
                    die(f"{owner}: cannot read the hand-written line: {line.strip()}")
                signature = "(" + "".join(java_descriptor(p.strip().rsplit(" ", 1)[0], model, owner)
                                          for p in params.split(",") if p.strip()) + ")"
                signature += "V" if not result else java_descriptor(result, model, owner)
                name = name if result else "<init>"
                known = c.methods.get((name, signature))
                if known and known.static != ("static" in mods):
                    die(f"{owner}.{name}{signature}: hand-written static={'static' in mods}, asked for otherwise")
                if known and known.registered and "native" not in mods:
                    die(f"{owner}.{name}{signature} is a registered native and cannot have a body")
                m = model.method(owner, name, signature, "static" in mods, private="private" in mods)
                m.native = "native" in mods
                c.defined.add((name, signature))
                continue
            field = re.match(r"\s*((?:(?:public|protected|private|static|final|volatile)\s+)*)"
                             r"([\w.$\[\]]+)\s+(\w+)\s*(?:=[^;]*)?;", line)
            if not field:
                die(f"{owner}: cannot read the hand-written line: {line.strip()}")
            mods, java, name = field.groups()
            c.fields[name] = Field(name, java_descriptor(java, model, owner), "static" in mods.split(), hand=True)


# ---------------------------------------------------------------------------
# Completing the model.

def referenced_types(model):
    """Every class a member names exists, so that javac finds it."""
    for c in list(model.classes.values()):
        for m in list(c.methods.values()):
            params, result = parse_descriptors(m.signature)
            for d in params + [result]:
                if element_class(d):
                    model.get(element_class(d))
        for f in list(c.fields.values()):
            if element_class(f.descriptor):
                model.get(element_class(f.descriptor))


def complete_hierarchy(model):
    done = set()
    while len(done) != len(model.classes):
        for name in [n for n in model.classes if n not in done]:
            done.add(name)
            c = model.classes[name]
            if name == "java/lang/Object" or c.kind != "class":
                continue
            if c.superclass is None:
                if name in SUPERCLASSES:
                    c.superclass = SUPERCLASSES[name]
                elif name.endswith("Error"):
                    c.superclass = "java/lang/Error"
                elif name.endswith("Exception"):
                    c.superclass = "java/lang/RuntimeException"
                else:
                    c.superclass = "java/lang/Object"
            model.get(c.superclass)
    # Arrays are Cloneable and Serializable, which the runtime finds at start.
    for name in ("java/lang/Cloneable", "java/io/Serializable"):
        model.get(name)


def is_throwable(model, name):
    while name and name != "java/lang/Object":
        if name == "java/lang/Throwable":
            return True
        name = model.classes[name].superclass
    return False


def throwable_constructors(model):
    """Every Throwable can be made with the four constructors the runtime
    tries (Thread::ThrowNewWrappedException), each passing on to its
    superclass's."""
    for c in model.classes.values():
        if c.kind != "class" or not is_throwable(model, c.name) or c.name == "java/lang/Throwable":
            continue
        for signature, call in (("()V", "super();"), ("(Ljava/lang/String;)V", "super(a);"),
                                ("(Ljava/lang/String;Ljava/lang/Throwable;)V", "super(a, b);"),
                                ("(Ljava/lang/Throwable;)V", "super(a);")):
            m = model.method(c.name, "<init>", signature, False, native=False)
            m.body = call


def superclass_chain(model, c):
    chain = []
    while c.superclass:
        c = model.classes[c.superclass]
        chain.append(c)
    return chain


def private_natives(model):
    """A registered instance native that no intrinsic and no hand-written
    line makes part of a class's interface is private, as most of them are
    in libcore: it then takes no vtable entry."""
    for c in model.classes.values():
        for m in c.methods.values():
            if m.registered and not m.static and not m.intrinsic and (m.name, m.signature) not in c.defined:
                m.private = True


def top_down(model):
    """The classes, each after its superclass."""
    return sorted(model.classes.values(), key=lambda c: len(superclass_chain(model, c)))


def no_argument_constructors(model):
    """A class with constructors gets one without arguments too, so that a
    subclass's implicit super() finds one."""
    for c in top_down(model):
        if c.kind == "class" and any(m.name == "<init>" for m in c.methods.values()):
            model.method(c.name, "<init>", "()V", False, native=False)


def pad_to_class_sizes(model):
    """Virtual methods and static fields up to the counts ART checks."""
    for c in top_down(model):
        if not c.class_size:
            continue
        vtable, statics = c.class_size
        if vtable is not None:
            inherited = set()
            for parent in superclass_chain(model, c):
                inherited |= {(m.name, m.signature) for m in parent.methods.values() if m.virtual}
            inherited_count = sum(sum(1 for m in p.methods.values() if m.virtual) for p in superclass_chain(model, c))
            own = [m for m in c.methods.values() if m.virtual and (m.name, m.signature) not in inherited]
            missing = vtable - inherited_count - len(own)
            if missing < 0:
                die(f"{c.name} has {inherited_count + len(own)} vtable entries, ART counts {vtable}")
            for i in range(missing):
                model.method(c.name, f"vtableEntry{c.simple}{i}", "()V", False)
        have = {1: 0, 2: 0, 4: 0, 8: 0, "ref": 0}
        for f in c.fields.values():
            if f.static:
                have[SIZE_OF.get(f.descriptor, "ref")] += 1
        for size, count in statics.items():
            if have[size] > count:
                die(f"{c.name} has {have[size]} static fields of size {size}, ART counts {count}")
            descriptor = {1: "B", 2: "C", 4: "I", 8: "J", "ref": "Ljava/lang/Object;"}[size]
            for i in range(count - have[size]):
                name = f"staticSlot{size}x{i}"
                c.fields[name] = Field(name, descriptor, True)


def art_layout(model, c):
    """The instance field offsets ART's ClassLinker::LinkFields gives the
    class, and its object size."""
    offset = art_layout(model, model.classes[c.superclass])[1] if c.superclass else 0
    fields = [f for f in c.fields.values() if not f.static]

    def key(f):
        if f.descriptor[0] in "L[":
            return (0, 0, f.name)
        return (1, -SIZE_OF[f.descriptor], TYPE_RANK[f.descriptor], f.name)

    ordered = sorted(fields, key=key)
    offsets, gaps = {}, []

    def add_gap(start, end):
        while start != end:
            for size in (4, 2, 1):
                if end - start >= size and start % size == 0:
                    gaps.append((start, size))
                    start += size
                    break

    for f in ordered:
        if f.descriptor[0] in "L[":
            if offset % 4:
                add_gap(offset, offset + 4 - offset % 4)
                offset += 4 - offset % 4
            offsets[f.name] = offset
            offset += 4
    for n in (8, 4, 2, 1):
        for f in ordered:
            if f.descriptor[0] in "L[" or SIZE_OF[f.descriptor] != n:
                continue
            if offset % n:
                add_gap(offset, offset + n - offset % n)
                offset += n - offset % n
            gaps.sort(key=lambda g: (-g[1], g[0]))
            if gaps and gaps[0][1] >= n:
                start, size = gaps.pop(0)
                offsets[f.name] = start
                if size > n:
                    add_gap(start + n, start + size)
            else:
                offsets[f.name] = offset
                offset += n
    return offsets, offset


def order_mirror_fields(model):
    """Names the fields of each mirrored class so that ART's order of them,
    by name within each kind, is the C++ declaration order, where the names
    made from the C++ ones would sort otherwise; then checks every offset."""
    for c in model.classes.values():
        if not c.cpp_layout:
            continue
        cpp_fields, cpp_size = c.cpp_layout
        java_offsets, java_size = art_layout(model, c)
        wrong = [(n, o, java_offsets.get(n)) for n, o in cpp_fields if java_offsets.get(n) != o]
        if wrong:
            groups = {}
            for name, offset in cpp_fields:
                d = c.fields[name].descriptor
                groups.setdefault("ref" if d[0] in "L[" else SIZE_OF[d], []).append(name)
            renames = {}
            for names in groups.values():
                if names != sorted(names):
                    fixed = [n for n in names if c.fields[n].by_name]
                    if fixed:
                        die(f"{c.name}: the C++ order of " + ", ".join(names) + " is not their order by name, and the"
                            " runtime looks up " + ", ".join(fixed) + " by name")
                    for i, name in enumerate(names):
                        renames[name] = f"slot{i:02d}{name[:1].upper()}{name[1:]}"
            for old, new in renames.items():
                f = c.fields.pop(old)
                f.name = new
                c.fields[new] = f
            c.cpp_layout = ([(renames.get(n, n), o) for n, o in cpp_fields], cpp_size)
            cpp_fields = c.cpp_layout[0]
            java_offsets, java_size = art_layout(model, c)
            wrong = [(n, o, java_offsets.get(n)) for n, o in cpp_fields if java_offsets.get(n) != o]
        if wrong:
            die(f"{c.name}: ART would put " + ", ".join(f"{n} at {j} (C++: {o})" for n, o, j in wrong))
        if c.size_checked and java_size != cpp_size:
            die(f"{c.name}: ART would make objects of {java_size} bytes, C++ of {cpp_size}")


# ---------------------------------------------------------------------------
# Writing.

def default_value(descriptor):
    if descriptor[0] in "L[":
        return "null"
    return {"Z": "false", "J": "0L", "F": "0f", "D": "0d"}.get(descriptor, "0")


def write_class(model, c, out):
    lines = [f"package {c.package};", ""]
    extends = ""
    if c.kind == "class" and c.superclass and c.superclass != "java/lang/Object":
        extends = f" extends {java_type('L' + c.superclass + ';')}"
    abstract = "abstract " if c.abstract else ""
    lines.append(f"public {abstract}{c.kind} {c.simple} {extends}{{".replace("  ", " "))
    for f in c.fields.values():
        if f.hand:
            continue
        static = "static " if f.static else ""
        if c.kind != "class":
            continue
        lines.append(f"    public {static}{java_type(f.descriptor)} {f.name};")
    for m in c.methods.values():
        if (m.name, m.signature) in c.defined:
            continue
        params, result = parse_descriptors(m.signature)
        names = [chr(ord("a") + i) for i in range(len(params))]
        if m.varargs:
            arguments = f"{java_type(params[0][1:])}... a"
        else:
            arguments = ", ".join(f"{java_type(p)} {n}" for p, n in zip(params, names))
        annotation = f"@dalvik.annotation.optimization.{m.annotation} " if m.annotation else ""
        access = "private " if m.private else "public "
        static = "static " if m.static else ""
        if m.name == "<init>":
            lines.append(f"    {access}{c.simple}({arguments}) {{ {m.body} }}")
        elif c.kind == "interface":
            lines.append(f"    {java_type(result)} {m.name}({arguments});")
        elif m.native:
            lines.append(f"    {annotation}{access}{static}native {java_type(result)} {m.name}({arguments});")
        else:
            value = "" if result == "V" else f" return {default_value(result)};"
            lines.append(f"    {access}{static}{java_type(result)} {m.name}({arguments}) {{{value} }}")
    lines.append(c.behaviour.rstrip())
    lines.append("}")
    path = out / c.package.replace(".", "/") / f"{c.simple}.java"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("\n".join(lines) + "\n")


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: stubs.py ART_SOURCE OUTPUT_DIR")
    runtime = Path(sys.argv[1]) / "runtime"
    read_defines(Path(sys.argv[1]))
    out = Path(sys.argv[2])
    model = Model()
    mirrors = read_class_roots(runtime, model)
    read_well_known(runtime, model)
    natives = read_natives(runtime, model)
    intrinsics = read_intrinsics(runtime, model)
    read_named(runtime, model)
    read_runtime_fields(runtime, model)
    mirrors = read_mirrors(runtime, model, mirrors)
    read_class_sizes(runtime, model, mirrors)
    read_layout_checks(runtime, model, mirrors)
    compression = re.search(r"kUseStringCompression = (true|false);", (runtime / "mirror/string.h").read_text())
    read_behaviour(model, "count >>> 1" if compression.group(1) == "true" else "count")
    for name in ANNOTATIONS:
        model.get(name)
    referenced_types(model)
    complete_hierarchy(model)
    throwable_constructors(model)
    referenced_types(model)
    no_argument_constructors(model)
    private_natives(model)
    pad_to_class_sizes(model)
    order_mirror_fields(model)
    for c in model.classes.values():
        write_class(model, c, out)
    print(f"{len(model.classes)} classes ({natives} runtime natives, {intrinsics} intrinsics)")


if __name__ == "__main__":
    main()
