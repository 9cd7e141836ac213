// The Python extension module kelvarin._native (the package's kelvarin/
// __init__.py re-exports it): the listing entry, run with the GIL released,
// its names gathered in C++ and turned into Python objects only after.
//
// Files are listed one at a time, through a mutex that a caller waits on
// with the GIL released: the host keeps one record of the open file and one
// SIGBUS guard for the whole process, and would answer a second thread's
// listing meanwhile with busy at once, where a Python caller waits its turn.
// Images in memory need neither and are listed side by side.
#define PY_SSIZE_T_CLEAN
#define Py_LIMITED_API 0x030B0000  // the stable ABI of Python 3.11 and later
#include <Python.h>
#include <pthread.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "image/host/list_imports.h"

namespace {

// What a listing handed on, gathered while the GIL is released.
struct Gathered {
  std::vector<std::string> names;
  bool out_of_memory = false;
};

bool Gather(void* context, std::string_view name) {
  auto& gathered = *static_cast<Gathered*>(context);
  try {
    // Room for the names of most images in one allocation.
    if (gathered.names.empty()) gathered.names.reserve(32);
    gathered.names.emplace_back(name);
    return true;
  } catch (const std::bad_alloc&) {
    gathered.out_of_memory = true;
    return false;
  }
}

std::mutex g_file_listing;

// A fork waits for the file listing under way, so that the child starts
// with the mutex free and the host's record of the open file empty.
void HoldFileListing() {
  g_file_listing.lock();
}
void FreeFileListing() {
  g_file_listing.unlock();
}

constexpr std::size_t kOutcomes = static_cast<std::size_t>(ListingOutcome::kBusy) + 1;
// Each outcome's name as a str, made once; the first, "complete", is unused.
std::array<PyObject*, kOutcomes> g_reasons{};
// The Listing type, as an object (its struct is opaque in the stable ABI).
PyObject* g_listing_type = nullptr;

PyStructSequence_Field g_listing_fields[] = {
    {"modules", "the module names as the image stores them (bytes), in table order"},
    {"text", "each name as a str where it is UTF-8, else None"},
    {"complete", "whether the listing ran to the end of the import directory"},
    {"reason", "why the listing stopped (a str), None when it is complete"},
    {nullptr, nullptr},
};

PyStructSequence_Desc g_listing_desc = {
    "kelvarin.Listing",
    "Listing(modules, text, complete, reason): what one listing found, immutable.\n\n"
    "modules: tuple of bytes, each module name as the image stores it, in table order;\n"
    "text: tuple of the same names as str where they are UTF-8, else None;\n"
    "complete: True when the listing ran to the end of the import directory;\n"
    "reason: None when complete, else why it stopped: 'cannot-open',\n"
    "'not-a-regular-file', 'empty', 'too-large', 'not-a-pe-image', 'cut-short',\n"
    "'no-import-section', 'endless', 'changed', 'stopped' or 'busy'.",
    g_listing_fields,
    4,
};

// A tuple of one new object per name, or null with an exception set.
template <typename Make>
PyObject* TupleOf(const std::vector<std::string>& names, Make make) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
  if (tuple == nullptr) return nullptr;
  for (std::size_t i = 0; i < names.size(); ++i) {
    PyObject* item = make(names[i]);
    if (item == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), item);
  }
  return tuple;
}

PyObject* BytesOf(const std::string& name) {
  return PyBytes_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

PyObject* TextOf(const std::string& name) {
  PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr);
  if (text != nullptr || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return text;
  PyErr_Clear();
  Py_RETURN_NONE;
}

PyObject* ListingOf(const Gathered& gathered, ListingOutcome outcome) {
  if (gathered.out_of_memory) return PyErr_NoMemory();
  PyObject* listing = PyStructSequence_New(reinterpret_cast<PyTypeObject*>(g_listing_type));
  if (listing == nullptr) return nullptr;
  PyObject* modules = TupleOf(gathered.names, BytesOf);
  PyObject* text = modules != nullptr ? TupleOf(gathered.names, TextOf) : nullptr;
  if (text == nullptr) {
    Py_XDECREF(modules);
    Py_DECREF(listing);
    return nullptr;
  }
  const bool complete = outcome == ListingOutcome::kComplete;
  PyObject* reason = complete ? Py_None : g_reasons.at(static_cast<std::size_t>(outcome));
  Py_INCREF(reason);
  PyStructSequence_SetItem(listing, 0, modules);
  PyStructSequence_SetItem(listing, 1, text);
  PyStructSequence_SetItem(listing, 2, PyBool_FromLong(complete ? 1 : 0));
  PyStructSequence_SetItem(listing, 3, reason);
  return listing;
}

PyObject* ListFile(PyObject* /*module*/, PyObject* path) {
  PyObject* encoded = nullptr;  // bytes, NUL-free: PyUnicode_FSConverter checks both
  if (PyUnicode_FSConverter(path, &encoded) == 0) return nullptr;
  const char* name = PyBytes_AsString(encoded);
  Gathered gathered;
  ListingOutcome outcome = ListingOutcome::kCannotOpen;
  Py_BEGIN_ALLOW_THREADS;
  {
    const std::lock_guard<std::mutex> one_at_a_time(g_file_listing);
    outcome = ListImports(name, Gather, &gathered);
  }
  Py_END_ALLOW_THREADS;
  Py_DECREF(encoded);
  return ListingOf(gathered, outcome);
}

PyObject* ListMemory(PyObject* /*module*/, PyObject* image) {
  Py_buffer view{};
  if (PyObject_GetBuffer(image, &view, PyBUF_SIMPLE) != 0) {
    // A buffer that cannot be had as one run of bytes is an argument of the
    // wrong kind too.
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "a contiguous buffer is needed");
    }
    return nullptr;
  }
  Gathered gathered;
  ListingOutcome outcome = ListingOutcome::kCannotOpen;
  Py_BEGIN_ALLOW_THREADS;
  outcome = ListImportsFromMemory(view.buf, static_cast<std::size_t>(view.len), Gather, &gathered);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&view);
  return ListingOf(gathered, outcome);
}

PyMethodDef g_methods[] = {
    {"list_imports", ListFile, METH_O,
     "list_imports(path, /)\n--\n\n"
     "List the modules that the PE image in the file `path` imports directly.\n\n"
     "`path` is a str (encoded as os.fsencode does), bytes or an os.PathLike. Returns a\n"
     "Listing; a file that cannot be listed is no error: the Listing says why in its\n"
     "`reason`. Raises TypeError for an argument of another type, ValueError for a\n"
     "name that holds a NUL. Runs with the GIL released; files are listed one at a\n"
     "time in a process, and a call waits, with the GIL released, for another\n"
     "thread's listing of a file to end."},
    {"list_imports_from_memory", ListMemory, METH_O,
     "list_imports_from_memory(image, /)\n--\n\n"
     "List the modules that the PE image held in `image` imports directly.\n\n"
     "`image` is any object with the buffer protocol whose bytes are contiguous\n"
     "(bytes, bytearray, memoryview, mmap, array); it is read where it is, not\n"
     "copied, and held (not resizable, an mmap not closable) for the call. Returns\n"
     "a Listing. Raises TypeError for any other argument. Runs with the GIL\n"
     "released, on any number of threads at once; the bytes must not change\n"
     "meanwhile. An mmap of a file that another process cuts while it is listed\n"
     "gets SIGBUS, as reading it from Python would: list such a file by its name."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "kelvarin._native",
    "The native listing entry of the kelvarin package; see help(kelvarin).",
    -1,
    g_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The name that Python looks for in kelvarin/_native.abi3.so.
PyMODINIT_FUNC PyInit__native() {  // NOLINT(bugprone-reserved-identifier)
  static const bool registered =
      pthread_atfork(HoldFileListing, FreeFileListing, FreeFileListing) == 0;
  if (!registered) return PyErr_Format(PyExc_ImportError, "kelvarin: pthread_atfork failed");
  for (std::size_t i = 1; i < kOutcomes && g_reasons.at(i) == nullptr; ++i) {
    g_reasons.at(i) =
        PyUnicode_InternFromString(ListingOutcomeName(static_cast<ListingOutcome>(i)));
    if (g_reasons.at(i) == nullptr) return nullptr;
  }
  if (g_listing_type == nullptr) {
    g_listing_type = reinterpret_cast<PyObject*>(PyStructSequence_NewType(&g_listing_desc));
    if (g_listing_type == nullptr) return nullptr;
  }
  PyObject* module = PyModule_Create(&g_module);
  if (module == nullptr) return nullptr;
  Py_INCREF(g_listing_type);
  if (PyModule_AddObject(module, "Listing", g_listing_type) != 0) {
    Py_DECREF(g_listing_type);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
