// run_cli and main. Roughly, in Python:
//
//   def run_cli(argv=None) -> int:   # the quarvel command line in this process
//   def main() -> int:               # run_cli(sys.argv); the console script's entry
//
// The command writes to the process's own descriptors 1 and 2, not to sys.stdout/sys.stderr,
// and runs with the interpreter lock released. Whatever goes wrong inside it (running out of
// memory too) comes back as its exit code, never as an exception.
//
// A Ctrl-C (SIGINT) ends the command (cli/dispatch.h), and the interpreter's own handler hears of
// it too. Once the lock is held again the interpreter runs that handler, as after any blocking
// call: run_cli lets what it raises (KeyboardInterrupt, by default) reach its caller, and returns
// 130 when nothing was raised (a handler that does not raise; a thread other than the main one,
// where the interpreter raises nothing). main, the console script's entry, ends quietly with 130
// instead of a KeyboardInterrupt traceback. SIGTERM, SIGHUP and SIGQUIT end the command the same
// way; once it has cleaned up and the lock is held again, the host's own disposition gets the
// signal: the interpreter's handler (a Python-level handler then runs as for SIGINT; 128 plus
// the signal's number when it raises nothing) or the default action, which ends the process by
// the signal. So does a SIGINT that the program left at its default action (SIG_DFL).
#include "python/functions.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/dispatch.h"
#include "python/args.h"
#include "python/callable_def.h"
#include "python/convert.h"
#include "python/py_ref.h"
#include "python/released_lock.h"

namespace quarvel::py {
namespace {

// One of the interpreter's own arguments, as the bytes the process was given: the interpreter
// decoded them with the file-system encoding, escaping bytes that do not decode (a Latin-1 file
// name); encoding them back undoes that. The command line itself refuses what is not UTF-8.
struct ProcessArgument {
  std::string bytes;
};

bool convert(PyObject* object, ProcessArgument& out) {
  if (!PyUnicode_Check(object)) {
    set_cannot_convert(object, "str");
    return false;
  }
  PyRef encoded(PyUnicode_EncodeFSDefault(object));
  if (!encoded) return false;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) != 0) return false;
  out.bytes.assign(data, static_cast<std::size_t>(size));
  return true;
}

// sys.argv as the process's bytes.
bool read_process_arguments(std::vector<std::string>& arguments) {
  PyRef sys(PyImport_ImportModule("sys"));
  if (!sys) return false;
  PyRef sys_argv(PyObject_GetAttrString(sys.get(), "argv"));
  std::vector<ProcessArgument> read;
  if (!sys_argv || !py::convert(sys_argv.get(), read)) return false;
  arguments.reserve(read.size());
  for (ProcessArgument& argument : read) arguments.push_back(std::move(argument.bytes));
  return true;
}

// What the caller does with a KeyboardInterrupt that a Ctrl-C raises once the command is over.
enum class KeyboardInterruptEnd {
  kRaise,    // it reaches the caller (run_cli)
  kExit130,  // it is taken for the exit code 130 (main, the console script)
};

// Whether the exception a signal handler raised is taken for the exit code (main's
// KeyboardInterrupt, cleared then) rather than passed on to the caller.
bool taken_as_exit_code(KeyboardInterruptEnd end) {
  if (end != KeyboardInterruptEnd::kExit130 || !PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    return false;
  }
  PyErr_Clear();
  return true;
}

// The shared body of run_cli and main. `argv` absent means sys.argv, whose failures pass
// without an argument prefix.
PyObject* run_cli_in_process(PyObject* argv, KeyboardInterruptEnd end) {
  std::vector<std::string> arguments;
  if (is_absent(argv)) {
    if (!read_process_arguments(arguments)) return nullptr;
  } else if (!convert_arg(argv, arguments, "argv")) {
    return nullptr;
  }
  // Element 0 stands for the program; the command's own copy gets our name.
  if (arguments.empty()) {
    arguments.emplace_back("quarvel");
  } else {
    arguments[0] = "quarvel";
  }
  DispatchOutcome run;
  {
    ReleasedLock unlocked;
    run = dispatch_command_line_outcome(std::move(arguments));
  }
  // The command ran to its end whatever the signal: its exit code tells the interrupt.
  if (!settle_command_interrupt(run.signal) && !taken_as_exit_code(end)) return nullptr;
  return PyLong_FromLong(run.exit_code);
}

PyObject* run_cli_body(PyObject*, std::span<PyObject* const> arguments) {
  return run_cli_in_process(arguments[0], KeyboardInterruptEnd::kRaise);
}

PyObject* main_body(PyObject*, std::span<PyObject* const>) {
  return run_cli_in_process(nullptr, KeyboardInterruptEnd::kExit130);
}

constexpr CallableDef kRunCli{
    .name = "run_cli",
    .signature = "(argv=None)",
    .doc = "Runs the `quarvel` command line with `argv` (defaults to sys.argv) and returns its "
           "exit code.",
    .body = &run_cli_body,
};

constexpr CallableDef kMain{
    .name = "main",
    .signature = "()",
    .doc = "Console-script entry point (`quarvel` installed by the wheel).",
    .body = &main_body,
};

}  // namespace

std::span<PyMethodDef> command_line_functions() { return function_table<kRunCli, kMain>(); }

}  // namespace quarvel::py
