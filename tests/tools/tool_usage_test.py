"""The command line of tallowin, and what becomes of its output."""

import ctypes
import os
import resource
import signal
import subprocess
import unittest

from toolcase import TIMEOUT_SECONDS, TOOL, AccountCase, Terminal, ToolCase, environment

HAS_LEDGER = "KVX_LEDGER_DRIVER" in os.environ
OF_LEDGER = ("keys renew", *("orders " + name for name in ("list", "show", "resume", "resolve", "export"))) if HAS_LEDGER else ()
COMMANDS = ("setup", "pay", "verify", "capture", "complete", "request", "get", "set", "show", "keys list", "keys prune", *OF_LEDGER)

LONG = "x" * 100_000
"""An argument near the longest that Linux passes on."""


class Usage(ToolCase):
    def test_help_names_every_command(self):
        run = self.succeed("--help")
        self.assertEqual(run.errors, "")
        for command in COMMANDS:
            self.assertRegex(run.out, rf"(?m)^  {command.split()[0]} +\S")
            help_of_command = self.succeed(*command.split(), "--help").out
            self.assertIn("--json", help_of_command)
            self.assertRegex(help_of_command, rf"(?m)^Usage: tallowin {command} \[")

    def test_version_names_program_and_library(self):
        self.assertRegex(self.succeed("--version").out, r"^tallowin \d+\.\d+\.\d+, library \d+\.\d+\.\d+\n$")

    def test_wrong_command_lines_end_with_2_and_a_hint(self):
        for arguments in ((), ("unknown",), ("pay", "--unknown"), ("pay", "--amount"), ("pay", "one", "two"), ("--dir",),
                          ("pay", LONG), ("pay", "--" + LONG), (LONG,), ("pay", "--dir", "x", "--amount", ""),
                          ("pay", "--dir", "x", "--json=maybe"), ("pay", "\x1b[31m"), ("",), ("pay", "--\udcff")):
            with self.subTest(arguments=[argument[:20] for argument in arguments]):
                run = self.fail_with(2, "--help", *arguments)
                self.assertLess(len(run.errors), 700)
                self.assertNotIn("\x1b", run.errors)

    def test_what_may_be_a_password_is_not_repeated(self):
        for arguments in (("setup", "--password", "s3cret"), ("setup", "--password=s3cret"), ("setup", "-p", "s3cret"),
                          ("setup", "http://host/", "s3cret"), ("setup", "-ps3cret"), ("pay", "s3cret"), ("s3cret",),
                          ("setup", "http://demo:s3cret@host/", "--user", "demo", "--dir", "x")):
            with self.subTest(arguments=arguments):
                run = self.fail_with(2, "--help", *arguments)
                self.assertNotIn("s3cret", run.errors)

    def test_start_without_any_argument_vector(self):
        pid = os.fork()
        if pid == 0:
            # posix.execv() refuses an empty vector, the system call does not.
            null = ctypes.c_char_p(None)
            ctypes.CDLL(None).execv(TOOL.encode(), (ctypes.c_char_p * 1)(null))
            os._exit(99)
        self.assertIn(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), (2,))

    def test_directory_comes_from_option_or_environment(self):
        self.fail_with(2, "no configuration directory", "pay")
        self.fail_with(2, "no configuration directory", "pay", env=environment(TALLOWIN_DIR=""))
        self.fail_with(1, str(self.directory / "from-option"), "pay", "--dir", self.directory / "from-option",
                       env=environment(TALLOWIN_DIR=str(self.directory / "from-variable")))
        self.fail_with(1, str(self.directory / "from-variable"), "pay",
                       env=environment(TALLOWIN_DIR=str(self.directory / "from-variable")))

    def test_directory_may_have_the_name_of_an_address(self):
        self.fail_with(1, str(self.directory / "http:x"), "pay", "--dir", "http:x", cwd=self.directory)

    def test_bad_directories_are_reported_and_not_made(self):
        (self.directory / "file").write_text("")
        (self.directory / "empty").mkdir()
        for name, text in (("missing", "No such file"), ("missing/deep", "No such file"), ("file", "is no directory"),
                           ("file/below", "Not a directory"), ("empty", "has not been set up"),
                           ("x" * 300, "name too long"), ("empty/" * 1000, "name too long")):
            with self.subTest(name=name[:20]):
                self.assertLess(len(self.fail_with(1, text, "pay", "--dir", self.directory / name).errors), 1200)
        self.assertEqual(sorted(path.name for path in self.directory.iterdir()), ["empty", "file"])
        self.assertEqual(list((self.directory / "empty").iterdir()), [])

    def test_failures_are_json_when_asked_for(self):
        run = self.tool("pay", "--json", "--dir", self.directory / "missing")
        self.assertEqual((run.status, run.errors), (1, ""))
        self.assertEqual((run.json()["command"], run.json()["ok"]), ("pay", False))
        self.assertIn("No such file", run.json()["error"]["text"])
        self.assertIn("tallowin setup", run.json()["error"]["hint"])

    @unittest.skipIf(os.environ["KVX_SANITIZE"], "a sanitizer needs more memory than the test leaves")
    def test_lack_of_memory_is_a_failure(self):
        limit = 40 << 20
        run = self.tool("pay", "--dir", self.directory / "missing",
                        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assertIn(run.status, (1, 127))  # 127: not even the libraries fit


class Output(AccountCase):
    def test_closed_and_full_outputs_end_with_1(self):
        for redirection in (">&-", ">/dev/full", ">&- 2>&-", "<&- >&- 2>&-", "| true; exit ${PIPESTATUS[0]}"):
            for command in ("pay", "pay --json", "--help", "--version", "pay --help"):
                with self.subTest(redirection=redirection, command=command):
                    run = subprocess.run(["bash", "-c", f'"$0" {command} {redirection}', TOOL],
                                         env=environment(TALLOWIN_DIR=str(self.merchant)), timeout=TIMEOUT_SECONDS,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
                    expected = (0, 1) if "true" in redirection else (1,)  # the reader may end later than the writer
                    self.assertIn(run.returncode, expected, run.stderr)

    def test_nothing_is_changed_when_no_report_can_be_written(self):
        current = (self.merchant / "keys" / "current").read_text()
        reader, writer = os.pipe()
        os.close(reader)
        for settings in ({"stdout": writer}, {"preexec_fn": lambda: os.close(1)}):
            run = subprocess.run([TOOL, "setup", "--user", "demo"], input=b"demo\n", stderr=subprocess.PIPE, check=False,
                                 env=environment(TALLOWIN_DIR=str(self.merchant)), timeout=TIMEOUT_SECONDS, **settings)
            self.assertEqual(run.returncode, 1)
            self.assertIn(b"nothing was done", run.stderr)
        os.close(writer)
        self.assertEqual((self.merchant / "keys" / "current").read_text(), current)

    def test_colours_and_more_lines_appear_on_a_terminal_only(self):
        piped = self.succeed("pay", "--dir", self.merchant)
        self.assertEqual(piped.out.count("\n"), 1)
        self.assertNotIn("\x1b", piped.out)
        for changes, is_coloured in (({}, True), ({"NO_COLOR": "1"}, False), ({"TERM": "dumb"}, False)):
            terminal = Terminal("pay", "--dir", self.merchant, env={**environment(), **changes})
            self.assertEqual(terminal.finish(), 0)
            self.assertIn("valid until", terminal.shown)
            self.assertEqual("\x1b[" in terminal.shown, is_coloured, terminal.shown)

    def test_what_the_library_prints_stays_out_of_the_output(self):
        (self.merchant / "settings.xml").write_text('<KVX TRACEOPT="rawhttp"/>')
        run = self.set_up("--json")
        self.assertTrue(run.json()["ok"])
        self.assertNotIn("Authorization", run.errors)  # it would show the password

    def test_signals_end_the_program_as_usual(self):
        terminal = Terminal("setup", "--dir", self.directory / "new", self.service, "--user", "demo")
        terminal.wait_for("password of demo: ")
        os.kill(terminal.process, signal.SIGTERM)
        self.assertEqual(os.WTERMSIG(terminal.finish()), signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
