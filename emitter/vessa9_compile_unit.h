// The compile unit a method is generated under: a descriptor naming the
// source it was made for. No debug information stands behind it, since the
// code generator emits none; it is what generation carries as its scope.
#pragma once

#include <string>
#include <utility>

class vessa9_compile_unit {
 public:
  explicit vessa9_compile_unit(std::string sourceName) : sourceName_(std::move(sourceName)) {}
  vessa9_compile_unit(const vessa9_compile_unit&) = delete;
  vessa9_compile_unit& operator=(const vessa9_compile_unit&) = delete;

  const std::string& sourceName() const { return sourceName_; }

 private:
  std::string sourceName_;
};
