"""The vantrel profiler from Python, through ctypes.

    import vantrel

    profiler = vantrel.create(port=17815, log_directory="/tmp/captures")
    vantrel.set_thread_name("main")

    with vantrel.sample("Frame"):
        work()

    @vantrel.sample("Update")
    def update():
        ...

    vantrel.log("level loaded")
    profiler.destroy()          # or: with vantrel.create(...) as profiler:

create() takes the fields of the library's settings record as keyword
arguments; the ones not given keep the library's defaults. Samples nest per
thread as in C: every thread that samples gets its own tree, and
set_thread_name() names it for the viewer. The library is found through
VANTREL_LIBRARY (a path), else where it was installed beside this module,
else by the dynamic loader's search.

On import the module checks that its copy of the settings record has the
header's layout (the sizes and offsets the header asserts), and refuses to
load otherwise: a mismatch would make every setting land in the wrong
field.
"""

import ctypes
import functools
import os
import threading

from . import _build

__all__ = [
    "VantrelError",
    "Profiler",
    "Sample",
    "SampleTree",
    "create",
    "sample",
    "set_thread_name",
    "log",
    "mark_frame",
    "SAMPLE_FLAG_NONE",
    "SAMPLE_FLAG_MERGE_REPEATS",
    "SAMPLE_FLAG_MERGE_RECURSION",
    "SAMPLE_FLAG_TOP_LEVEL",
    "SAMPLE_FLAG_SEND_ON_CLOSE",
]

SAMPLE_FLAG_NONE = 0
SAMPLE_FLAG_MERGE_REPEATS = 1
SAMPLE_FLAG_MERGE_RECURSION = 2
SAMPLE_FLAG_TOP_LEVEL = 4
SAMPLE_FLAG_SEND_ON_CLOSE = 8

_InputHandlerFn = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)
_SampleTreeHandlerFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)


class _Settings(ctypes.Structure):
    # The settings record of vantrel.h, field for field.
    _fields_ = [
        ("port", ctypes.c_uint16),
        ("reuse_address", ctypes.c_uint32),
        ("localhost_only", ctypes.c_uint32),
        ("enable_thread_sampler", ctypes.c_uint32),
        ("update_sleep_ms", ctypes.c_uint32),
        ("message_queue_size", ctypes.c_uint32),
        ("max_messages_per_update", ctypes.c_uint32),
        ("alloc_fn", ctypes.c_void_p),
        ("realloc_fn", ctypes.c_void_p),
        ("free_fn", ctypes.c_void_p),
        ("alloc_context", ctypes.c_void_p),
        ("console_input_handler", ctypes.c_void_p),
        ("sample_tree_handler", ctypes.c_void_p),
        ("sample_tree_context", ctypes.c_void_p),
        ("snapshot_handler", ctypes.c_void_p),
        ("snapshot_context", ctypes.c_void_p),
        ("console_input_context", ctypes.c_void_p),
        ("log_directory", ctypes.c_char_p),
    ]


class _SampleIterator(ctypes.Structure):
    _fields_ = [("sample", ctypes.c_void_p), ("initial", ctypes.c_void_p)]


def _check_layout(structure, size, offsets):
    """Raises ImportError unless structure has the given size and field offsets."""
    if ctypes.sizeof(ctypes.c_void_p) != 8:
        return  # the header states its layout for 64-bit machines only
    faults = []
    if ctypes.sizeof(structure) != size:
        faults.append("size %d, the header's %d" % (ctypes.sizeof(structure), size))
    names = {name for name, _ in structure._fields_}
    for name, offset in sorted(offsets.items(), key=lambda item: item[1]):
        if name not in names:
            faults.append("no field %s (the header's offset %d)" % (name, offset))
        elif getattr(structure, name).offset != offset:
            faults.append("%s at %d, the header's %d" % (name, getattr(structure, name).offset, offset))
    if faults:
        raise ImportError("vantrel: the settings record differs from vantrel.h: " + "; ".join(faults))


_check_layout(_Settings, _build.SETTINGS_SIZE, _build.SETTINGS_OFFSETS)


def _library_path():
    path = os.environ.get("VANTREL_LIBRARY")
    if path:
        return path
    if _build.LIBRARY_FROM_MODULE:
        installed = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _build.LIBRARY_FROM_MODULE))
        if os.path.exists(installed):
            return installed
    return _build.LIBRARY_NAME


def _load(path):
    library = ctypes.CDLL(path)  # CDLL lets go of the interpreter lock in every call
    declarations = {
        "_vtl_Settings": (ctypes.POINTER(_Settings), []),
        "_vtl_CreateGlobalInstance": (ctypes.c_uint32, [ctypes.POINTER(ctypes.c_void_p)]),
        "_vtl_DestroyGlobalInstance": (None, [ctypes.c_void_p]),
        "vtl_GetLastErrorMessage": (ctypes.c_char_p, []),
        "_vtl_BeginCPUSample": (None, [ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]),
        "_vtl_EndCPUSample": (None, []),
        "_vtl_MarkFrame": (ctypes.c_uint32, []),
        "_vtl_SetCurrentThreadName": (None, [ctypes.c_char_p]),
        "_vtl_LogText": (None, [ctypes.c_char_p]),
        "_vtl_SampleTreeGetThreadName": (ctypes.c_char_p, [ctypes.c_void_p]),
        "_vtl_SampleTreeGetRootSample": (ctypes.c_void_p, [ctypes.c_void_p]),
        "_vtl_IterateChildren": (None, [ctypes.POINTER(_SampleIterator), ctypes.c_void_p]),
        "_vtl_IterateNext": (ctypes.c_uint32, [ctypes.POINTER(_SampleIterator)]),
        "_vtl_SampleGetName": (ctypes.c_char_p, [ctypes.c_void_p]),
        "_vtl_SampleGetNameHash": (ctypes.c_uint32, [ctypes.c_void_p]),
        "_vtl_SampleGetCallCount": (ctypes.c_uint32, [ctypes.c_void_p]),
        "_vtl_SampleGetStart": (ctypes.c_uint64, [ctypes.c_void_p]),
        "_vtl_SampleGetTime": (ctypes.c_uint64, [ctypes.c_void_p]),
        "_vtl_SampleGetSelfTime": (ctypes.c_uint64, [ctypes.c_void_p]),
    }
    for name, (restype, argtypes) in declarations.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library


_lib = _load(_library_path())

_ERROR_NAMES = {
    2: "the message queue had no room",
    4: "no socket, or a pending viewer could not be accepted",
    5: "bind, listen or non-blocking switch failed",
    7: "out of memory, or 256 threads are registered",
    8: "a thread-local-storage key could not be created",
    9: "the message queue's mirrored memory could not be set up",
    10: "a thread could not be started",
}


class VantrelError(RuntimeError):
    """A call of the library failed; code is its error number (VTL_ERROR_* of vantrel.h)."""

    def __init__(self, code, detail=""):
        text = _ERROR_NAMES.get(code, "error")
        if detail:
            text += ": " + detail
        super().__init__("vantrel error %d (%s)" % (code, text))
        self.code = code


# ---- Sample trees, as the handler sees them ----------------------------------


class Sample:
    """One sample of a published tree; valid only inside the handler that was given it."""

    __slots__ = ("_pointer",)

    def __init__(self, pointer):
        self._pointer = pointer

    @property
    def name(self):
        return _lib._vtl_SampleGetName(self._pointer).decode("utf-8", "replace")

    @property
    def name_hash(self):
        return _lib._vtl_SampleGetNameHash(self._pointer)

    @property
    def call_count(self):
        return _lib._vtl_SampleGetCallCount(self._pointer)

    @property
    def start_us(self):
        """Microseconds since the instance was created."""
        return _lib._vtl_SampleGetStart(self._pointer)

    @property
    def time_us(self):
        return _lib._vtl_SampleGetTime(self._pointer)

    @property
    def self_time_us(self):
        return _lib._vtl_SampleGetSelfTime(self._pointer)

    def children(self):
        iterator = _SampleIterator()
        _lib._vtl_IterateChildren(ctypes.byref(iterator), self._pointer)
        while _lib._vtl_IterateNext(ctypes.byref(iterator)):
            yield Sample(iterator.sample)


class SampleTree:
    """A tree the worker published; valid only inside the handler that was given it."""

    __slots__ = ("_pointer",)

    def __init__(self, pointer):
        self._pointer = pointer

    @property
    def thread_name(self):
        return _lib._vtl_SampleTreeGetThreadName(self._pointer).decode("utf-8", "replace")

    @property
    def root(self):
        return Sample(_lib._vtl_SampleTreeGetRootSample(self._pointer))


# ---- The instance ---------------------------------------------------------------

_FLAGS = ("reuse_address", "localhost_only", "enable_thread_sampler")
_NUMBERS = ("port", "update_sleep_ms", "message_queue_size", "max_messages_per_update")
_HANDLERS = ("sample_tree_handler", "console_input_handler")
_SETTINGS = _NUMBERS + _FLAGS + _HANDLERS + ("log_directory",)

_lock = threading.Lock()
_defaults = None  # the library's own defaults, taken before the first change
_current = None


class Profiler:
    """The global instance made by create(); destroy() (or leaving a with block) stops it."""

    def __init__(self, pointer, keep_alive):
        self._pointer = pointer
        self._keep_alive = keep_alive  # callbacks and strings the library points to

    @property
    def alive(self):
        return self._pointer is not None

    def destroy(self):
        global _current
        with _lock:
            if self._pointer is None:
                return
            _lib._vtl_DestroyGlobalInstance(self._pointer)
            self._pointer = None
            if _current is self:
                _current = None
        # The worker has stopped: nothing calls the handlers any more.
        self._keep_alive = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.destroy()
        return False


def _wrap_tree_handler(handler):
    def call(context, tree):
        handler(SampleTree(tree))

    return _SampleTreeHandlerFn(call)


def _wrap_input_handler(handler):
    def call(text, context):
        handler(text.decode("utf-8", "replace"))

    return _InputHandlerFn(call)


def create(**settings):
    """Creates the global instance and starts its worker; returns a Profiler.

    Keywords: port, update_sleep_ms, message_queue_size,
    max_messages_per_update (numbers); reuse_address, localhost_only,
    enable_thread_sampler (truth values); log_directory (a path: the worker
    records there; None records nothing); sample_tree_handler(tree),
    called on the worker thread with each published SampleTree;
    console_input_handler(text), called on the worker thread with each
    console command of the viewer. Raises VantrelError if the library
    cannot create the instance, TypeError for an unknown keyword.
    """
    global _defaults, _current
    unknown = sorted(set(settings) - set(_SETTINGS))
    if unknown:
        raise TypeError("vantrel.create: unknown setting(s) %s; known: %s" % (", ".join(unknown), ", ".join(_SETTINGS)))
    with _lock:
        if _current is not None:
            raise RuntimeError("vantrel.create: an instance exists; destroy it first")
        record = _lib._vtl_Settings().contents
        if _defaults is None:
            _defaults = _Settings.from_buffer_copy(record)
        ctypes.memmove(ctypes.byref(record), ctypes.byref(_defaults), ctypes.sizeof(_Settings))
        keep_alive = []
        for name in _NUMBERS:
            if name in settings:
                setattr(record, name, int(settings[name]))
        for name in _FLAGS:
            if name in settings:
                setattr(record, name, 1 if settings[name] else 0)
        directory = settings.get("log_directory")
        if directory is not None:
            encoded = os.fsencode(directory)
            keep_alive.append(encoded)
            record.log_directory = encoded
        if settings.get("sample_tree_handler") is not None:
            callback = _wrap_tree_handler(settings["sample_tree_handler"])
            keep_alive.append(callback)
            record.sample_tree_handler = ctypes.cast(callback, ctypes.c_void_p)
        if settings.get("console_input_handler") is not None:
            callback = _wrap_input_handler(settings["console_input_handler"])
            keep_alive.append(callback)
            record.console_input_handler = ctypes.cast(callback, ctypes.c_void_p)
        pointer = ctypes.c_void_p()
        error = _lib._vtl_CreateGlobalInstance(ctypes.byref(pointer))
        if error != 0:
            detail = _lib.vtl_GetLastErrorMessage()
            raise VantrelError(error, detail.decode("utf-8", "replace") if detail else "")
        _current = Profiler(pointer, keep_alive)
        return _current


# ---- Samples, names and text -------------------------------------------------------


class sample:
    """A sample on the calling thread: `with sample("Name"):` or `@sample("Name")`.

    One object may be entered by many threads and many times; it keeps the
    name's hash for all of them, so give each call site its own name. As a
    decorator without a name it takes the function's qualified name.
    """

    __slots__ = ("_name", "_flags", "_hash")

    def __init__(self, name=None, flags=SAMPLE_FLAG_NONE):
        self._name = None if name is None else name.encode("utf-8")
        self._flags = int(flags)
        self._hash = ctypes.c_uint32(0)

    def __enter__(self):
        if self._name is None:
            raise TypeError("vantrel.sample: a with block needs a name")
        _lib._vtl_BeginCPUSample(self._name, self._flags, ctypes.byref(self._hash))
        return self

    def __exit__(self, *exc):
        _lib._vtl_EndCPUSample()
        return False

    def __call__(self, function):
        named = self if self._name is not None else sample(function.__qualname__, self._flags)

        @functools.wraps(function)
        def sampled(*args, **kwargs):
            with named:
                return function(*args, **kwargs)

        return sampled


def set_thread_name(name):
    """Names the calling thread's trees for the viewer."""
    _lib._vtl_SetCurrentThreadName(name.encode("utf-8"))


def log(text):
    """Queues text as log lines for the viewer and the recording; never blocks."""
    _lib._vtl_LogText(text.encode("utf-8"))


def mark_frame():
    """Marks the end of a frame; raises VantrelError without an instance."""
    error = _lib._vtl_MarkFrame()
    if error != 0:
        raise VantrelError(error)
