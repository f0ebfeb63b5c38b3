"""The Python module vantrel against the library of this build, in Debian's
python3: samples from several threads at once, each under its own thread
name, reach the sample-tree handler as nested trees; a recording holds the
log text and thread names; settings are keyword arguments and the record
they land in has the header's layout. Run by ctest with the build's module
on PYTHONPATH and VANTREL_LIBRARY naming the library.
"""

import os
import socket
import tempfile
import threading
import time
import unittest

import vantrel

WAIT_SECONDS = 30


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def quick_settings(**extra):
    settings = dict(port=free_loopback_port(), localhost_only=True, update_sleep_ms=1)
    settings.update(extra)
    return settings


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited %d s for %s" % (WAIT_SECONDS, what))
        time.sleep(0.01)


class Trees:
    """Collects what the handler sees of each tree, on the worker thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = []

    def __call__(self, tree):
        root = tree.root
        entry = (tree.thread_name, root.name, [(child.name, child.call_count) for child in root.children()])
        with self.lock:
            self.seen.append(entry)

    def of_thread(self, name):
        with self.lock:
            return [entry for entry in self.seen if entry[0] == name]


FRAME = vantrel.sample("Frame", vantrel.SAMPLE_FLAG_TOP_LEVEL)


@vantrel.sample(flags=vantrel.SAMPLE_FLAG_MERGE_REPEATS)
def step():
    return 1


class ModuleTest(unittest.TestCase):
    def tearDown(self):
        # A failed test must not leave its instance to the next one.
        if vantrel._current is not None:
            vantrel._current.destroy()

    def test_threads_sample_at_once_each_under_its_name(self):
        threads, frames = 4, 50
        trees = Trees()
        start = threading.Barrier(threads)

        def run(index):
            vantrel.set_thread_name("python-%d" % index)
            start.wait()
            for _ in range(frames):
                with FRAME:
                    step()
                    step()

        with vantrel.create(sample_tree_handler=trees, **quick_settings()) as profiler:
            workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join()
            names = ["python-%d" % i for i in range(threads)]
            wait_until(lambda: all(len(trees.of_thread(name)) == frames for name in names),
                       "%d trees from each of %s" % (frames, names))
            self.assertTrue(profiler.alive)
        self.assertFalse(profiler.alive)
        for name in names:
            for entry in trees.of_thread(name):
                # The decorator named the sample after the function; the two calls merged.
                self.assertEqual(entry[1:], ("Frame", [("step", 2)]))

    def test_recording_holds_log_text_and_thread_names(self):
        with tempfile.TemporaryDirectory() as directory:
            profiler = vantrel.create(log_directory=directory, **quick_settings())
            vantrel.set_thread_name("python-recorder")
            with vantrel.sample("Recorded"):
                vantrel.log("the python module says hello")
            vantrel.mark_frame()
            profiler.destroy()
            files = [name for name in os.listdir(directory) if name.endswith(".rbin")]
            self.assertEqual(len(files), 1, os.listdir(directory))
            with open(os.path.join(directory, files[0]), "rb") as recording:
                data = recording.read()
            for text in (b"the python module says hello", b"python-recorder", b"Recorded"):
                self.assertIn(text, data)

    def test_settings_are_keywords_and_unset_ones_keep_the_defaults(self):
        record = vantrel._lib._vtl_Settings().contents
        with self.assertRaises(TypeError):
            vantrel.create(prot=1234)
        with vantrel.create(message_queue_size=1 << 20, **quick_settings()):
            self.assertEqual(record.update_sleep_ms, 1)
            self.assertEqual(record.message_queue_size, 1 << 20)
            with self.assertRaises(RuntimeError):
                vantrel.create(**quick_settings())
        with vantrel.create(port=free_loopback_port(), localhost_only=True):
            self.assertEqual(record.update_sleep_ms, vantrel._defaults.update_sleep_ms)
            self.assertEqual(record.message_queue_size, vantrel._defaults.message_queue_size)
            self.assertIsNone(record.log_directory)

    def test_a_port_in_use_is_an_error_with_its_code(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            with self.assertRaises(vantrel.VantrelError) as raised:
                vantrel.create(port=port, localhost_only=True)
        self.assertEqual(raised.exception.code, 5)  # VTL_ERROR_SOCKET_SETUP_FAILED
        self.assertIsNone(vantrel._current)

    def test_without_an_instance_calls_do_nothing_and_mark_frame_says_so(self):
        with vantrel.sample("Alone"):
            vantrel.log("nobody listens")
        with self.assertRaises(vantrel.VantrelError) as raised:
            vantrel.mark_frame()
        self.assertEqual(raised.exception.code, 32)  # VTL_ERROR_NO_INSTANCE
        with self.assertRaises(TypeError):
            with vantrel.sample():
                pass

    def test_the_settings_record_is_checked_against_the_header(self):
        from vantrel import _build

        vantrel._check_layout(vantrel._Settings, _build.SETTINGS_SIZE, _build.SETTINGS_OFFSETS)
        shifted = dict(_build.SETTINGS_OFFSETS, log_directory=_build.SETTINGS_OFFSETS["log_directory"] + 8)
        with self.assertRaisesRegex(ImportError, "log_directory at 112, the header's 120"):
            vantrel._check_layout(vantrel._Settings, _build.SETTINGS_SIZE, shifted)
        with self.assertRaisesRegex(ImportError, "no field extra"):
            vantrel._check_layout(vantrel._Settings, _build.SETTINGS_SIZE, dict(_build.SETTINGS_OFFSETS, extra=120))
        with self.assertRaisesRegex(ImportError, "size 120, the header's 128"):
            vantrel._check_layout(vantrel._Settings, 128, _build.SETTINGS_OFFSETS)


if __name__ == "__main__":
    unittest.main(verbosity=2)
