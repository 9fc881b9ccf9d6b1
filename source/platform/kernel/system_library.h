// A library of the system opened by its versioned name when a program
// first needs it, rather than by the program's link: a program that never
// needs it never maps it. The dynamic loader finds it as it finds the
// libraries the program links. The library stays loaded to the end of the
// process, since what is taken from it lives in it.
//
//   platform::SystemLibrary library("libz.so.1", "Archive");
//   const bool complete = library.Take("inflate", &table.inflate) && ...;
//   if (!library.Complete(complete)) return nullptr;
//
// Threads: one thread at a time (callers load once, under a function-local
// static).
#pragma once

#include <string>

namespace platform {

class SystemLibrary {
 public:
  // Opens `soname`; `who` names the part of the program that needs it in
  // the line standard error gets when it cannot be opened.
  SystemLibrary(const char* soname, const char* who);

  bool opened() const { return handle_ != nullptr; }

  // Takes the function `name` into `*function`; false when the library
  // was not opened or has no such function.
  template <typename Function>
  bool Take(const char* name, Function* function) const {
    *function = reinterpret_cast<Function>(Symbol(name));
    return *function != nullptr;
  }

  // `complete`: whether every Take succeeded. False (said on standard
  // error for a library that opened but lacks a function) otherwise.
  bool Complete(bool complete) const;

 private:
  void* Symbol(const char* name) const;

  std::string soname_;
  std::string who_;
  void* handle_ = nullptr;
};

}  // namespace platform
