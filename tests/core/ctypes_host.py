"""Loads the profiler the way a Python binding does, through ctypes after the
interpreter has started: creates an instance, samples from four threads at
once, checks that the worker publishes every thread's trees and destroys the
instance. Usage: ctypes_host.py LIBRARY. Exits non-zero with a message on
failure."""

import ctypes
import socket
import sys
import threading
import time

THREADS = 4
PAIRS_PER_THREAD = 200


class Settings(ctypes.Structure):
    # The settings record of the public header, field for field.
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


SampleTreeHandler = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main(path):
    library = ctypes.CDLL(path)
    library._vtl_Settings.restype = ctypes.POINTER(Settings)
    library._vtl_CreateGlobalInstance.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    library._vtl_CreateGlobalInstance.restype = ctypes.c_uint32
    library._vtl_DestroyGlobalInstance.argtypes = [ctypes.c_void_p]
    library._vtl_BeginCPUSample.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]
    library._vtl_SetCurrentThreadName.argtypes = [ctypes.c_char_p]
    library._vtl_SampleTreeGetThreadName.argtypes = [ctypes.c_void_p]
    library._vtl_SampleTreeGetThreadName.restype = ctypes.c_char_p

    trees_by_thread = {}
    lock = threading.Lock()

    # Runs on the library's worker thread; ctypes takes the interpreter lock.
    def count_tree(context, tree):
        name = library._vtl_SampleTreeGetThreadName(tree).decode()
        with lock:
            trees_by_thread[name] = trees_by_thread.get(name, 0) + 1

    handler = SampleTreeHandler(count_tree)
    settings = library._vtl_Settings().contents
    settings.port = free_loopback_port()
    settings.localhost_only = 1
    settings.update_sleep_ms = 1
    settings.sample_tree_handler = ctypes.cast(handler, ctypes.c_void_p)

    instance = ctypes.c_void_p()
    error = library._vtl_CreateGlobalInstance(ctypes.byref(instance))
    if error != 0:
        sys.exit("the instance could not be created: error %d" % error)

    # ctypes lets go of the interpreter lock during each call, so the four
    # threads are inside the library at the same time.
    start = threading.Barrier(THREADS)

    def sample(index):
        library._vtl_SetCurrentThreadName(b"python-%d" % index)
        outer, inner = ctypes.c_uint32(0), ctypes.c_uint32(0)
        start.wait()
        for _ in range(PAIRS_PER_THREAD):
            library._vtl_BeginCPUSample(b"Outer", 0, ctypes.byref(outer))
            library._vtl_BeginCPUSample(b"Inner", 0, ctypes.byref(inner))
            library._vtl_EndCPUSample()
            library._vtl_EndCPUSample()

    threads = [threading.Thread(target=sample, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    expected = {"python-%d" % i for i in range(THREADS)}
    deadline = time.monotonic() + 30
    while True:
        with lock:
            seen = {name: trees_by_thread.get(name, 0) for name in expected}
        if all(count == PAIRS_PER_THREAD for count in seen.values()):
            break
        if time.monotonic() > deadline:
            library._vtl_DestroyGlobalInstance(instance)
            sys.exit("trees published per thread within 30 s: %s, expected %d each" % (seen, PAIRS_PER_THREAD))
        time.sleep(0.01)

    library._vtl_DestroyGlobalInstance(instance)
    print("ctypes: %d threads, %d trees each, published and destroyed" % (THREADS, PAIRS_PER_THREAD))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: ctypes_host.py LIBRARY")
    main(sys.argv[1])
