// The LLVM types of the runtime's records and continuations and the
// declarations of its entry points, built into one module's context: the
// contract every generated function is built against.
#pragma once

#include "runtime/codegen/vessa9_records.h"

namespace llvm {
class Function;
class FunctionType;
class IntegerType;
class Module;
class StructType;
class Type;
}  // namespace llvm

// Types belong to an LLVM context, so each context that generated code is
// built in needs its own instance. Not thread-safe: build and use it under
// the context's lock.
class vessa9_codegen_types {
 public:
  // Names the record types in the module's context in the order of their
  // list, taking the type of that name the context already has (a module read
  // from bitcode brings those it uses) and giving an opaque one its body; then
  // declares every entry point with get-or-insert, so that a declaration the
  // module holds is kept. Answers false when a record's name belongs to a
  // type with another body, or an entry point's name to something that is
  // not a function; the names concerned must not be used then. Building
  // again, into the same module or another, is harmless.
  bool build(llvm::Module& module);

  // The struct type of a described record; null before build.
  llvm::StructType* record(RecordId id) const;

  // In the order the runtime object keeps them.
  llvm::IntegerType* protean_ = nullptr;
  llvm::StructType* vessa_thread_ = nullptr;
  llvm::StructType* type_ = nullptr;
  llvm::StructType* any_ = nullptr;
  llvm::StructType* tag_ = nullptr;
  llvm::StructType* vessa_void_ = nullptr;
  llvm::StructType* null_ = nullptr;
  llvm::StructType* boolean_ = nullptr;
  llvm::StructType* string_ = nullptr;
  llvm::StructType* bytes_ = nullptr;
  llvm::StructType* integer_ = nullptr;
  llvm::StructType* decimal_ = nullptr;
  llvm::StructType* keyword_ = nullptr;
  llvm::StructType* capture_ = nullptr;
  llvm::StructType* staticarray_ = nullptr;
  llvm::StructType* signature_ = nullptr;
  llvm::FunctionType* vessa9_func_ = nullptr;  // every continuation
  llvm::StructType* param_ = nullptr;
  llvm::StructType* data_member_ = nullptr;
  llvm::StructType* pair_ = nullptr;
  llvm::StructType* custom_ = nullptr;
  llvm::StructType* member_method_ = nullptr;
  llvm::StructType* trait_ = nullptr;
  llvm::FunctionType* module_init_func_ = nullptr;  // void(), a module initialiser
  llvm::FunctionType* vessa_tag_func_ = nullptr;    // a C module's tag function
  llvm::FunctionType* vessa_ds_func_ = nullptr;     // a C module's data-source function
  llvm::StructType* array_ = nullptr;
  llvm::StructType* compiled_data_rep_ = nullptr;
  llvm::StructType* compiled_type_rep_ = nullptr;
  llvm::StructType* compiled_trait_rep_ = nullptr;
  llvm::StructType* compiled_param_rep_ = nullptr;
  llvm::StructType* compiled_method_rep_ = nullptr;
  llvm::StructType* spare_frame_ = nullptr;
  llvm::StructType* call_site_ = nullptr;
  llvm::StructType* call_site_entry_ = nullptr;

#define VESSA_ENTRY_POINT(name, signature, flags) llvm::Function* name##_ = nullptr;
#include "runtime/codegen/vessa9_entry_points.def"

 private:
  // Needs protean_ and the record types made.
  llvm::Type* memberType(const FieldDesc& f) const;
};
