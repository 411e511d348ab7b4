// run_cli and main. Roughly, in Python:
//
//   def run_cli(argv=None) -> int:   # the quarvel command line in this process
//   def main() -> int:               # run_cli(sys.argv); the console script's entry
//
// The command writes to the process's own descriptors 1 and 2, not to sys.stdout/sys.stderr,
// and runs with the interpreter lock released.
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

namespace quarvel::py {
namespace {

// Releases the interpreter lock for its lifetime; takes it back on every way out, so an
// exception unwinding through it finds the lock held again.
class ReleasedLock {
 public:
  ReleasedLock() noexcept : state_(PyEval_SaveThread()) {}
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;
  ~ReleasedLock() { PyEval_RestoreThread(state_); }

 private:
  PyThreadState* state_;
};

// The shared body of run_cli and main. `argv` absent means sys.argv, whose failures pass
// without an argument prefix.
PyObject* run_cli_in_process(PyObject* argv) {
  std::vector<std::string> arguments;
  if (is_absent(argv)) {
    PyRef sys(PyImport_ImportModule("sys"));
    if (!sys) return nullptr;
    PyRef sys_argv(PyObject_GetAttrString(sys.get(), "argv"));
    if (!sys_argv || !convert(sys_argv.get(), arguments)) return nullptr;
  } else if (!convert_arg(argv, arguments, "argv")) {
    return nullptr;
  }
  // Element 0 stands for the program; the command's own copy gets our name.
  if (arguments.empty()) {
    arguments.emplace_back("quarvel");
  } else {
    arguments[0] = "quarvel";
  }
  int code = 0;
  {
    ReleasedLock unlocked;
    code = dispatch_command_line(std::move(arguments));
  }
  return PyLong_FromLong(code);
}

PyObject* run_cli_body(PyObject*, std::span<PyObject* const> arguments) {
  return run_cli_in_process(arguments[0]);
}

PyObject* main_body(PyObject*, std::span<PyObject* const>) {
  return run_cli_in_process(nullptr);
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
